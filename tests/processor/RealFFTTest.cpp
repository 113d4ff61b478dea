/*
 * Checks the real-input FFT against a separate reference transform, for each size from the
 * smallest to the largest and each kernel this machine offers. Integer test frames go to the
 * reference as they are and to the plan as floats with a chosen stride, and the two sets of power
 * spectra are compared. Further tests use inputs whose spectra can be worked out by hand, and
 * sizes and arguments that must be refused with an exception.
 */
#include "processor/RealFFT.h"

#include "AnalysisReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Processor::RealFFT;
using Processor::SimdKernel;

namespace {

std::string kernelName(SimdKernel kernel) {
    return kernel == SimdKernel::Avx2 ? "avx2" : "portable";
}

// Frames of `channels` channels: random full-range values or two tones.
std::vector<int16_t> testFrames(uint32_t n, uint32_t channels, bool tone, unsigned seed) {
    std::vector<int16_t> out(static_cast<size_t>(n) * channels);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < channels; ++k) {
            double v = value(random);
            if (tone) {
                // The first channel is over 40 times louder than the others, and each channel has
                // its own frequency. Power spilling from the loud channel into the quiet one would
                // therefore stand out in the second spectrum.
                v = (k == 0 ? 30000.0 : 700.0) *
                    std::sin(0.37 * (k + 1) * static_cast<double>(i) + 0.1 * k);
            }
            out[static_cast<size_t>(i) * channels + k] = AnalysisReference::clip(v);
        }
    }
    return out;
}

// Largest error against the reference, relative to the largest reference power.
double relativeError(const std::vector<double>& ours, const std::vector<double>& reference) {
    double peak = 0.0;
    double error = 0.0;
    for (size_t j = 0; j < reference.size(); ++j) {
        peak = std::max(peak, reference[j]);
        error = std::max(error, std::fabs(ours[j] - reference[j]));
    }
    // For example, an error of 2 against a peak of 1000 gives 0.002. An all-zero reference has no
    // peak to divide by, so the plain error is returned. The vector ours must be at least as long
    // as reference.
    return peak > 0.0 ? error / peak : error;
}

} // namespace

TEST(RealFFT, MatchesTheRadix2TransformForEverySizeKernelAndLayout) {
    for (SimdKernel kernel : Processor::availableSimdKernels()) {
        for (uint32_t n = RealFFT::minimumSize; n <= RealFFT::maximumSize; n *= 2) {
            RealFFT plan(n, kernel);
            ASSERT_EQ(plan.kernel(), kernel);
            std::vector<float> weights;
            Processor::hannWindow(weights, n);
            // channels, stride in floats: mono, stereo, and two channels of a wider frame.
            const uint32_t layouts[][2] = {{1, 1}, {2, 2}, {4, 5}};
            for (const auto& layout : layouts) {
                for (bool tone : {false, true}) {
                    const uint32_t channels = layout[0];
                    const size_t stride = layout[1];
                    const std::vector<int16_t> samples = testFrames(n, channels, tone, n);
                    std::vector<double> ref0, ref1;
                    AnalysisReference::powers(samples.data(), n, channels, weights, ref0, ref1);
                    // The same frames as floats, spaced `stride` floats apart.
                    std::vector<float> frames(static_cast<size_t>(n) * stride, 12345.0f);
                    for (uint32_t i = 0; i < n; ++i) {
                        for (uint32_t k = 0; k < channels; ++k) {
                            frames[i * stride + k] = samples[static_cast<size_t>(i) * channels + k];
                        }
                    }
                    // A power is never negative, so -1 marks a bin that was not written. The mono
                    // case relies on this to show that the second output is left alone.
                    std::vector<double> p0(n / 2, -1.0), p1(n / 2, -1.0);
                    plan.powerSpectra(frames.data(), channels, stride, weights.data(), p0.data(),
                                      p1.data());
                    SCOPED_TRACE(kernelName(kernel) + " n=" + std::to_string(n) + " channels=" +
                                 std::to_string(channels) + (tone ? " tone" : " noise"));
                    EXPECT_LT(relativeError(p0, ref0), 1e-12);
                    if (channels > 1) {
                        EXPECT_LT(relativeError(p1, ref1), 1e-12);
                    } else {
                        EXPECT_EQ(p1, std::vector<double>(n / 2, -1.0)); // untouched
                    }
                    // Bins well above the frame's rounding level agree closely one by one.
                    const double peak = *std::max_element(ref0.begin(), ref0.end());
                    for (uint32_t j = 0; j < n / 2; ++j) {
                        // The check against the peak allows an error of 1e-12 of it, which for a
                        // bin at 1e-6 of the peak is still a millionth of its value. Here such
                        // bins must agree to 1e-9 of their own value; weaker ones are skipped, as
                        // rounding from the strong bins dominates them.
                        if (ref0[j] > 1e-6 * peak) {
                            ASSERT_NEAR(p0[j], ref0[j], 1e-9 * ref0[j]) << "bin " << j;
                        }
                    }
                }
            }
        }
    }
}

