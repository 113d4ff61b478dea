#pragma once

// The plain analysis the fast kernels are measured against: Hann window, radix-2 transform in
// double precision, powers; and signals that exercise it.

#include "processor/FFT.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace AnalysisReference {

// Powers of bins 0 .. n/2 - 1 of channels 0 and (stereo) 1 of n interleaved frames.
inline void powers(const int16_t* frames, uint32_t n, uint32_t channels,
                   const std::vector<float>& weights, std::vector<double>& p0,
                   std::vector<double>& p1) {
    std::vector<std::complex<double>> planes(static_cast<size_t>(n) * channels);
    Processor::applyWindow(planes.data(), frames, weights.data(), n, channels);
    p0.assign(n / 2, 0.0);
    p1.assign(n / 2, 0.0);
    for (uint32_t k = 0; k < std::min<uint32_t>(channels, 2); ++k) {
        std::complex<double>* plane = planes.data() + static_cast<size_t>(k) * n;
        Processor::fft(plane, n);
        std::vector<double>& out = k == 0 ? p0 : p1;
        for (uint32_t j = 0; j < n / 2; ++j) {
            out[j] = plane[j].real() * plane[j].real() + plane[j].imag() * plane[j].imag();
        }
    }
}

inline std::vector<float> toFloat(const std::vector<int16_t>& samples) {
    return std::vector<float>(samples.begin(), samples.end());
}

inline int16_t clip(double v) {
    return static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
}

// A stereo signal of frames frames: stretches of loud, medium, soft and one-step noise, loud and
// soft tones, silence, a silent channel beside a sounding one, sparse single steps.
inline std::vector<int16_t> mixedStereoSignal(size_t frames, unsigned seed) {
    std::vector<int16_t> out(2 * frames);
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> step(-1, 1);
    std::uniform_int_distribution<int> sparse(0, 40);
    const size_t stretch = 6000;
    const double twoPi = 6.283185307179586;
    for (size_t i = 0; i < frames; ++i) {
        const size_t kind = (i / stretch) % 10;
        const double t = static_cast<double>(i) / 44100.0;
        double left = 0.0;
        double right = 0.0;
        switch (kind) {
        case 0:
            left = 9000 * gauss(random), right = 9000 * gauss(random);
            break;
        case 1:
            left = 800 * gauss(random), right = 200 * gauss(random);
            break;
        case 2:
            left = 30000 * std::sin(twoPi * 1000.0 * t);
            right = 12000 * std::sin(twoPi * 3150.7 * t);
            break;
        case 3:
            left = 20 * gauss(random), right = 3 * gauss(random);
            break;
        case 4: // silence
            break;
        case 5:
            left = step(random), right = step(random);
            break;
        case 6:
            left = 40 * std::sin(twoPi * 440.0 * t);
            break;
        case 7:
            right = 5000 * gauss(random);
            break;
        case 8:
            left = 20000 * std::sin(twoPi * 12345.6 * t) + 50 * gauss(random);
            right = 25000 * std::sin(twoPi * 60.0 * t);
            break;
        default:
            left = sparse(random) == 0 ? 1 : 0;
            right = sparse(random) == 0 ? -1 : 0;
            break;
        }
        out[2 * i] = clip(left);
        out[2 * i + 1] = clip(right);
    }
    return out;
}

} // namespace AnalysisReference
