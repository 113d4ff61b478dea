#include "processor/PointReadout.h"

#include "audio/TrackAudio.h"
#include "processor/FFT.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Processor::PointReadout;

// Interleaved 16-bit sines, one per channel at its own level in dB relative to full scale.
std::vector<int16_t> sines(size_t frames, int rate, double hz, const std::vector<double>& dbfs) {
    const size_t channels = dbfs.size();
    std::vector<int16_t> out(frames * channels);
    for (size_t c = 0; c < channels; ++c) {
        const double amplitude = 32768.0 * std::pow(10.0, dbfs[c] / 20.0);
        for (size_t i = 0; i < frames; ++i) {
            const double v = amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate + 0.3 * c);
            out[i * channels + c] = static_cast<int16_t>(std::lround(std::min(v, 32767.0)));
        }
    }
    return out;
}

struct ToneCase {
    int rate;
    uint32_t size;
    double bin; // the tone's frequency in bins: on a bin, between two, anywhere
};

class ToneLevel : public ::testing::TestWithParam<ToneCase> {};

// A -6 dBFS tone reads -6 dB within a tenth of a dB at every bin within one bin of its frequency,
// whether it sits on a bin centre or between two.
TEST_P(ToneLevel, ReadsTheGeneratedLevelNearTheTone) {
    const ToneCase c = GetParam();
    const double hz = c.bin * c.rate / c.size;
    testsupport::TempDir dir;
    auto track = processortest::makeTrack(dir, sines(3 * c.size, c.rate, hz, {-6.0}), 1, c.rate);
    PointReadout readout;
    const auto nearest = static_cast<uint32_t>(std::lround(c.bin));
    for (uint32_t bin = nearest - 1; bin <= nearest + 1; ++bin) {
        if (std::abs(bin - c.bin) > 1.0) {
            continue;
        }
        const std::vector<double> levels = readout.levels(*track, c.size / 3, c.size, bin);
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_NEAR(levels[0], -6.0, 0.1) << hz << " Hz, bin " << bin;
    }
    // Far from the tone the bin holds only the window's leakage.
    const std::vector<double> far = readout.levels(*track, c.size / 3, c.size, nearest + 40);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_LT(far[0], -50.0);
}

INSTANTIATE_TEST_SUITE_P(
    RatesSizesAndPlaces, ToneLevel,
    ::testing::Values(ToneCase{44100, 2048, 1000.0 * 2048 / 44100}, // 1 kHz, off the bins
                      ToneCase{44100, 2048, 100.0}, ToneCase{44100, 2048, 100.5},
                      ToneCase{44100, 512, 20.25}, ToneCase{8000, 512, 64.0 * 1000 / 1000},
                      ToneCase{8000, 8192, 1000.0 * 8192 / 8000}, ToneCase{96000, 8192, 333.7},
                      ToneCase{96000, 512, 100.5}, ToneCase{44100, 32768, 2000.4}));

// The worst place for a tone is between bins, where the window loses most; the interpolated peak
// makes up for it all the way across.
TEST(PointReadout, ToneAnywhereBetweenTwoBinsReadsItsLevel) {
    testsupport::TempDir dir;
    PointReadout readout;
    for (int tenth = 0; tenth < 10; ++tenth) {
        const double bin = 200.0 + tenth / 10.0;
        auto track =
            processortest::makeTrack(dir, sines(4096, 44100, bin * 44100 / 2048, {-12.0}), 1);
        for (uint32_t b : {200u, 201u}) {
            if (std::abs(b - bin) > 1.0) {
                continue;
            }
            const std::vector<double> levels = readout.levels(*track, 500, 2048, b);
            ASSERT_EQ(levels.size(), 1u);
            // The parabola alone would read up to 0.32 dB high half-way between bins.
            EXPECT_NEAR(levels[0], -12.0, 0.05) << "tone at bin " << bin << ", read at " << b;
        }
    }
}

TEST(PointReadout, FullScaleSineAtABinCentreIsZeroDecibels) {
    testsupport::TempDir dir;
    auto track = processortest::makeTrack(dir, sines(4096, 44100, 64.0 * 44100 / 1024, {0.0}), 1);
    PointReadout readout;
    const std::vector<double> levels = readout.levels(*track, 0, 1024, 64);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0], 0.0, 0.05);
    std::vector<float> weights;
    Processor::hannWindow(weights, 1024);
    // The Hann window's weights sum to (n - 1) / 2: half the power of a rectangular window's.
    const double expected = std::pow(32768.0 * 1023.0 / 4.0, 2);
    EXPECT_NEAR(PointReadout::fullScalePower(weights) / expected, 1.0, 1e-6);
}