TEST(RealFFT, PowersOfSilenceAndOfAConstantAreExact) {
    for (SimdKernel kernel : Processor::availableSimdKernels()) {
        RealFFT plan(512, kernel);
        std::vector<float> weights(512, 1.0f);
        std::vector<float> frames(1024, 0.0f);
        std::vector<double> p0(256), p1(256);
        plan.powerSpectra(frames.data(), 2, 2, weights.data(), p0.data(), p1.data());
        EXPECT_EQ(p0, std::vector<double>(256, 0.0));
        EXPECT_EQ(p1, std::vector<double>(256, 0.0));
        // Left 1, right 0 with a flat window: all power in bin 0, 512².
        for (size_t i = 0; i < 512; ++i) {
            frames[2 * i] = 1.0f;
        }
        // The second run reuses the plan and the output vectors. The 512 ones add up to 512 in bin
        // 0, squared 262144, and cancel out in the other bins; the silent right channel must stay
        // at zero beside it.
        plan.powerSpectra(frames.data(), 2, 2, weights.data(), p0.data(), p1.data());
        EXPECT_NEAR(p0[0], 512.0 * 512.0, 1e-6);
        EXPECT_NEAR(p1[0], 0.0, 1e-6);
        for (size_t j = 1; j < 256; ++j) {
            ASSERT_NEAR(p0[j], 0.0, 1e-6) << j;
            ASSERT_NEAR(p1[j], 0.0, 1e-6) << j;
        }
    }
}

TEST(RealFFT, RefusesSizesAndArgumentsItCannotServe) {
    // 0, 1 and 8 are too small, 100 and 3000 are not powers of two, and 131072 is a power of two
    // but too large.
    for (uint32_t size : {0u, 1u, 8u, 100u, 3000u, 131072u}) {
        EXPECT_THROW(RealFFT plan(size), std::runtime_error) << size;
    }
    RealFFT plan(64);
    std::vector<float> frames(128), weights(64);
    std::vector<double> p0(32), p1(32);
    // A stride of 1 can't hold two channels, as the frames would overlap. The next two calls lack
    // an output for the second channel and the input frames.
    EXPECT_THROW(plan.powerSpectra(frames.data(), 2, 1, weights.data(), p0.data(), p1.data()),
                 std::runtime_error);
    EXPECT_THROW(plan.powerSpectra(frames.data(), 2, 2, weights.data(), p0.data(), nullptr),
                 std::runtime_error);
    EXPECT_THROW(plan.powerSpectra(nullptr, 1, 1, weights.data(), p0.data(), nullptr),
                 std::runtime_error);
    // The refusal can only be seen on a machine without AVX2; elsewhere this part is skipped.
    if (!Processor::simdKernelAvailable(SimdKernel::Avx2)) {
        EXPECT_THROW(RealFFT avx2(64, SimdKernel::Avx2), std::runtime_error);
    }
}
