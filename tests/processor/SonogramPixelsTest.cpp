/*
 * Compares the fast ways from samples or powers to sonogram pixels with a slow reference, for each
 * available SIMD kernel. The reference mapping is first pinned to pixels worked out by hand;
 * spectrumPixels is then held to it, next the whole chain of window, transform and mapping, and
 * last pixelRow, which does both steps at once, against the two-step path. Differences collects
 * the results of these comparisons: a channel may be one step off in at most one pixel of 10,000,
 * and never further.
 */
#include "processor/SonogramPixels.h"

#include "AnalysisReference.h"
#include "processor/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Processor::SimdKernel;
using Processor::spectrumPixelReference;

namespace {

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    // Packs an opaque pixel with blue in the lowest byte: rgb(27, 3, 15) is 0xFF1B030F.
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Count of pixels one step off in some channel, and of pixels further off.
struct Differences {
    uint64_t pixels = 0;
    uint64_t offByOne = 0;
    uint64_t offByMore = 0;

    // Adds to the counts, so one object can gather many rows. The reference sets the length, and
    // ours must be at least as long.
    void compare(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& reference) {
        for (size_t j = 0; j < reference.size(); ++j) {
            ++pixels;
            // Any alpha other than 0xFF starts at 256 and so counts as further off, whatever the
            // colours are.
            int worst = static_cast<int>(ours[j] >> 24) == 0xFF ? 0 : 256;
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = static_cast<int>((ours[j] >> shift) & 0xFF);
                const int b = static_cast<int>((reference[j] >> shift) & 0xFF);
                worst = std::max(worst, std::abs(a - b));
            }
            // A pixel counts once, by its worst channel, even if all three are one step off.
            offByOne += worst == 1 ? 1 : 0;
            offByMore += worst > 1 ? 1 : 0;
        }
    }
};

} // namespace

TEST(SonogramPixels, ReferenceMapsPowersToLevels) {
    const double e = std::exp(1.0);
    struct Case {
        double p0, p1;
        bool stereo;
        uint32_t pixel;
    };
    // A level is ln(P)² / 3, with the left channel in green, the right in red and their mean in
    // blue. For e^3 and e^9 that is 9 / 3 = 3, 81 / 3 = 27 and (3 + 27) / 2 = 15.
    const Case cases[] = {
        {0.0, 0.0, false, rgb(0, 0, 0)},
        {1.0, 0.0, false, rgb(0, 0, 0)},
        {1e-12, 0.0, false, rgb(0, 0, 0)}, // below 1: dark, not bright
        {0.5, 0.5, true, rgb(0, 0, 0)},
        {std::pow(e, 6.0), 0.0, false, rgb(12, 12, 12)}, // 36 / 3
        {1e300, 0.0, false, rgb(255, 255, 255)},         // clamped
        {std::pow(e, 6.0), 0.0, true, rgb(0, 12, 6)},    // silent right channel
        {0.0, std::pow(e, 6.0), true, rgb(12, 0, 6)},    // silent left: not black
        {std::pow(e, 3.0), std::pow(e, 9.0), true, rgb(27, 3, 15)},
        // Not a number is dark in its own channel; infinity is full.
        {std::nan(""), std::pow(e, 6.0), true, rgb(12, 0, 6)},
        {std::numeric_limits<double>::infinity(), 0.0, false, rgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spectrumPixelReference(c.p0, c.p1, c.stereo), c.pixel)
            << c.p0 << " " << c.p1 << " " << c.stereo;
    }
}

