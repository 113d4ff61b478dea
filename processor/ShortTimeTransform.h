#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace Processor {

// A short-time transform over a time span of interleaved float frames of any channel count, for
// the edits that change a signal's spectrum where it lies: periodic Hann analysis and synthesis
// windows at 75% overlap, transform frames anchored at the span's start (frame j starts at
// start + j x hop), two channels packed into one complex transform. Inside the span the output
// is the overlap-add of the frames as a filter has changed them; the span's first and last
// fade frames go from the signal to that output and back (raised cosine); outside the span the
// input is passed on as it is.
//
// Each output frame depends only on the input around it, so any stretch of the output can be
// rendered on its own and is bit-identical to the same frames of a longer render.
class ShortTimeTransform {
public:
    // Fills count frames from frame first on (first may be negative); frames outside the source
    // are zeros.
    using Reader = std::function<void(int64_t first, uint64_t count, float* out)>;
    // Frames done of the total; false cancels the render.
    using Progress = std::function<bool(uint64_t done, uint64_t total)>;
    // Sees or changes the spectrum z (size() bins) of transform frame frame: channel in the real
    // part and channel + 1 in the imaginary part (zero when channel is the last one).
    using FrameFilter =
        std::function<void(std::complex<double>* z, int64_t frame, uint32_t channel)>;

    // size is a power of two of at least 16. Throws std::runtime_error for 0 channels or a
    // size that is not such a power of two.
    ShortTimeTransform(uint32_t size, uint32_t channels, uint64_t start, uint64_t length,
                       uint32_t fade);

    // Frames first ... first + count - 1 of the output into out (count x channels floats), each
    // transform frame taken through filter. False when progress cancelled it (out then holds no
    // complete result).
    bool render(const Reader& read, uint64_t first, uint64_t count, float* out,
                const FrameFilter& filter, const Progress& progress = {});
    // Hands the analysed spectra of transform frames firstFrame ... lastFrame to visit, channel
    // pair by pair; nothing is written.
    void analyse(const Reader& read, int64_t firstFrame, int64_t lastFrame,
                 const FrameFilter& visit);

    // The first and last transform frames whose windows reach into the span.
    int64_t firstFrame() const;
    int64_t lastFrame() const;

    // Takes a packed spectrum apart into the bins 0 ... n / 2 of its two real channels, and
    // puts them together again (bins above n / 2 follow from the symmetry of a real signal).
    static void unpack(const std::complex<double>* z, uint32_t n, std::complex<double>* first,
                       std::complex<double>* second);
    static void pack(const std::complex<double>* first, const std::complex<double>* second,
                     uint32_t n, std::complex<double>* z);

    uint32_t size() const { return size_; }
    uint32_t hop() const { return hop_; }
    uint32_t channels() const { return channels_; }
    uint64_t start() const { return start_; }
    uint64_t length() const { return length_; }
    // Output frames render() takes at a time. Pieces of a span that are multiples of it cost no
    // more transforms than one render of the whole span in stretches.
    uint64_t stretchFrames() const;

private:
    void renderStretch(const Reader& read, uint64_t from, uint64_t to, float* io,
                       const FrameFilter& filter);
    void transformFrame(const float* in, uint32_t channel);
    float fadeGain(uint64_t position) const;

    uint32_t size_;
    uint32_t hop_;
    uint32_t channels_;
    uint64_t start_;
    uint64_t length_;
    uint32_t fade_;
    std::vector<double> window_;
    std::vector<float> input_;
    std::vector<double> sum_;
    std::vector<std::complex<double>> frame_;
};

} // namespace Processor