TEST(PointReadout, EachChannelHasItsOwnLevel) {
    testsupport::TempDir dir;
    const double hz = 3000.0;
    auto track = processortest::makeTrack(dir, sines(8192, 44100, hz, {-6.0, -20.0, -40.0}), 3);
    PointReadout readout;
    const auto bin = static_cast<uint32_t>(std::lround(hz * 2048 / 44100));
    const std::vector<double> levels = readout.levels(*track, 100, 2048, bin);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_NEAR(levels[0], -6.0, 0.5);
    EXPECT_NEAR(levels[1], -20.0, 0.5);
    EXPECT_NEAR(levels[2], -40.0, 0.5);
}

// Formats are seen at 16-bit scale: a float or a 24-bit track reads what a 16-bit one does.
TEST(PointReadout, OtherFormatsReadAtSixteenBitScale) {
    const double hz = 1000.0;
    const std::vector<int16_t> samples = sines(8192, 44100, hz, {-6.0});
    const auto bin = static_cast<uint32_t>(std::lround(hz * 2048 / 44100));
    PointReadout readout;
    for (auto format : {processortest::formatOf(32, true, 1), processortest::formatOf(24, false, 1),
                        processortest::formatOf(64, true, 1)}) {
        auto track = processortest::makeTrackIn(format, samples);
        const std::vector<double> levels = readout.levels(*track, 0, 2048, bin);
        ASSERT_EQ(levels.size(), 1u) << format.bits;
        EXPECT_NEAR(levels[0], -6.0, 0.5) << format.bits;
    }
}

TEST(PointReadout, SilenceTheEndAndBadRequests) {
    testsupport::TempDir dir;
    auto silent = processortest::makeTrack(dir, std::vector<int16_t>(4096, 0), 1);
    PointReadout readout;
    const std::vector<double> nothing = readout.levels(*silent, 0, 1024, 10);
    ASSERT_EQ(nothing.size(), 1u);
    EXPECT_EQ(nothing[0], -std::numeric_limits<double>::infinity());

    auto tone = processortest::makeTrack(dir, sines(4096, 44100, 64.0 * 44100 / 1024, {-6.0}), 1);
    // A row that starts at the last frame reads one frame and silence after it.
    const std::vector<double> last = readout.levels(*tone, 4095, 1024, 64);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_LT(last[0], -40.0);
    EXPECT_TRUE(readout.levels(*tone, 4096, 1024, 64).empty()) << "past the end";
    EXPECT_TRUE(readout.levels(*tone, 0, 1000, 64).empty()) << "not a power of two";
    EXPECT_TRUE(readout.levels(*tone, 0, 8, 2).empty()) << "too small";
    EXPECT_TRUE(readout.levels(*tone, 0, 1024, 512).empty()) << "bin outside the row";
    // The plan of another size is made on the way; the first size still reads right after it.
    EXPECT_EQ(readout.levels(*tone, 0, 4096, 256).size(), 1u);
    EXPECT_NEAR(readout.levels(*tone, 0, 1024, 64)[0], -6.0, 0.5);
}

TEST(PointReadout, LevelAtInterpolatesOnlyAtAPeak) {
    const double fullScale = 1.0;
    // dB: -20, -10, -6, -10, -20 … a peak at bin 2; bin 0 and the edges have no neighbours.
    const std::vector<double> powers = {0.01, 0.1, std::pow(10.0, -0.6), 0.1, 0.01, 0.001};
    const double peak = PointReadout::levelAt(powers.data(), 6, 2, fullScale);
    EXPECT_NEAR(peak, -6.0, 1e-9) << "a symmetric peak is its own bin";
    EXPECT_DOUBLE_EQ(PointReadout::levelAt(powers.data(), 6, 1, fullScale), peak);
    EXPECT_DOUBLE_EQ(PointReadout::levelAt(powers.data(), 6, 3, fullScale), peak);
    EXPECT_NEAR(PointReadout::levelAt(powers.data(), 6, 4, fullScale), -20.0, 1e-9);
    EXPECT_NEAR(PointReadout::levelAt(powers.data(), 6, 0, fullScale), -20.0, 1e-9);
    EXPECT_EQ(PointReadout::levelAt(powers.data(), 6, 6, fullScale),
              -std::numeric_limits<double>::infinity());
    // Between two equal bins the peak lies half-way and above both.
    const std::vector<double> pair = {0.01, 0.5, 0.5, 0.01};
    EXPECT_GT(PointReadout::levelAt(pair.data(), 4, 1, fullScale), 10.0 * std::log10(0.5));
}

} // namespace
