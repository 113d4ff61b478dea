#pragma once

#include "processor/SimdKernel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Processor {

namespace RealFFTKernels {
struct Plan;
}

// Power spectra of one or two real channels with a window, for one transform size. The plan
// holds the twiddle tables and its work buffers, so one object serves one thread at a time.
// Two channels are packed into one complex transform of the full size; one channel runs as a
// complex transform of half the size with the real-input split afterwards.
class RealFFT {
public:
    static constexpr uint32_t minimumSize = 16;
    static constexpr uint32_t maximumSize = 65536;

    // size: a power of two from minimumSize to maximumSize, else std::runtime_error.
    explicit RealFFT(uint32_t size, SimdKernel kernel = SimdKernel::Automatic);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    uint32_t size() const { return n; }
    SimdKernel kernel() const { return path; }

    // frames: size() frames of channels floats (16-bit scale), `stride` floats from one frame
    // to the next (at least channels); weights: size() window weights. Writes re² + im² of bins
    // 0 .. size()/2 - 1 of channel 0 to power0 and, with two or more channels, of channel 1 to
    // power1 (which may be null for one channel).
    void powerSpectra(const float* frames, uint32_t channels, size_t stride, const float* weights,
                      double* power0, double* power1);

    // One sonogram row: the size()/2 pixels spectrumPixels gives for the powers of the frame,
    // grey from channel 0 alone or, with stereo (two or more channels needed), from channels 0
    // and 1. Stereo rows never store the powers.
    void pixelRow(const float* frames, uint32_t channels, size_t stride, const float* weights,
                  uint32_t* pixels, bool stereo);

private:
    // Transforms one channel (the real-input split still to do) or two packed ones into the
    // work buffers; returns the real parts and sets imaginary to the imaginary parts.
    const double* transform(const float* frames, bool stereo, size_t stride, const float* weights,
                            const double*& imaginary);
    void monoPowers(const double* zr, const double* zi, double* power0) const;
    bool avx2() const {
#if defined(__x86_64__) || defined(__i386__)
        return path == SimdKernel::Avx2;
#else
        return false;
#endif
    }

    uint32_t n;
    SimdKernel path;
    std::unique_ptr<RealFFTKernels::Plan> full; // n points, two channels
    std::unique_ptr<RealFFTKernels::Plan> half; // n / 2 points, one channel
    std::vector<double> splitRe;                // e^(-2πik/n), k < n / 2
    std::vector<double> splitIm;
    std::vector<double> work;   // four buffers of n doubles
    std::vector<double> powers; // two channels of n / 2, for rows through the power spectra
};

} // namespace Processor
