#pragma once

#include "audio/TrackAbstract.h"
#include "project/Mark.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Non-overlapping text marks on the time axis, keyed by their start frame. Every change of a
// position, length or text raises the change counter; selection changes do not. GUI thread only.
class TrackMarks : public TrackAbstract {
public:
    TrackMarks();
    virtual ~TrackMarks();

    int type() override { return 1; }
    std::string hash() override { return "none"; }

    // Whether a mark at pos of len frames (0 counts as 1) would overlap no stored mark.
    bool isFree(uint32_t pos, uint32_t len) const;
    bool insertMark(const Mark& mark);
    // Inserts the marks in order, each where it is free (of the track's marks and of those
    // inserted before it), as one change: the counter rises once when any was stored. Returns
    // the indexes of the marks left out because they overlap.
    std::vector<size_t> insertMarks(const std::vector<Mark>& marks);
    // Length 0 is stored as 1; a null text as empty.
    bool addMark(uint32_t pos, uint32_t len, const char* text, bool selected);
    std::optional<Mark> findMark(uint32_t pos) const;
    bool removeMark(uint32_t pos);
    bool removeSelectedMarks();
    void clearMarks();
    bool setMarkText(uint32_t pos, const char* text);
    bool setMarkSelected(uint32_t pos, bool selected);
    void deselectAll();
    // Copies at most one mark per row (plus the last mark starting before first) into out, which
    // needs room for rows + 1 marks; returns the count.
    uint32_t queryMarks(uint32_t first, uint32_t step, Mark* out, uint32_t rows) const;

    // The marks file; throws std::runtime_error with the file's messages. Text that is not
    // UTF-8 is stored and read with U+FFFD for each bad byte. A mark's band is stored as
    // "low_hz" and "high_hz" only when it has one.
    void save(const std::string& path);
    void load(const std::string& path);
    // The marks file last written or read successfully; empty before.
    const std::string& path() const { return path_; }

    const std::map<uint32_t, Mark>& marks() const { return marks_; }

private:
    std::map<uint32_t, Mark> marks_;
    std::string path_;
};
