/*
 * Checks an in-place complex FFT, the two steps it can be rebuilt from, and a Hann window that
 * fills its input. The transform is measured against a plain summed DFT, then undone by calling
 * the reordering and butterfly steps by hand in inverse mode. The window tests feed interleaved
 * 16-bit frames and read back one complex plane per channel.
 */
#include "processor/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using Complex = std::complex<double>;

namespace {

// Reference in n * n steps: a negative exponent and no scaling, so the FFT must use the same sign
// and leave its bins unnormalised to agree.
std::vector<Complex> directDft(const std::vector<Complex>& x) {
    const size_t n = x.size();
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k) {
        Complex sum = 0.0;
        for (size_t j = 0; j < n; ++j) {
            // The factor repeats every n steps, so reducing k * j first keeps the angle within one
            // turn and cos and sin accurate. For n = 2048 and k = j = 2047 the product 4190209
            // reduces to 1.
            const double angle = -2.0 * M_PI * static_cast<double>((k * j) % n) / n;
            sum += x[j] * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

} // namespace

TEST(FFT, RefusesBadInputAndLeavesTheDataAlone) {
    std::vector<Complex> data = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
    const std::vector<Complex> before = data;
    EXPECT_FALSE(Processor::fft(nullptr, 8));
    EXPECT_FALSE(Processor::fft(data.data(), 0));
    // Neither 6 nor 3 is a power of two, though both fit inside the data.
    EXPECT_FALSE(Processor::fft(data.data(), 6));
    EXPECT_FALSE(Processor::fft(data.data(), 3));
    EXPECT_EQ(data, before);

    // One value is its own transform, so length 1 succeeds and changes nothing.
    EXPECT_TRUE(Processor::fft(data.data(), 1));
    EXPECT_EQ(data, before);
}

TEST(FFT, AllOnesGiveOnlyAnUnnormalisedDcBin) {
    std::vector<Complex> data(8, Complex(1.0, 0.0));
    ASSERT_TRUE(Processor::fft(data.data(), 8));
    EXPECT_NEAR(data[0].real(), 8.0, 1e-12);
    EXPECT_NEAR(data[0].imag(), 0.0, 1e-12);
    for (size_t k = 1; k < data.size(); ++k) {
        EXPECT_NEAR(std::abs(data[k]), 0.0, 1e-12) << k;
    }
}

TEST(FFT, AgreesWithTheDirectTransform) {
    // A fixed seed gives the same data on each run.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (uint32_t n : {2u, 4u, 8u, 16u, 128u, 1024u, 2048u}) {
        std::vector<Complex> data(n);
        for (Complex& c : data) {
            c = Complex(value(random), value(random));
        }
        // Taken before the FFT, which overwrites its input.
        const std::vector<Complex> expected = directDft(data);
        ASSERT_TRUE(Processor::fft(data.data(), n));
        double worst = 0.0;
        double scale = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            worst = std::max(worst, std::abs(data[k] - expected[k]));
            scale = std::max(scale, std::abs(expected[k]));
        }
        // The error is relative to the largest bin, because bin sizes grow with n and a fixed
        // limit would not suit both 2 and 2048.
        EXPECT_LT(worst / scale, 1e-9) << "n = " << n;
    }
}

TEST(FFT, InverseButterfliesUndoTheForwardTransform) {
    std::vector<Complex> data = {{1, 0}, {2, -1}, {0, 3}, {-4, 1}};
    const std::vector<Complex> original = data;
    ASSERT_TRUE(Processor::fft(data.data(), 4));
    // The forward result is in natural order, so it is reordered before the butterflies run.
    // Neither step scales, which leaves each value 4 times too large.
    Processor::bitReverse(data.data(), 4);
    Processor::butterflies(data.data(), 4, true);
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_NEAR(data[i].real() / 4, original[i].real(), 1e-12);
        EXPECT_NEAR(data[i].imag() / 4, original[i].imag(), 1e-12);
    }
}

TEST(FFT, BitReverseReordersIndices) {
    std::vector<Complex> data;
    for (int i = 0; i < 8; ++i) {
        data.emplace_back(i, 0);
    }
    Processor::bitReverse(data.data(), 8);
    // Three index bits are mirrored: 1 is 001 and becomes 100, so slot 1 receives 4; 3 becomes
    // 110, which is 6.
    const double expected[] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(data[i].real(), expected[i]);
    }
}

TEST(HannWindow, WeightsOfFourFramesPerChannelPlane) {
    // Stereo: channel 0 holds 1000, channel 1 holds -2000 in every frame.
    const std::vector<int16_t> samples = {1000, -2000, 1000, -2000, 1000, -2000, 1000, -2000};
    // Filled with 9 so that a zero imaginary part proves it was written.
    std::vector<Complex> out(8, Complex(9, 9));
    Processor::applyHannWindow(out.data(), samples.data(), 4, 2);
    // 0.5 * (1 - cos(2 * pi * i / 3)): the divisor is frames - 1, so both ends are 0, and i = 1
    // gives 0.5 * 1.5 = 0.75.
    const double weights[] = {0.0, 0.75, 0.75, 0.0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(out[i].real(), 1000 * weights[i], 1e-3) << i;
        EXPECT_NEAR(out[4 + i].real(), -2000 * weights[i], 1e-3) << i;
        EXPECT_EQ(out[i].imag(), 0.0);
        EXPECT_EQ(out[4 + i].imag(), 0.0);
    }
    EXPECT_EQ(out[0].real(), 0.0);
    EXPECT_EQ(out[3].real(), 0.0);
}

TEST(HannWindow, ProductsAreSinglePrecision) {
    const uint64_t n = 2048;
    std::vector<int16_t> samples(n, 32767);
    std::vector<Complex> out(n);
    Processor::applyHannWindow(out.data(), samples.data(), n, 1);
    for (uint64_t i = 0; i < n; ++i) {
        const double value = out[i].real();
        // The trip through float changes nothing only if the value already fits single precision.
        EXPECT_EQ(value, static_cast<double>(static_cast<float>(value))) << i;
        const double exact = 32767 * 0.5 * (1 - std::cos(2 * M_PI * i / (n - 1)));
        // Floats just below 32767 lie about 0.002 apart, so the limit allows some ten steps of
        // rounding.
        EXPECT_NEAR(value, exact, 0.02) << i;
    }

    std::vector<Complex> untouched(4, Complex(5, 5));
    Processor::applyHannWindow(untouched.data(), samples.data(), 0, 1);
    EXPECT_EQ(untouched[0], Complex(5, 5));
}
