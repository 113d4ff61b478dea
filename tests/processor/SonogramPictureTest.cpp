#include "processor/SonogramPicture.h"

#include "processor/SonogramPixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Processor;

namespace {

// Powers spread over the whole range of levels, with a few at and below 1.
std::vector<double> randomPowers(uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> exponent(-2.0, 30.0);
    std::vector<double> powers(count);
    for (double& power : powers) {
        power = std::exp(exponent(random));
    }
    powers[0] = 1.0;
    return powers;
}

} // namespace

TEST(SonogramPicture, DefaultOptionsGiveTheOriginalPixels) {
    for (bool stereo : {false, true}) {
        const auto p0 = randomPowers(1024, 1);
        const auto p1 = randomPowers(1024, 2);
        SonogramPicture picture(PictureOptions{}, 44100, 2048);
        ASSERT_TRUE(picture.plain());
        std::vector<uint32_t> got(1024), want(1024);
        picture.row(p0.data(), p1.data(), stereo, got.data());
        for (uint32_t j = 0; j < 1024; ++j) {
            want[j] = spectrumPixelReference(p0[j], p1[j], stereo);
        }
        EXPECT_EQ(got, want) << "stereo " << stereo;
    }
}

TEST(SonogramPicture, LevelsFollowBrightnessAndContrastInDecibels) {
    PictureOptions options;
    options.contrastDb = 60.0;
    SonogramPicture picture(options, 44100, 2048);
    EXPECT_EQ(picture.level(1.0), 0u);
    EXPECT_EQ(picture.level(1e6), 255u);                         // 60 dB fills the range
    EXPECT_EQ(picture.level(1e3), static_cast<uint32_t>(63.75)); // half the range, squared
    options.brightnessDb = 30.0;
    SonogramPicture brighter(options, 44100, 2048);
    EXPECT_EQ(brighter.level(1.0), static_cast<uint32_t>(63.75));
    EXPECT_EQ(brighter.level(1e3), 255u);
}

TEST(SonogramPicture, GreyMonoIsTheOriginalAndViridisRunsFromPurpleToYellow) {
    PictureOptions options;
    options.colours = ColourMap::Grey;
    SonogramPicture grey(options, 44100, 1024);
    EXPECT_FALSE(grey.plain());
    for (uint32_t level : {0u, 1u, 100u, 255u}) {
        EXPECT_EQ(grey.colour(level, 0, false), 0xFF000000u | level * 0x010101u);
    }
    options.colours = ColourMap::Viridis;
    SonogramPicture viridis(options, 44100, 1024);
    const uint32_t dark = viridis.colour(0, 0, false);
    const uint32_t light = viridis.colour(255, 0, false);
    EXPECT_GT(dark & 0xFF, (dark >> 8) & 0xFF);    // blue over green at the bottom
    EXPECT_GT((light >> 16) & 0xFF, light & 0xFF); // red over blue at the top
    EXPECT_GT((light >> 8) & 0xFF, 200u);
    // A pair: a centred sound keeps the map's colour, a louder side tints it.
    EXPECT_EQ(viridis.colour(200, 200, true), viridis.colour(200, 0, false));
    const uint32_t left = viridis.colour(200, 20, true);
    const uint32_t right = viridis.colour(20, 200, true);
    EXPECT_GT((left >> 8) & 0xFF, (right >> 8) & 0xFF);
    EXPECT_GT((right >> 16) & 0xFF, (left >> 16) & 0xFF);
}

TEST(FrequencyAxis, LinearPixelsAreBins) {
    FrequencyAxis axis(FrequencyScale::Linear, 44100, 2048);
    EXPECT_EQ(axis.width(), 1024u);
    for (uint32_t b : {0u, 1u, 46u, 1023u}) {
        EXPECT_DOUBLE_EQ(axis.xOfBin(b), b + 0.5);
        EXPECT_EQ(axis.firstBin(b), b);
        EXPECT_EQ(axis.lastBin(b), b);
    }
}

TEST(FrequencyAxis, LogAndMelPositionsFollowTheirFormulas) {
    const double rate = 44100;
    const uint32_t n = 2048;
    const double bin = rate / n;
    const double top = 1023 * bin;
    FrequencyAxis log(FrequencyScale::Log, rate, n);
    const double want = 0.5 + 1023 * std::log(1000.0 / bin) / std::log(top / bin);
    EXPECT_NEAR(log.xOfFrequency(1000.0), want, 1e-9);
    EXPECT_NEAR(log.frequencyOfX(want), 1000.0, 1e-6);
    EXPECT_NEAR(log.xOfBin(1), 0.5, 1e-12);
    FrequencyAxis mel(FrequencyScale::Mel, rate, n);
    auto m = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    EXPECT_NEAR(mel.xOfFrequency(1000.0), 0.5 + 1023 * m(1000.0) / m(top), 1e-9);
    EXPECT_NEAR(mel.binOfX(mel.xOfBin(300.25)), 300.25, 1e-6);
}

TEST(FrequencyAxis, ResampledPixelsTakeTheLargestPowerOfTheirBins) {
    for (FrequencyScale scale : {FrequencyScale::Log, FrequencyScale::Mel}) {
        FrequencyAxis axis(scale, 48000, 4096);
        const auto powers = randomPowers(2048, 7);
        std::vector<double> out(2048);
        axis.resample(powers.data(), out.data());
        uint32_t previous = 0;
        for (uint32_t x = 0; x < 2048; ++x) {
            ASSERT_LE(axis.firstBin(x), axis.lastBin(x));
            ASSERT_GE(axis.firstBin(x), previous);
            previous = axis.firstBin(x);
            double largest = 0;
            for (uint32_t b = axis.firstBin(x); b <= axis.lastBin(x); ++b) {
                largest = std::max(largest, powers[b]);
            }
            ASSERT_EQ(out[x], largest) << x;
        }
        // High bins crowd together, so the last pixels each draw from several.
        EXPECT_GT(axis.lastBin(2047) - axis.firstBin(2047), 0u);
    }
}
