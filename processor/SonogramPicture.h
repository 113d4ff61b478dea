#pragma once

#include "processor/FrequencyAxis.h"
#include "processor/PictureOptions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Processor {

// Turns the powers of sonogram rows into pixels (0xFFRRGGBB) with a view's picture options:
// the frequency scale resamples bins to pixels (each pixel from one of the powers), brightness
// and contrast set the levels, the colour map their colours. With the default options a row is
// exactly spectrumPixels of its powers. One object serves one thread at a time.
class SonogramPicture {
public:
    SonogramPicture(const PictureOptions& options, double sampleRate, uint32_t windowSize);

    // The picture for rows of these options, kept in kept and made again only when the options,
    // the rate (0 counting as 44.1 kHz) or the transform size change; null where a row is the
    // original picture (plainFor), which the fused transform-and-pixels row gives, and for
    // sizes below the transform's smallest.
    static SonogramPicture* reuse(std::unique_ptr<SonogramPicture>& kept,
                                  const PictureOptions& options, double sampleRate,
                                  uint32_t windowSize, bool stereo);

    const PictureOptions& options() const { return options_; }
    const FrequencyAxis& axis() const { return axis_; }
    uint32_t width() const { return axis_.width(); }
    // True when a row is the original mapping bin for bin, so the fused transform-and-pixels
    // row of RealFFT gives it.
    bool plain() const { return plain_; }
    // The same for rows of one channel or a pair: a grey ramp of the original levels is the
    // original mono picture too.
    bool plainFor(bool stereo) const { return plain_ || (greyOriginal_ && !stereo); }

    // One row of width() pixels from the powers of width() bins of channel 0 and, in stereo,
    // channel 1 (p1 may be null in mono). A NaN power is dark, an infinite one full.
    void row(const double* p0, const double* p1, bool stereo, uint32_t* pixels);

    // The level 0 … 255 of one power with this picture's brightness and contrast: 0 for NaN,
    // zero and negative powers, 255 for infinity.
    uint32_t level(double power) const;
    // The colour of a channel's level (mono) or of a pair's levels.
    uint32_t colour(uint32_t left, uint32_t right, bool stereo) const;

private:
    // The level by its formula; level() gives the same from a table of where each level starts.
    uint32_t formulaLevel(double power) const;
    double levelStart(uint32_t level) const;
    uint32_t searchedLevel(double power) const;
    uint32_t tintedColour(uint32_t left, uint32_t right) const;

    PictureOptions options_;
    FrequencyAxis axis_;
    bool plain_;
    bool originalLevels_;
    bool greyOriginal_;
    double gainDb_;
    double scale_; // 1 / contrast in dB
    std::array<uint32_t, 256> ramp_{};
    // starts_[k]: the smallest power of level k or more (k >= 1); starts_[0] is unused.
    std::array<double, 256> starts_{};
    // The level at the bottom of each 1/64 octave of powers from firstBucket_ on, where the
    // search for a level starts; empty when the levels span too many octaves for a table.
    std::vector<uint8_t> bucketLevels_;
    uint64_t firstBucket_ = 0;
    std::array<float, 256> inverse_{}; // 1 / level, 0 for level 0
    std::vector<double> resampled0_;
    std::vector<double> resampled1_;
};

} // namespace Processor
