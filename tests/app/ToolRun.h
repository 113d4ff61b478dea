#pragma once

#include <string>
#include <vector>

namespace apptest {

// What a command-line program did when run as a shell or a script runs it.
struct ToolRun {
    int status = -1;    // the exit status; -1 when it could not start or did not exit
    std::string output; // standard output and error together

    // Runs program with args, each quoted for the shell; input, when not empty, is piped to its
    // standard input. Returns once the program has ended.
    static ToolRun of(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = std::string());
};

} // namespace apptest
