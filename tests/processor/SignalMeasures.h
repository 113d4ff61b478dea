#pragma once

// Test signals and the measures the filter tests judge them by: the level of one frequency, in a
// window whose sidelobes keep the other tones and the noise out of it.

#include "processor/ShortTimeTransform.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace SignalMeasures {

// Reads interleaved samples as a filter reads a track: frames outside them read as silence.
// The samples must outlive the reader.
inline Processor::ShortTimeTransform::Reader readerOf(const std::vector<float>& samples,
                                                      uint32_t channels) {
    return [&samples, channels](int64_t first, uint64_t count, float* out) {
        const auto frames = static_cast<int64_t>(samples.size() / channels);
        for (uint64_t i = 0; i < count; ++i) {
            const int64_t at = first + static_cast<int64_t>(i);
            for (uint32_t c = 0; c < channels; ++c) {
                out[i * channels + c] = at >= 0 && at < frames ? samples[at * channels + c] : 0.0f;
            }
        }
    };
}

// Interleaved white noise, uniform in -peak ... peak.
inline std::vector<float> whiteNoise(size_t frames, uint32_t channels, float peak, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-peak, peak);
    std::vector<float> out(frames * channels);
    for (float& value : out) {
        value = noise(random);
    }
    return out;
}

// Blackman-Harris weights: sidelobes below -92 dB, so a level measured at one frequency is not
// that of the noise or another tone.
inline double blackmanHarris(size_t i, size_t n) {
    const double x = 2 * M_PI * double(i) / double(n - 1);
    return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

// Amplitude of one frequency in frames from ... from + n - 1 of one channel of interleaved
// samples, in the samples' own units.
template <class Sample>
double levelAt(const std::vector<Sample>& s, uint32_t channels, uint32_t channel, size_t from,
               size_t n, double hz, double rate = 44100.0) {
    std::complex<double> sum;
    double weights = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = blackmanHarris(i, n);
        weights += w;
        sum += w * double(s[(from + i) * channels + channel]) *
               std::polar(1.0, -2 * M_PI * hz * double(from + i) / rate);
    }
    return 2 * std::abs(sum) / weights;
}

inline double dB(double ratio) {
    return 20 * std::log10(ratio);
}

// Whether frames from ... to - 1 of two interleaved signals are the same to the bit.
template <class Sample>
bool sameFrames(const std::vector<Sample>& a, const std::vector<Sample>& b, uint32_t channels,
                size_t from, size_t to) {
    return std::equal(a.begin() + from * channels, a.begin() + to * channels,
                      b.begin() + from * channels);
}

} // namespace SignalMeasures
