#pragma once

#include <cstdint>

class TrackAbstract;
class TrackAudio;

namespace Processor {

// What a band filter does with the frequencies of its band.
enum class BandMode : uint32_t {
    Keep,     // only the band remains
    Remove,   // everything but the band remains
    ShiftDown // the band alone, moved down so that its lower edge sits at 0 Hz
};

// A band filter over a time span of one track: the band from low to high in cycles per sample
// (0 ... 0.5), acting on frames start ... start + length - 1 of the track. track only names the
// track a playback mix applies it to.
struct BandSelection {
    const TrackAudio* track = nullptr;
    BandMode mode = BandMode::Keep;
    double low = 0.0;
    double high = 0.0;
    uint64_t start = 0;
    uint64_t length = 0;
};

// The track's time-and-frequency selection as a band filter, its band given in bins of a
// windowSize-frame transform (the sonogram's units). False, with band untouched, when the track
// has no time span or no band, or windowSize is 0.
bool bandSelectionOf(const TrackAbstract& track, uint32_t windowSize, BandMode mode,
                     BandSelection& band);

} // namespace Processor
