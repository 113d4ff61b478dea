/*
 * Maps frequencies to pixel positions and back on a linear, log or mel scale, and reduces a row of
 * bin powers to one value per pixel. position() and inverse() convert between hertz and the
 * scale's own coordinate, which the other conversions stretch evenly between the lowest and
 * highest frequency shown. The constructor must set those limits before it fills the pixel tables,
 * because the conversions it uses there read them.
 */
#include "processor/FrequencyAxis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace Processor {

namespace {

double melOf(double hz) {
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}
double hzOfMel(double mel) {
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

} // namespace

FrequencyAxis::FrequencyAxis(FrequencyScale scale, double sampleRate, uint32_t windowSize)
    : scale_(scale), rate_(sampleRate), size_(windowSize) {
    // The negated comparison also turns away NaN.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) {
        throw std::runtime_error("A frequency axis needs a positive sample rate");
    }
    if (windowSize < 16 || (windowSize & (windowSize - 1)) != 0) {
        throw std::runtime_error("A frequency axis needs a power of two from 16 bins, not " +
                                 std::to_string(windowSize));
    }
    const uint32_t w = width();
    // The log scale starts at bin 1 because 0 Hz has no finite logarithm.
    low_ = scale == FrequencyScale::Log ? binWidthHz() : 0.0;
    high_ = (w - 1) * binWidthHz();
    sLow_ = position(low_);
    sSpan_ = position(high_) - sLow_;

    first_.assign(w, 0);
    last_.assign(w, 0);
    // Bin centres only move right as bins rise, so one sweep assigns them to pixels.
    std::vector<int64_t> count(w, 0);
    for (uint32_t b = 0; b < w; ++b) {
        const double x = xOfBin(b);
        // On the log scale bin 0 lands at minus infinity and is left out here, before the cast to
        // a pixel index.
        if (!(x >= 0.0) || x >= w) {
            continue;
        }
        const auto pixel = static_cast<uint32_t>(x);
        if (count[pixel]++ == 0) {
            first_[pixel] = b;
        }
        last_[pixel] = b;
    }
    for (uint32_t x = 0; x < w; ++x) {
        if (count[x] == 0) {
            // Where bins lie further apart than pixels, as at the low end of the log scale,
            // neighbouring pixels can share one bin.
            first_[x] = last_[x] = nearestBin(x);
        }
    }
}

double FrequencyAxis::position(double hz) const {
    switch (scale_) {
    case FrequencyScale::Log:
        // Without this test a negative frequency would give NaN.
        return hz > 0.0 ? std::log(hz) : -std::numeric_limits<double>::infinity();
    case FrequencyScale::Mel:
        return melOf(hz);
    case FrequencyScale::Linear:
        break;
    }
    return hz;
}

double FrequencyAxis::inverse(double s) const {
    switch (scale_) {
    case FrequencyScale::Log:
        return std::exp(s);
    case FrequencyScale::Mel:
        return hzOfMel(s);
    case FrequencyScale::Linear:
        break;
    }
    return s;
}

double FrequencyAxis::xOfFrequency(double hz) const {
    // The 0.5 puts the end frequencies on pixel centres: with 512 pixels they sit at 0.5 and
    // 511.5, and linear bin 10 at 10.5.
    return 0.5 + (width() - 1) * (position(hz) - sLow_) / sSpan_;
}

double FrequencyAxis::frequencyOfX(double x) const {
    return inverse(sLow_ + (x - 0.5) / (width() - 1) * sSpan_);
}

double FrequencyAxis::xOfBin(double bin) const {
    return xOfFrequency(bin * binWidthHz());
}

double FrequencyAxis::binOfX(double x) const {
    return frequencyOfX(x) / binWidthHz();
}

uint32_t FrequencyAxis::nearestBin(uint32_t pixel) const {
    const double bin = std::round(binOfX(pixel + 0.5));
    const double lowest = scale_ == FrequencyScale::Log ? 1.0 : 0.0;
    return static_cast<uint32_t>(std::clamp(bin, lowest, double(width() - 1)));
}

void FrequencyAxis::resample(const double* powers, double* out) const {
    const uint32_t w = width();
    if (scale_ == FrequencyScale::Linear) {
        std::copy(powers, powers + w, out);
        return;
    }
    for (uint32_t x = 0; x < w; ++x) {
        // Taking the maximum keeps a narrow peak at full height where many bins share a pixel:
        // powers 1, 9 and 2 give 9.
        double value = powers[first_[x]];
        for (uint32_t b = first_[x] + 1; b <= last_[x]; ++b) {
            value = std::max(value, powers[b]);
        }
        out[x] = value;
    }
}

} // namespace Processor
