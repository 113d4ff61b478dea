#include "processor/BandFilter.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace Processor {

namespace {

constexpr double pi = 3.14159265358979323846;
// Width of the mask's raised-cosine edges, in bins.
constexpr double edgeBins = 4.0;
// The span's fades at each end, in seconds.
constexpr double fadeSeconds = 0.01;

// 0 well below the edge, 1 well above it, a raised cosine across edgeBins around it.
double rise(double binsAboveEdge) {
    if (binsAboveEdge <= -edgeBins / 2) {
        return 0.0;
    }
    if (binsAboveEdge >= edgeBins / 2) {
        return 1.0;
    }
    return 0.5 - 0.5 * std::cos(pi * (binsAboveEdge + edgeBins / 2) / edgeBins);
}

uint32_t checkedRate(uint32_t rate, uint32_t channels) {
    if (channels == 0 || rate == 0) {
        throw std::runtime_error("A band filter needs at least one channel and a sample rate.");
    }
    return rate;
}

} // namespace

uint32_t BandFilter::windowSizeFor(uint32_t rate) {
    uint32_t n = 256;
    while (n < rate / 12 && n < (1u << 20)) {
        n *= 2;
    }
    return n;
}

uint32_t BandFilter::fadeFrames(uint32_t rate) {
    return static_cast<uint32_t>(std::lround(fadeSeconds * rate));
}

BandFilter::BandFilter(const BandSelection& band, uint32_t rate, uint32_t channels)
    : band_(band), channels_(channels), rate_(checkedRate(rate, channels)),
      transform_(windowSizeFor(rate), channels, band.start, band.length, fadeFrames(rate)) {
    const uint32_t size = transform_.size();
    const double n = static_cast<double>(size);
    const double low = std::clamp(band.low, 0.0, 0.5) * n;
    const double high = std::clamp(band.high, 0.0, 0.5) * n;
    const uint32_t half = size / 2;
    mask_.resize(half + 1);
    for (uint32_t k = 0; k <= half; ++k) {
        const double bin = static_cast<double>(k);
        // An edge at 0 Hz or at the Nyquist frequency is no edge: nothing to smooth there.
        const double below = low <= 0.0 ? 1.0 : rise(bin - low);
        const double above = high >= n / 2 ? 1.0 : rise(high - bin);
        const double inside = below * above;
        mask_[k] = band.mode == BandMode::Remove ? 1.0 - inside : inside;
    }
    if (band.mode == BandMode::ShiftDown) {
        shift_ = std::llround(low);
    }
    spare_.resize(size);
}

void BandFilter::filterFrame(std::complex<double>* z, int64_t frame) {
    const uint32_t n = transform_.size();
    const uint32_t half = n / 2;
    if (band_.mode != BandMode::ShiftDown) {
        // A real mask symmetric about the Nyquist bin keeps both packed channels real.
        for (uint32_t k = 0; k <= half; ++k) {
            z[k] *= mask_[k];
        }
        for (uint32_t k = half + 1; k < n; ++k) {
            z[k] *= mask_[n - k];
        }
        return;
    }
    // Two real channels are packed as re + i im: take them apart, move each, pack them again.
    std::complex<double>* y = spare_.data();
    // The frame starts frame x hop frames into the span; the modulation that moves the band
    // down must continue from frame to frame, so each frame's moved spectrum turns by the
    // phase the shift has reached at its start.
    const int64_t turns = ((shift_ * frame * static_cast<int64_t>(transform_.hop())) % n + n) % n;
    const std::complex<double> phase = std::polar(1.0, -2.0 * pi * turns / n);
    const std::complex<double> minusHalfI(0.0, -0.5);
    std::fill(y, y + n, std::complex<double>());
    for (uint32_t k = 0; k <= half; ++k) {
        const int64_t source = static_cast<int64_t>(k) + shift_;
        if (source > half) {
            break;
        }
        const std::complex<double> a = z[source];
        const std::complex<double> b = std::conj(z[(n - source) % n]);
        std::complex<double> first = 0.5 * (a + b) * mask_[source];
        std::complex<double> second = minusHalfI * (a - b) * mask_[source];
        if (shift_ != 0) {
            first *= phase;
            second *= phase;
        }
        if (k == 0 || k == half) {
            // DC and the Nyquist bin of a real signal are real.
            first = shift_ == 0 ? std::complex<double>(first.real(), 0.0) : 0.0;
            second = shift_ == 0 ? std::complex<double>(second.real(), 0.0) : 0.0;
            y[k] = first + std::complex<double>(0.0, 1.0) * second;
            continue;
        }
        // Packed again: Z = Y1 + i Y2, with Y(-k) = conj(Y(k)) for each.
        y[k] = first + std::complex<double>(0.0, 1.0) * second;
        y[n - k] = std::conj(first) + std::complex<double>(0.0, 1.0) * std::conj(second);
    }
    std::copy(y, y + n, z);
}

bool BandFilter::render(const Reader& read, uint64_t first, uint64_t count, float* out,
                        const Progress& progress) {
    return transform_.render(
        read, first, count, out,
        [this](std::complex<double>* z, int64_t frame, uint32_t) { filterFrame(z, frame); },
        progress);
}

BandFilter::Reader BandFilter::trackReader(TrackAudio& track, bool lock) {
    return [&track, lock, raw = std::vector<uint8_t>()](int64_t first, uint64_t count,
                                                        float* out) mutable {
        std::unique_lock<std::mutex> guard(*track.mutex, std::defer_lock);
        if (lock) {
            guard.lock();
        }
        const AudioParams params = track.params;
        std::fill(out, out + count * params.channels, 0.0f);
        const int64_t total = static_cast<int64_t>(params.frames);
        const int64_t from = std::max<int64_t>(first, 0);
        const int64_t to = std::min<int64_t>(first + static_cast<int64_t>(count), total);
        if (from >= to) {
            return;
        }
        const uint64_t frames = static_cast<uint64_t>(to - from);
        raw.resize(frames * params.frameSize());
        const uint64_t got = track.readAt(raw.data(), frames, static_cast<int32_t>(from));
        SampleFormat::toFloat(raw.data(), params, got * params.channels, 1.0f,
                              out + static_cast<uint64_t>(from - first) * params.channels);
    };
}

} // namespace Processor
