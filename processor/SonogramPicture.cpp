#include "processor/SonogramPicture.h"

#include "processor/RealFFT.h"
#include "processor/SonogramPixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Processor {

namespace {

// A polynomial fit of the viridis colour map over t in [0, 1], red, green and blue.
constexpr double viridis[7][3] = {
    {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
    {0.1050930431085774, 1.404613529898575, 1.384590162594685},
    {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
    {-4.634230498983486, -5.799100973351585, -19.33244095627987},
    {6.228269936347081, 14.17993336680509, 56.69055260068105},
    {4.776384997670288, -13.74514537774601, -65.35303263337234},
    {-5.435455855934631, 4.645852612178535, 26.3124352495832},
};

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Positive doubles order like their bit patterns: the exponent and six bits of the mantissa
// number the 1/64 octaves.
constexpr int bucketShift = 46;
constexpr uint64_t maximumBuckets = 1u << 14;

uint64_t bucketOf(double power) {
    uint64_t bits;
    std::memcpy(&bits, &power, sizeof bits);
    return bits >> bucketShift;
}

double bucketStart(uint64_t bucket) {
    const uint64_t bits = bucket << bucketShift;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return power;
}

uint32_t viridisColour(double t) {
    uint32_t channel[3];
    for (int c = 0; c < 3; ++c) {
        double value = viridis[6][c];
        for (int k = 5; k >= 0; --k) {
            value = value * t + viridis[k][c];
        }
        channel[c] = static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
    }
    return rgb(channel[0], channel[1], channel[2]);
}

} // namespace

SonogramPicture* SonogramPicture::reuse(std::unique_ptr<SonogramPicture>& kept,
                                        const PictureOptions& options, double sampleRate,
                                        uint32_t windowSize, bool stereo) {
    const PictureOptions wanted = options.clamped();
    // The default options are the original picture: no tables to build for them.
    if (windowSize < RealFFT::minimumSize || wanted.isDefault()) {
        return nullptr;
    }
    const double rate = sampleRate > 0 ? sampleRate : 44100.0;
    if (!kept || kept->options() != wanted || kept->axis().sampleRate() != rate ||
        kept->axis().windowSize() != windowSize) {
        kept = std::make_unique<SonogramPicture>(wanted, rate, windowSize);
    }
    return kept->plainFor(stereo) ? nullptr : kept.get();
}

SonogramPicture::SonogramPicture(const PictureOptions& options, double sampleRate,
                                 uint32_t windowSize)
    : options_(options.clamped()), axis_(options_.scale, sampleRate, windowSize),
      plain_(options_.isDefault()),
      originalLevels_(options_.brightnessDb == 0.0 &&
                      options_.contrastDb == PictureOptions::defaultContrastDb),
      greyOriginal_(originalLevels_ && options_.colours == ColourMap::Grey &&
                    options_.scale == FrequencyScale::Linear),
      gainDb_(options_.brightnessDb), scale_(1.0 / options_.contrastDb) {
    for (uint32_t level = 0; level < 256; ++level) {
        ramp_[level] = options_.colours == ColourMap::Viridis ? viridisColour(level / 255.0)
                                                              : rgb(level, level, level);
    }
    starts_[0] = -std::numeric_limits<double>::infinity();
    for (uint32_t level = 1; level < 256; ++level) {
        starts_[level] = levelStart(level);
        inverse_[level] = 1.0f / static_cast<float>(level);
    }
    const uint64_t first = bucketOf(starts_[1]);
    const uint64_t last = bucketOf(starts_[255]);
    if (std::isfinite(starts_[255]) && last - first < maximumBuckets) {
        firstBucket_ = first;
        bucketLevels_.resize(last - first + 1);
        for (uint64_t b = first; b <= last; ++b) {
            bucketLevels_[b - first] = static_cast<uint8_t>(searchedLevel(bucketStart(b)));
        }
    }
    if (options_.scale != FrequencyScale::Linear) {
        resampled0_.resize(width());
        resampled1_.resize(width());
    }
}

uint32_t SonogramPicture::formulaLevel(double power) const {
    if (originalLevels_) {
        // The original mapping, rounded exactly as it is.
        return static_cast<uint32_t>(spectrumLevel(power));
    }
    if (!(power > 0.0)) {
        return 0;
    }
    const double db = 10.0 * std::log10(power) + gainDb_;
    if (!(db > 0.0)) {
        return 0;
    }
    const double v = db * scale_;
    return static_cast<uint32_t>(std::min(255.0 * v * v, 255.0));
}

double SonogramPicture::levelStart(uint32_t level) const {
    // Bracket the start around where the formula puts it, then halve the bracket over the bit
    // patterns of positive doubles, which order like the values they stand for.
    const double estimate =
        originalLevels_
            ? std::exp(std::sqrt(3.0 * level))
            : std::pow(10.0, (options_.contrastDb * std::sqrt(level / 255.0) - gainDb_) / 10.0);
    double low = estimate;
    double high = estimate;
    while (low > 0.0 && formulaLevel(low) >= level) {
        low /= 2.0;
    }
    while (std::isfinite(high) && formulaLevel(high) < level) {
        high *= 2.0;
    }
    if (!std::isfinite(high)) {
        return std::numeric_limits<double>::infinity();
    }
    uint64_t below;
    uint64_t above;
    std::memcpy(&below, &low, sizeof below);
    std::memcpy(&above, &high, sizeof above);
    while (above - below > 1) {
        const uint64_t middle = below + (above - below) / 2;
        double value;
        std::memcpy(&value, &middle, sizeof value);
        (formulaLevel(value) >= level ? above : below) = middle;
    }
    double start;
    std::memcpy(&start, &above, sizeof start);
    return start;
}

uint32_t SonogramPicture::searchedLevel(double power) const {
    // The formula is monotonic in the power, so the level is the number of starts at or below
    // it: eight comparisons instead of a logarithm. NaN passes none.
    uint32_t result = 0;
    for (uint32_t half = 128; half != 0; half >>= 1) {
        result += power >= starts_[result + half] ? half : 0;
    }
    return result;
}

uint32_t SonogramPicture::level(double power) const {
    if (!(power >= starts_[1])) {
        return 0;
    }
    if (power >= starts_[255]) {
        return 255;
    }
    if (bucketLevels_.empty()) {
        return searchedLevel(power);
    }
    // The level at the bottom of the power's 1/64 octave, then up past the starts within it:
    // a level spans at least a few of them at the steepest contrast.
    uint32_t result = bucketLevels_[bucketOf(power) - firstBucket_];
    while (power >= starts_[result + 1]) {
        ++result;
    }
    return result;
}

uint32_t SonogramPicture::colour(uint32_t left, uint32_t right, bool stereo) const {
    if (options_.colours == ColourMap::Channels) {
        if (!stereo) {
            return rgb(left, left, left);
        }
        const auto blue = static_cast<uint32_t>(0.5f * float(right) + 0.5f * float(left));
        return rgb(right, left, blue);
    }
    return stereo ? tintedColour(left, right) : ramp_[left];
}

uint32_t SonogramPicture::tintedColour(uint32_t left, uint32_t right) const {
    // The louder channel's colour, tinted: red weakens where the left is louder, green where
    // the right is, so a centred sound keeps the map's own colour.
    const uint32_t loud = std::max(left, right);
    const uint32_t base = ramp_[loud];
    if (loud == 0) {
        return base;
    }
    const float redShare = 0.5f + 0.5f * static_cast<float>(right) * inverse_[loud];
    const float greenShare = 0.5f + 0.5f * static_cast<float>(left) * inverse_[loud];
    const auto r = static_cast<uint32_t>(static_cast<float>((base >> 16) & 0xFF) * redShare + 0.5f);
    const auto g =
        static_cast<uint32_t>(static_cast<float>((base >> 8) & 0xFF) * greenShare + 0.5f);
    return rgb(std::min(r, 255u), std::min(g, 255u), base & 0xFF);
}

void SonogramPicture::row(const double* p0, const double* p1, bool stereo, uint32_t* pixels) {
    const uint32_t w = width();
    const auto finite = [w](const double* powers) {
        return std::all_of(powers, powers + w, [](double p) { return std::isfinite(p); });
    };
    const bool allFinite = finite(p0) && (!stereo || finite(p1));
    if (allFinite && plainFor(stereo)) {
        spectrumPixels(p0, p1, w, stereo, pixels);
        return;
    }
    if (options_.scale != FrequencyScale::Linear) {
        axis_.resample(p0, resampled0_.data());
        p0 = resampled0_.data();
        if (stereo) {
            axis_.resample(p1, resampled1_.data());
            p1 = resampled1_.data();
        }
    }
    if (allFinite && originalLevels_) {
        // The vectorised original mapping gives the levels: grey in mono, the left channel in
        // green and the right in red for a pair.
        spectrumPixels(p0, p1, w, stereo, pixels);
        if (options_.colours == ColourMap::Channels) {
            return;
        }
        if (!stereo) {
            for (uint32_t j = 0; j < w; ++j) {
                pixels[j] = ramp_[pixels[j] & 0xFF];
            }
            return;
        }
        for (uint32_t j = 0; j < w; ++j) {
            pixels[j] = tintedColour((pixels[j] >> 8) & 0xFF, (pixels[j] >> 16) & 0xFF);
        }
        return;
    }
    if (!stereo) {
        // Every map of one channel is its ramp (grey for the channel colours).
        for (uint32_t j = 0; j < w; ++j) {
            pixels[j] = ramp_[level(p0[j])];
        }
        return;
    }
    for (uint32_t j = 0; j < w; ++j) {
        pixels[j] = colour(level(p0[j]), level(p1[j]), true);
    }
}

} // namespace Processor
