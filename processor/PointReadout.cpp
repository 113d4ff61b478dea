/*
 * Measures the level at one frequency bin of a track, per channel, in dB relative to a full-scale
 * sine. levels reads a window of frames under the track's mutex, converts it to floats on the
 * 16-bit scale and transforms one channel after another; levelAt then turns each row of powers
 * into a level. The plan, window and reference power are rebuilt by prepare only when the window
 * size changes.
 */
#include "processor/PointReadout.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/FFT.h"
#include "processor/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

namespace Processor {

namespace {

constexpr double sixteenBitFullScale = 32768.0;
// The parabola's overshoot of the Hann window's main lobe in dB, as a function of the peak's
// offset d from its bin: hannOvershoot2 · d² + hannOvershoot4 · d⁴ (within 0.002 dB for |d| ≤ ½).
constexpr double hannOvershoot2 = 1.236;
constexpr double hannOvershoot4 = 0.237;

double decibels(double power, double fullScale) {
    return power > 0.0 ? 10.0 * std::log10(power / fullScale)
                       : -std::numeric_limits<double>::infinity();
}

// The edge bins are never peaks, so a peak has a neighbour on both sides. Ties count, so two equal
// bins side by side can both be peaks.
bool isPeak(const double* powers, uint32_t count, uint32_t bin) {
    return bin > 0 && bin + 1 < count && powers[bin] > 0.0 && powers[bin] >= powers[bin - 1] &&
           powers[bin] >= powers[bin + 1];
}

} // namespace

PointReadout::PointReadout() = default;
PointReadout::~PointReadout() = default;

// A sine of amplitude A centred on a bin has magnitude A · sum / 2 there, as half of it belongs to
// the negative frequency. Weights summing to 512 give 32768 · 512 / 2 = 8388608, which is then
// squared.
double PointReadout::fullScalePower(const std::vector<float>& weights) {
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    const double magnitude = sixteenBitFullScale * sum / 2.0;
    return magnitude * magnitude;
}

double PointReadout::levelAt(const double* powers, uint32_t count, uint32_t bin, double fullScale) {
    if (bin >= count) {
        return -std::numeric_limits<double>::infinity();
    }
    // The strongest peak among the bin and its neighbours.
    int64_t peak = -1;
    // Signed, so that bin 0 can start at candidate -1, which the range check skips.
    for (int64_t candidate = int64_t(bin) - 1; candidate <= int64_t(bin) + 1; ++candidate) {
        if (candidate >= 0 && isPeak(powers, count, static_cast<uint32_t>(candidate)) &&
            (peak < 0 || powers[candidate] > powers[peak])) {
            peak = candidate;
        }
    }
    // A neighbour without power is at -infinity dB, which no parabola can pass through, so the
    // bin's own level is used.
    if (peak < 0 || powers[peak - 1] <= 0.0 || powers[peak + 1] <= 0.0) {
        return decibels(powers[bin], fullScale);
    }
    const double a = decibels(powers[peak - 1], fullScale);
    const double b = decibels(powers[peak], fullScale);
    const double c = decibels(powers[peak + 1], fullScale);
    const double curvature = a - 2.0 * b + c;
    // Three equal levels have no curvature to divide by; the negated test also catches NaN.
    if (!(curvature < 0.0)) {
        return b;
    }
    // With a = -8, b = -2 and c = -4 the curvature is -8 and the offset 0.25 bins towards c. The
    // parabola's top is -2 + 0.25 = -1.75 dB, and taking off the overshoot of about 0.08 leaves
    // -1.83.
    const double offset = 0.5 * (a - c) / curvature;
    // A parabola overshoots the Hann window's rounder top, by up to 0.32 dB half-way between bins;
    // the overshoot for the offset found is known and taken off.
    const double squared = offset * offset;
    const double overshoot = hannOvershoot2 * squared + hannOvershoot4 * squared * squared;
    return b - 0.25 * (a - c) * offset - overshoot;
}

void PointReadout::prepare(uint32_t windowSize) {
    if (windowSize == size_) {
        return;
    }
    plan_ = std::make_unique<RealFFT>(windowSize);
    hannWindow(window_, windowSize);
    fullScale_ = fullScalePower(window_);
    powers_.assign(windowSize / 2, 0.0);
    size_ = windowSize;
}

std::vector<double> PointReadout::levels(TrackAudio& track, uint64_t firstFrame,
                                         uint32_t windowSize, uint32_t bin) {
    // The bit test admits powers of two only, and the first frame must fit the 32-bit position
    // that readAt takes.
    if (windowSize < RealFFT::minimumSize || windowSize > RealFFT::maximumSize ||
        (windowSize & (windowSize - 1)) != 0 || bin >= windowSize / 2 ||
        firstFrame > uint64_t(std::numeric_limits<int32_t>::max())) {
        return {};
    }
    AudioParams params;
    uint64_t got = 0;
    {
        // The lock covers the format and the read together, so both describe the same state of the
        // track; the transforms run after it is released.
        std::lock_guard<std::mutex> lock(*track.mutex);
        params = track.params;
        if (!SampleFormat::isSupported(params) || params.channels == 0 ||
            firstFrame >= params.frames) {
            return {};
        }
        raw_.assign(uint64_t{windowSize} * params.frameSize(), 0);
        got = track.readAt(raw_.data(), windowSize, static_cast<int32_t>(firstFrame));
    }
    prepare(windowSize);
    const uint32_t channels = params.channels;
    // Whatever was not read stays silent.
    frames_.assign(uint64_t{windowSize} * channels, 0.0f);
    SampleFormat::toFloat(raw_.data(), params, got * channels, float(sixteenBitFullScale),
                          frames_.data());
    std::vector<double> result;
    result.reserve(channels);
    for (uint32_t k = 0; k < channels; ++k) {
        // Starting at sample k and stepping by the channel count picks one channel out of the
        // interleaved frames. powers_ is reused for the next channel, so its level is taken first.
        plan_->powerSpectra(frames_.data() + k, 1, channels, window_.data(), powers_.data(),
                            nullptr);
        result.push_back(levelAt(powers_.data(), windowSize / 2, bin, fullScale_));
    }
    return result;
}

} // namespace Processor