TEST(SonogramPixels, FastMappingAgreesOverTheWholeRangeOfPowers) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> exponent(-5.0, 30.0);
    // Powers spread over all levels, the thresholds where levels change, and the edges at 1.
    std::vector<double> powers;
    for (int i = 0; i < 100000; ++i) {
        powers.push_back(std::exp(exponent(random)));
    }
    for (int level = 1; level <= 256; ++level) {
        // Level L begins where ln(P)² / 3 = L, so at P = exp(sqrt(3 L)): level 12 begins at e^6,
        // about 403. Level 256 lies just past the clamp.
        const double threshold = std::exp(std::sqrt(3.0 * level));
        // A factor this close to 1 moves the logarithm by only 1e-9, while floats near 6 are about
        // 5e-7 apart. A mapping in single precision may therefore land on either side of the
        // threshold, which is what the one-step allowance is for.
        for (double f : {1.0 - 1e-9, 1.0, 1.0 + 1e-9}) {
            powers.push_back(threshold * f);
        }
    }
    // Past the float range too: 3.5e38 and beyond no longer fit a float.
    for (double p :
         {0.0, 1e-300, 0.999999, 1.0, 1.0000001, 2.0, 3.4e38, 3.5e38, 1e39, 1e300, HUGE_VAL}) {
        powers.push_back(p);
    }
    // Reversed, so the two channels hold different powers and the extreme values, last on the
    // left, come first on the right. The short counts of 13 and 1 thus meet them in stereo.
    std::vector<double> right(powers.rbegin(), powers.rend());
    for (SimdKernel kernel : Processor::availableSimdKernels()) {
        for (bool stereo : {false, true}) {
            // Odd counts exercise the tail after the last full vector.
            for (size_t count : {powers.size(), size_t{13}, size_t{1}}) {
                std::vector<uint32_t> ours(count), reference(count);
                Processor::spectrumPixels(powers.data(), right.data(), static_cast<uint32_t>(count),
                                          stereo, ours.data(), kernel);
                for (size_t j = 0; j < count; ++j) {
                    reference[j] = spectrumPixelReference(powers[j], right[j], stereo);
                }
                Differences d;
                d.compare(ours, reference);
                EXPECT_EQ(d.offByMore, 0u);
                // Multiplied out to avoid a fraction. The full list of some 100,000 powers may
                // have ten pixels one step off; the counts of 13 and 1 may have none.
                EXPECT_LE(d.offByOne * 10000, d.pixels) << d.offByOne << " of " << d.pixels;
            }
        }
    }
}

// Window, transform and pixels over a long signal of noise, tones and silence, at every size the
// views offer, against the radix-2 transform and the reference mapping.
TEST(SonogramPixels, FastPipelineMatchesTheReferencePictures) {
    const size_t frames = 1u << 18;
    const std::vector<int16_t> signal = AnalysisReference::mixedStereoSignal(frames, 11);
    const std::vector<float> floats = AnalysisReference::toFloat(signal);
    std::vector<int16_t> left(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = signal[2 * i];
    }
    const std::vector<float> leftFloats = AnalysisReference::toFloat(left);
    for (SimdKernel kernel : Processor::availableSimdKernels()) {
        Differences total;
        for (uint32_t n = 16; n <= 32768; n *= 2) {
            Processor::RealFFT plan(n, kernel);
            std::vector<float> weights;
            Processor::hannWindow(weights, n);
            // A row gives only n / 2 pixels, so small sizes need more rows for the limit of one in
            // 10,000 to mean something: n = 16 takes 32768 rows. The floor of 24 matters only at n
            // = 32768, where the quotient is 16.
            const size_t rows = std::max<size_t>(24, (size_t{1} << 19) / n);
            // Spreads the rows over the signal. Rounding down keeps the last window inside it: at
            // n = 32768 the step is 9972, and row 23 ends at frame 262124 of 262144.
            const size_t step = (frames - n) / (rows - 1);
            Differences size;
            std::vector<double> ref0, ref1, p0(n / 2), p1(n / 2);
            std::vector<uint32_t> ours(n / 2), reference(n / 2);
            for (size_t row = 0; row < rows; ++row) {
                const size_t first = row * step;
                for (bool stereo : {true, false}) {
                    if (stereo) {
                        AnalysisReference::powers(signal.data() + 2 * first, n, 2, weights, ref0,
                                                  ref1);
                        plan.powerSpectra(floats.data() + 2 * first, 2, 2, weights.data(),
                                          p0.data(), p1.data());
                    } else {
                        AnalysisReference::powers(left.data() + first, n, 1, weights, ref0, ref1);
                        plan.powerSpectra(leftFloats.data() + first, 1, 1, weights.data(),
                                          p0.data(), nullptr);
                    }
                    // In mono powerSpectra was given no place for a second channel, so p1 still
                    // holds the stereo pass's powers. They must not show in the pixels.
                    Processor::spectrumPixels(p0.data(), p1.data(), n / 2, stereo, ours.data(),
                                              kernel);
                    for (uint32_t j = 0; j < n / 2; ++j) {
                        reference[j] = spectrumPixelReference(ref0[j], ref1[j], stereo);
                    }
                    size.compare(ours, reference);
                }
            }
            SCOPED_TRACE("n=" + std::to_string(n) + " kernel " +
                         std::to_string(static_cast<int>(kernel)));
            EXPECT_EQ(size.offByMore, 0u);
            EXPECT_LE(size.offByOne * 10000, size.pixels) << size.offByOne << " of " << size.pixels;
            total.offByOne += size.offByOne;
            total.offByMore += size.offByMore;
            total.pixels += size.pixels;
        }
        EXPECT_EQ(total.offByMore, 0u);
        EXPECT_LE(total.offByOne * 10000, total.pixels) << total.offByOne << " of " << total.pixels;
    }
}

