#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>

// The progress of a batch run, one line per file. On a terminal the oldest unfinished file shows
// a bar with its percentage, redrawn in place, and the files' final lines follow in input order;
// elsewhere each final line is printed as its file ends. Messages go to the error stream without
// tearing the bar. One thread.
class RenderProgress {
public:
    RenderProgress(std::ostream& out, std::ostream& errors, bool terminal);

    void update(size_t index, const std::string& name, double fraction);
    // The file's last line (nothing is printed for an empty one); every index gets one.
    void finish(size_t index, const std::string& line);
    void message(const std::string& text);

private:
    void printFinished();
    void drawBar();
    void clearBar();

    struct Shown {
        std::string name;
        int percent = -1;
    };
    std::ostream& out_;
    std::ostream& errors_;
    bool terminal_;
    size_t current_ = 0;
    bool barShown_ = false;
    std::map<size_t, Shown> running_;
    std::map<size_t, std::string> finished_;
};
