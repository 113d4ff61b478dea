#include "processor/BandFilter.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/FFT.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace Processor {

namespace {

constexpr double pi = 3.14159265358979323846;
// Width of the mask's raised-cosine edges, in bins.
constexpr double edgeBins = 4.0;
// Output frames rendered per stretch, in transforms: bounds the memory a long span takes.
constexpr uint64_t stretchWindows = 8;

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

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

} // namespace

uint32_t BandFilter::windowSizeFor(uint32_t rate) {
    uint32_t n = 256;
    while (n < rate / 12 && n < (1u << 20)) {
        n *= 2;
    }
    return n;
}

BandFilter::BandFilter(const BandSelection& band, uint32_t rate, uint32_t channels)
    : band_(band), channels_(channels), rate_(rate) {
    if (channels == 0 || rate == 0) {
        throw std::runtime_error("A band filter needs at least one channel and a sample rate.");
    }
    size_ = windowSizeFor(rate);
    hop_ = size_ / 4;
    const uint64_t fade = static_cast<uint64_t>(std::lround(0.01 * rate));
    fade_ = static_cast<uint32_t>(std::min<uint64_t>(fade, band.length / 2));

    // Periodic Hann: the squares of four windows a quarter apart add up to 1.5 everywhere.
    const double n = static_cast<double>(size_);
    window_.resize(size_);
    for (uint32_t m = 0; m < size_; ++m) {
        window_[m] = 0.5 - 0.5 * std::cos(2.0 * pi * m / n);
    }

    const double low = std::clamp(band.low, 0.0, 0.5) * n;
    const double high = std::clamp(band.high, 0.0, 0.5) * n;
    const uint32_t half = size_ / 2;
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
    frame_.resize(size_);
    spare_.resize(size_);
}

float BandFilter::fadeGain(uint64_t position) const {
    const uint64_t fromStart = position - band_.start;
    const uint64_t toEnd = band_.start + band_.length - 1 - position;
    const uint64_t distance = std::min(fromStart, toEnd);
    if (distance >= fade_) {
        return 1.0f;
    }
    return static_cast<float>(0.5 - 0.5 * std::cos(pi * (static_cast<double>(distance) + 0.5) /
                                                   static_cast<double>(fade_)));
}

void BandFilter::filterFrame(std::complex<double>* z, int64_t frame) {
    const uint32_t n = size_;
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
    const int64_t turns = ((shift_ * frame * static_cast<int64_t>(hop_)) % n + n) % n;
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
    if (count == 0) {
        return true;
    }
    read(static_cast<int64_t>(first), count, out);
    const uint64_t from = std::max(first, band_.start);
    const uint64_t to = std::min(first + count, band_.start + band_.length);
    if (from >= to) {
        return true;
    }
    const uint64_t stretch = stretchWindows * size_;
    for (uint64_t a = from; a < to; a += stretch) {
        const uint64_t b = std::min(to, a + stretch);
        renderSpan(read, a, b, out + (a - first) * channels_);
        if (progress && !progress(b - from, to - from)) {
            return false;
        }
    }
    return true;
}

// io holds the input of frames from ... to - 1 (all inside the span) and receives the output.
void BandFilter::renderSpan(const Reader& read, uint64_t from, uint64_t to, float* io) {
    const int64_t n = size_;
    const int64_t hop = hop_;
    const int64_t start = static_cast<int64_t>(band_.start);
    const int64_t rel0 = static_cast<int64_t>(from) - start;
    const int64_t rel1 = static_cast<int64_t>(to) - start;
    // Every transform frame j (frames start + j x hop ... + n - 1) that reaches the stretch.
    const int64_t firstFrame = floorDiv(rel0 - n, hop) + 1;
    const int64_t lastFrame = floorDiv(rel1 - 1, hop);
    const int64_t inputFirst = start + firstFrame * hop;
    const uint64_t inputFrames = static_cast<uint64_t>((lastFrame - firstFrame) * hop + n);
    const uint32_t channels = channels_;
    input_.resize(inputFrames * channels);
    read(inputFirst, inputFrames, input_.data());
    const uint64_t frames = to - from;
    sum_.assign(frames * channels, 0.0);
    // Inverse unnormalised (1 / n) and the overlap sum of the squared windows (1.5).
    const double scale = 1.0 / (static_cast<double>(n) * 1.5);
    std::complex<double>* z = frame_.data();
    for (int64_t j = firstFrame; j <= lastFrame; ++j) {
        const float* in = input_.data() + static_cast<uint64_t>((j - firstFrame) * hop) * channels;
        const int64_t position = start + j * hop;
        const int64_t m0 = std::max<int64_t>(0, static_cast<int64_t>(from) - position);
        const int64_t m1 = std::min<int64_t>(n, static_cast<int64_t>(to) - position);
        for (uint32_t c = 0; c < channels; c += 2) {
            const bool pair = c + 1 < channels;
            for (int64_t m = 0; m < n; ++m) {
                const float* sample = in + static_cast<uint64_t>(m) * channels + c;
                z[m] = std::complex<double>(window_[m] * sample[0],
                                            pair ? window_[m] * sample[1] : 0.0);
            }
            fft(z, static_cast<uint32_t>(n));
            filterFrame(z, j);
            bitReverse(z, static_cast<uint32_t>(n));
            butterflies(z, static_cast<uint32_t>(n), true);
            for (int64_t m = m0; m < m1; ++m) {
                const double weight = window_[m] * scale;
                double* target =
                    sum_.data() +
                    static_cast<uint64_t>(position + m - static_cast<int64_t>(from)) * channels + c;
                target[0] += z[m].real() * weight;
                if (pair) {
                    target[1] += z[m].imag() * weight;
                }
            }
        }
    }
    for (uint64_t i = 0; i < frames; ++i) {
        const float gain = fadeGain(from + i);
        float* frame = io + i * channels;
        const double* filtered = sum_.data() + i * channels;
        for (uint32_t c = 0; c < channels; ++c) {
            const float y = static_cast<float>(filtered[c]);
            frame[c] = gain == 1.0f ? y : (1.0f - gain) * frame[c] + gain * y;
        }
    }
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
