#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TrackAudio;

namespace Processor {

class RealFFT;

// The level under the pointer of a sonogram: one transform of the row the pointer is on, made as
// the picture makes it (16-bit scale, Hann window), in dB relative to a full-scale sine. Keeps
// the plan and the window of the last size between calls, so one object serves one thread at a
// time; reading takes the track's mutex.
class PointReadout {
public:
    PointReadout();
    ~PointReadout();
    PointReadout(const PointReadout&) = delete;
    PointReadout& operator=(const PointReadout&) = delete;

    // dBFS of every channel at bin of the windowSize frames from firstFrame on (frames past the
    // end count as silence); -infinity where the bin holds nothing. Empty for a format without a
    // conversion, a first frame at or past the end, a size the transform does not take or a bin
    // outside the row.
    std::vector<double> levels(TrackAudio& track, uint64_t firstFrame, uint32_t windowSize,
                               uint32_t bin);

    // The level of bin in dB relative to fullScale, from the powers of bins 0 … count - 1. At a
    // spectral peak or next to one it is the peak's level, interpolated by a parabola through the
    // dB of the peak's bin and its two neighbours (less the parabola's known overshoot of a Hann
    // window's peak), so a tone reads the same between bins as on one.
    static double levelAt(const double* powers, uint32_t count, uint32_t bin, double fullScale);
    // The power a full-scale sine (amplitude 32768) at a bin centre gives with these weights.
    static double fullScalePower(const std::vector<float>& weights);

private:
    void prepare(uint32_t windowSize);

    uint32_t size_ = 0;
    double fullScale_ = 0.0;
    std::vector<float> window_;
    std::unique_ptr<RealFFT> plan_;
    std::vector<uint8_t> raw_;
    std::vector<float> frames_;
    std::vector<double> powers_;
};

} // namespace Processor
