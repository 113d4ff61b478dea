#pragma once

#include "project/Mark.h"

#include <cstdint>
#include <optional>

class TrackAbstract;
class TrackMarks;

// A mark from a view's selection: the selection's time span and, for a time-and-frequency
// selection narrower than the whole spectrum, its band in Hz. GUI thread.
namespace SelectionMark {

// The mark of the track's selection, its band measured in bins of a windowSize-frame transform
// at rate Hz; empty when the track has no time selection.
std::optional<Mark> ofSelection(const TrackAbstract& track, uint32_t windowSize, uint32_t rate);

// Stores that mark, selected, in marks. False when there is no selection, the mark lies beyond
// what a marks track can hold (frames past 2^32), or its place overlaps a mark there.
bool addTo(TrackMarks& marks, const TrackAbstract& track, uint32_t windowSize, uint32_t rate);

} // namespace SelectionMark