// The fused row gives the pixels of the two-step path (powers, then mapping) for both layouts,
// with the odd bins after the last full vector, and refuses a stereo row of one channel.
TEST(SonogramPixels, PixelRowMatchesPowersThenPixels) {
    const size_t frames = 1u << 15;
    const std::vector<float> floats =
        AnalysisReference::toFloat(AnalysisReference::mixedStereoSignal(frames, 3));
    for (SimdKernel kernel : Processor::availableSimdKernels()) {
        for (uint32_t n = 16; n <= 32768; n *= 2) {
            Processor::RealFFT plan(n, kernel);
            std::vector<float> weights;
            Processor::hannWindow(weights, n);
            std::vector<double> p0(n / 2), p1(n / 2);
            std::vector<uint32_t> fused(n / 2), twoStep(n / 2);
            // Windows start every 6553 frames as long as they fit: five rows at n = 16, a single
            // one at n = 32768.
            for (size_t first = 0; first + n <= frames; first += frames / 5) {
                for (bool stereo : {true, false}) {
                    const float* row = floats.data() + 2 * first;
                    // The second argument is the number of channels to transform, the third how
                    // many are interleaved in the row. Mono here means the left channel alone.
                    plan.powerSpectra(row, stereo ? 2 : 1, 2, weights.data(), p0.data(), p1.data());
                    Processor::spectrumPixels(p0.data(), p1.data(), n / 2, stereo, twoStep.data(),
                                              kernel);
                    // The fused call gets both channels even for mono; with stereo false its
                    // pixels must be those of the first channel only.
                    plan.pixelRow(row, 2, 2, weights.data(), fused.data(), stereo);
                    Differences d;
                    d.compare(fused, twoStep);
                    SCOPED_TRACE("n=" + std::to_string(n) + (stereo ? " stereo" : " mono"));
                    EXPECT_EQ(d.offByMore, 0u);
                    // At most 16384 pixels are compared at a time, so one may be a step off at the
                    // largest size and none at the smaller ones.
                    EXPECT_LE(d.offByOne * 10000, d.pixels) << d.offByOne;
                }
            }
        }
    }
    Processor::RealFFT plan(64);
    std::vector<float> row(64), weights(64);
    std::vector<uint32_t> pixels(32);
    EXPECT_THROW(plan.pixelRow(row.data(), 1, 1, weights.data(), pixels.data(), true),
                 std::runtime_error);
    // A missing output buffer must be refused as well, even when the channels are in order.
    EXPECT_THROW(plan.pixelRow(row.data(), 1, 1, weights.data(), nullptr, false),
                 std::runtime_error);
}
