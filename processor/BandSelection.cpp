/*
 * Converts a track's selected frames and sonogram bins into a band in cycles per sample, which
 * holds for any transform size.
 */
#include "processor/BandSelection.h"

#include "audio/TrackAbstract.h"

#include <algorithm>

namespace Processor {

bool bandSelectionOf(const TrackAbstract& track, uint32_t windowSize, BandMode mode,
                     BandSelection& band) {
    if (track.selectionLength == 0 || track.bandLength == 0 || windowSize == 0) {
        return false;
    }
    const double n = static_cast<double>(windowSize);
    band.mode = mode;
    band.low = std::min(0.5, static_cast<double>(track.bandStart) / n);
    band.high = std::min(0.5, static_cast<double>(track.bandStart + track.bandLength) / n);
    band.start = track.selectionStart;
    band.length = track.selectionLength;
    // A band wholly at or above Nyquist was capped to zero width, so it yields false.
    return band.high > band.low;
}

} // namespace Processor
