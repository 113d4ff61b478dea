/*
 * Converts a track's selection into a Mark and, through addTo, stores it. ofSelection decides
 * whether a mark is possible at all, and addTo returns false without selecting anything when it is
 * not or when the insertion is refused.
 */
#include "views/SelectionMark.h"

#include "audio/TrackAbstract.h"
#include "processor/BandSelection.h"
#include "project/TrackMarks.h"

#include <limits>

namespace SelectionMark {

std::optional<Mark> ofSelection(const TrackAbstract& track, uint32_t windowSize, uint32_t rate) {
    if (track.selectionLength == 0) {
        return std::nullopt;
    }
    constexpr uint64_t largest = std::numeric_limits<uint32_t>::max();
    // Start and end must both fit in 32 bits, or the casts below would drop high bits and misplace
    // the mark.
    if (track.selectionStart > largest || track.selectionStart + track.selectionLength > largest) {
        return std::nullopt;
    }
    Mark mark;
    mark.pos = static_cast<uint32_t>(track.selectionStart);
    mark.len = static_cast<uint32_t>(track.selectionLength);
    mark.selected = true;
    Processor::BandSelection band;
    // A time selection spans every bin: it makes a mark without a band.
    if (rate > 0 &&
        Processor::bandSelectionOf(track, windowSize, Processor::BandMode::Keep, band) &&
        (band.low > 0.0 || band.high < 0.5)) {
        mark.hasBand = true;
        // Band edges are fractions of the rate: 0.1 at 44100 Hz becomes 4410 Hz.
        mark.lowHz = band.low * rate;
        mark.highHz = band.high * rate;
    }
    return mark;
}

bool addTo(TrackMarks& marks, const TrackAbstract& track, uint32_t windowSize, uint32_t rate) {
    const std::optional<Mark> mark = ofSelection(track, windowSize, rate);
    if (!mark || !marks.insertMark(*mark)) {
        return false;
    }
    marks.setMarkSelected(mark->pos, true);
    return true;
}

} // namespace SelectionMark
