#pragma once

#include "processor/BandSelection.h"
#include "processor/ShortTimeTransform.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

class TrackAudio;

namespace Processor {

// A band filter over a time span of interleaved float frames of any channel count.
//
// Inside the span the signal is taken through a ShortTimeTransform (periodic Hann analysis
// and synthesis windows at 75% overlap, frames anchored at the span's start) whose spectra are
// multiplied by a real, smooth-edged mask (zero phase, so the band's edges neither ring nor
// delay) or, for ShiftDown, moved down by the band's lower edge with the phase kept continuous
// from frame to frame. The span's first and last 10 ms fade from the signal to the filtered one
// and back (raised cosine); outside the span the input is passed on as it is.
//
// Each output frame depends only on the input around it, so any stretch of the output can be
// rendered on its own and is bit-identical to the same frames of a longer render: a playback
// renders its buffers one by one and hears exactly what an edit writes. A filter renders on one
// thread at a time; copies render side by side.
class BandFilter {
public:
    // Fills count frames from frame first on (first may be negative); frames outside the source
    // are zeros.
    using Reader = ShortTimeTransform::Reader;
    // Frames done of the total; false cancels the render.
    using Progress = ShortTimeTransform::Progress;

    // Throws std::runtime_error for 0 channels or a rate of 0.
    BandFilter(const BandSelection& band, uint32_t rate, uint32_t channels);

    // Frames first ... first + count - 1 of the output into out (count x channels floats).
    // False when progress cancelled it (out then holds no complete result).
    bool render(const Reader& read, uint64_t first, uint64_t count, float* out,
                const Progress& progress = {});

    const BandSelection& band() const { return band_; }
    uint32_t channels() const { return channels_; }
    uint32_t rate() const { return rate_; }
    uint32_t windowSize() const { return transform_.size(); }
    // Output frames one render takes at a time (see ShortTimeTransform::stretchFrames).
    uint64_t stretchFrames() const { return transform_.stretchFrames(); }

    // The transform length for a rate: about 85 ms, a power of two of at least 256.
    static uint32_t windowSizeFor(uint32_t rate);
    // The length of the fades at the span's ends for a rate: 10 ms.
    static uint32_t fadeFrames(uint32_t rate);
    // Reads a track's frames as floats of full scale 1 (the playback mix's scale), zeros before
    // its start and after its end. With lock the track's mutex is taken for each read; without,
    // the caller holds it.
    static Reader trackReader(TrackAudio& track, bool lock);

private:
    void filterFrame(std::complex<double>* z, int64_t frame);

    BandSelection band_;
    uint32_t channels_;
    uint32_t rate_;
    ShortTimeTransform transform_;
    int64_t shift_ = 0;        // bins moved down (ShiftDown)
    std::vector<double> mask_; // bins 0 ... N / 2: weight of the band (1 inside, 0 outside)
    std::vector<std::complex<double>> spare_;
};

} // namespace Processor
