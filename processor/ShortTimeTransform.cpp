/*
 * Filters a span of interleaved audio through overlapping Hann-windowed frames a quarter window
 * apart: each is transformed, changed by a callback, transformed back, windowed again and summed.
 * Rendering cuts the span into stretches that carry no sums over; each rereads the input of every
 * frame that reaches it, on a grid fixed to the span's start, so neighbours join. Channels travel
 * in pairs as the real and imaginary parts of one spectrum, which unpack splits and pack rebuilds
 * for the callback. The work buffers belong to the object, so two renders or analyses must not run
 * on it at once.
 */
#include "processor/ShortTimeTransform.h"

#include "processor/FFT.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Processor {

namespace {

constexpr double pi = 3.14159265358979323846;
// Output frames rendered per stretch, in transforms: bounds the memory a long span takes.
constexpr uint64_t stretchWindows = 8;

// C++ division truncates toward zero, which would misplace frames that begin before the span: -5 /
// 4 is -1, while the floor is -2.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

// The fade is capped at half the length so that the two ramps cannot overlap: length 100 with fade
// 80 gives 50.
ShortTimeTransform::ShortTimeTransform(uint32_t size, uint32_t channels, uint64_t start,
                                       uint64_t length, uint32_t fade)
    : size_(size), hop_(size / 4), channels_(channels), start_(start), length_(length),
      fade_(static_cast<uint32_t>(std::min<uint64_t>(fade, length / 2))) {
    if (channels == 0) {
        throw std::runtime_error("A short-time transform needs at least one channel.");
    }
    if (size < 16 || (size & (size - 1)) != 0) {
        throw std::runtime_error("A short-time transform needs a power of two of at least 16.");
    }
    // Periodic Hann: the squares of four windows a quarter apart add up to 1.5 everywhere.
    const double n = static_cast<double>(size_);
    window_.resize(size_);
    for (uint32_t m = 0; m < size_; ++m) {
        // For size 16, samples 0, 4, 8 and 12 are 0, 0.5, 1 and 0.5, whose squares add up to 1.5.
        window_[m] = 0.5 - 0.5 * std::cos(2.0 * pi * m / n);
    }
    frame_.resize(size_);
}

// With size 1024 and hop 256 this is -3: frame -3 covers -768 to 255 relative to the span, whereas
// frame -4 would end at -1.
int64_t ShortTimeTransform::firstFrame() const {
    return floorDiv(-static_cast<int64_t>(size_), hop_) + 1;
}

int64_t ShortTimeTransform::lastFrame() const {
    return floorDiv(static_cast<int64_t>(length_) - 1, hop_);
}

uint64_t ShortTimeTransform::stretchFrames() const {
    return stretchWindows * size_;
}

// The position must lie inside the span, or the unsigned differences wrap. The half-sample offset
// keeps the ramp off exact 0 and 1: a fade of 4 runs from about 0.04 to 0.96. A fade of 0 returns
// before the division.
float ShortTimeTransform::fadeGain(uint64_t position) const {
    const uint64_t fromStart = position - start_;
    const uint64_t toEnd = start_ + length_ - 1 - position;
    const uint64_t distance = std::min(fromStart, toEnd);
    if (distance >= fade_) {
        return 1.0f;
    }
    return static_cast<float>(0.5 - 0.5 * std::cos(pi * (static_cast<double>(distance) + 0.5) /
                                                   static_cast<double>(fade_)));
}

bool ShortTimeTransform::render(const Reader& read, uint64_t first, uint64_t count, float* out,
                                const FrameFilter& filter, const Progress& progress) {
    if (count == 0) {
        return true;
    }
    // The whole range gets the plain input first: frames outside the span stay that way, and the
    // fades blend against it.
    read(static_cast<int64_t>(first), count, out);
    const uint64_t from = std::max(first, start_);
    const uint64_t to = std::min(first + count, start_ + length_);
    if (from >= to) {
        return true;
    }
    const uint64_t stretch = stretchFrames();
    for (uint64_t a = from; a < to; a += stretch) {
        const uint64_t b = std::min(to, a + stretch);
        renderStretch(read, a, b, out + (a - first) * channels_, filter);
        // Stopping here leaves filtered output before b and plain input after it.
        if (progress && !progress(b - from, to - from)) {
            return false;
        }
    }
    return true;
}

// The windowed frame of channels channel and channel + 1 from in, transformed, into frame_.
void ShortTimeTransform::transformFrame(const float* in, uint32_t channel) {
    const uint32_t n = size_;
    const uint32_t channels = channels_;
    const bool pair = channel + 1 < channels;
    std::complex<double>* z = frame_.data();
    for (uint32_t m = 0; m < n; ++m) {
        const float* sample = in + static_cast<uint64_t>(m) * channels + channel;
        // The last channel of an odd count has no partner; sample[1] would then belong to the next
        // frame, or lie past the buffer after the last one.
        z[m] = std::complex<double>(window_[m] * sample[0], pair ? window_[m] * sample[1] : 0.0);
    }
    fft(z, n);
}

void ShortTimeTransform::analyse(const Reader& read, int64_t firstFrame, int64_t lastFrame,
                                 const FrameFilter& visit) {
    const int64_t hop = hop_;
    const int64_t start = static_cast<int64_t>(start_);
    std::vector<float> input(static_cast<uint64_t>(size_) * channels_);
    for (int64_t j = firstFrame; j <= lastFrame; ++j) {
        read(start + j * hop, size_, input.data());
        for (uint32_t c = 0; c < channels_; c += 2) {
            transformFrame(input.data(), c);
            // The next transform overwrites frame_, so the visitor has to take what it needs
            // during the call.
            visit(frame_.data(), j, c);
        }
    }
}

// io holds the input of frames from ... to - 1 (all inside the span) and receives the output.
void ShortTimeTransform::renderStretch(const Reader& read, uint64_t from, uint64_t to, float* io,
                                       const FrameFilter& filter) {
    const int64_t n = size_;
    const int64_t hop = hop_;
    const int64_t start = static_cast<int64_t>(start_);
    const int64_t rel0 = static_cast<int64_t>(from) - start;
    const int64_t rel1 = static_cast<int64_t>(to) - start;
    // Every transform frame j (frames start + j x hop ... + n - 1) that reaches the stretch.
    const int64_t first = floorDiv(rel0 - n, hop) + 1;
    // Size 1024, stretch 8192 to 16383: first is 29 (7424 to 8447), last is 63. Frames 29 to 31
    // also reach the stretch before.
    const int64_t last = floorDiv(rel1 - 1, hop);
    const int64_t inputFirst = start + first * hop;
    const uint64_t inputFrames = static_cast<uint64_t>((last - first) * hop + n);
    const uint32_t channels = channels_;
    input_.resize(inputFrames * channels);
    // The read can begin up to three hops before the span and end past it, so the reader must
    // accept such positions, negative ones included.
    read(inputFirst, inputFrames, input_.data());
    const uint64_t frames = to - from;
    sum_.assign(frames * channels, 0.0);
    // Inverse unnormalised (1 / n) and the overlap sum of the squared windows (1.5).
    const double scale = 1.0 / (static_cast<double>(n) * 1.5);
    std::complex<double>* z = frame_.data();
    for (int64_t j = first; j <= last; ++j) {
        const float* in = input_.data() + static_cast<uint64_t>((j - first) * hop) * channels;
        const int64_t position = start + j * hop;
        // Clips the frame to the stretch: frame 29 above adds just its samples 768 to 1023.
        const int64_t m0 = std::max<int64_t>(0, static_cast<int64_t>(from) - position);
        const int64_t m1 = std::min<int64_t>(n, static_cast<int64_t>(to) - position);
        for (uint32_t c = 0; c < channels; c += 2) {
            const bool pair = c + 1 < channels;
            transformFrame(in, c);
            // A frame that reaches two stretches is filtered in both, so the filter must give the
            // same result for the same j and c, or the join will not match.
            filter(z, j, c);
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
            // io still holds the input here because the filtered signal was gathered in sum_.
            frame[c] = gain == 1.0f ? y : (1.0f - gain) * frame[c] + gain * y;
        }
    }
}

// A real signal's spectrum satisfies X[n - k] = conj(X[k]), so a is first + i second and b is
// first - i second. With z[1] = z[n - 1] = 1 + 2i, b is 1 - 2i, giving 1 and 2. The modulo pairs
// bin 0 with itself; each output needs n / 2 + 1 elements.
void ShortTimeTransform::unpack(const std::complex<double>* z, uint32_t n,
                                std::complex<double>* first, std::complex<double>* second) {
    const std::complex<double> minusHalfI(0.0, -0.5);
    for (uint32_t k = 0; k <= n / 2; ++k) {
        const std::complex<double> a = z[k];
        const std::complex<double> b = std::conj(z[(n - k) % n]);
        first[k] = 0.5 * (a + b);
        second[k] = minusHalfI * (a - b);
    }
}

void ShortTimeTransform::pack(const std::complex<double>* first, const std::complex<double>* second,
                              uint32_t n, std::complex<double>* z) {
    const std::complex<double> i(0.0, 1.0);
    const uint32_t half = n / 2;
    // DC and the Nyquist bin of a real signal are real.
    z[0] = first[0].real() + i * second[0].real();
    z[half] = first[half].real() + i * second[half].real();
    for (uint32_t k = 1; k < half; ++k) {
        z[k] = first[k] + i * second[k];
        // The mirrored upper half keeps each channel real after the inverse; without it one
        // channel would leak into the other.
        z[n - k] = std::conj(first[k]) + i * std::conj(second[k]);
    }
}

} // namespace Processor
