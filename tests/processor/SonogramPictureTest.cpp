/*
 * Checks the sonogram's path from powers to pixels against arithmetic written out separately in
 * the tests. FrequencyAxis says which bins a pixel covers and takes the largest of their powers,
 * level turns a power into 0 to 255, and colour turns one or two levels into a pixel.
 * SonogramPicture::row does all of that in one call, so the row tests rebuild its result from the
 * single steps or from spectrumPixelReference. Powers come from fixed seeds, and each test builds
 * its own pictures, so the order of the tests does not matter.
 */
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
    // Exponents of e, so the powers run from about 0.14 to 1e13. The default level ln(P)² / 3
    // reaches 255 at an exponent of about 27.7, so some powers are dark, some clamp, and the rest
    // spread over the levels between.
    std::uniform_real_distribution<double> exponent(-2.0, 30.0);
    std::vector<double> powers(count);
    for (double& power : powers) {
        power = std::exp(exponent(random));
    }
    // Exactly 1 has a logarithm of 0 and is the edge between dark and lit at the default levels.
    // It needs count to be at least 1.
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
        // The second channel is handed over in mono too, where it must leave no trace in the
        // pixels. A window of 2048 gives 1024 of them, half its size.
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
    // Brightness is added to the decibels before the division by the contrast. Power 1 becomes 0 +
    // 30 = 30 dB, half of 60, and power 1e3 becomes 30 + 30 = 60 dB, which is full.
    options.brightnessDb = 30.0;
    SonogramPicture brighter(options, 44100, 2048);
    EXPECT_EQ(brighter.level(1.0), static_cast<uint32_t>(63.75));
    EXPECT_EQ(brighter.level(1e3), 255u);
}

TEST(SonogramPicture, GreyMonoIsTheOriginalAndViridisRunsFromPurpleToYellow) {
    PictureOptions options;
    options.colours = ColourMap::Grey;
    SonogramPicture grey(options, 44100, 1024);
    // plain() takes no channel count, so grey does not pass it, although its mono picture matches
    // the default one. plainFor(false) is the question that grey answers with true.
    EXPECT_FALSE(grey.plain());
    for (uint32_t level : {0u, 1u, 100u, 255u}) {
        // The multiplication copies the level into red, green and blue under an opaque alpha:
        // level 100 is 0x64 and gives 0xFF646464.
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
    // The same two levels with the sides swapped. The left side pulls towards green and the right
    // towards red, as in the default channel colours.
    const uint32_t left = viridis.colour(200, 20, true);
    const uint32_t right = viridis.colour(20, 200, true);
    EXPECT_GT((left >> 8) & 0xFF, (right >> 8) & 0xFF);
    EXPECT_GT((right >> 16) & 0xFF, (left >> 16) & 0xFF);
}

TEST(FrequencyAxis, LinearPixelsAreBins) {
    FrequencyAxis axis(FrequencyScale::Linear, 44100, 2048);
    EXPECT_EQ(axis.width(), 1024u);
    for (uint32_t b : {0u, 1u, 46u, 1023u}) {
        // Positions are pixel centres: bin b fills the stretch from b to b + 1, so its centre is
        // at b + 0.5. firstBin and lastBin are both inclusive, hence equal for a single bin.
        EXPECT_DOUBLE_EQ(axis.xOfBin(b), b + 0.5);
        EXPECT_EQ(axis.firstBin(b), b);
        EXPECT_EQ(axis.lastBin(b), b);
    }
}

TEST(FrequencyAxis, LogAndMelPositionsFollowTheirFormulas) {
    const double rate = 44100;
    const uint32_t n = 2048;
    const double bin = rate / n;
    // The axis ends at the last bin, 1023, about 22028 Hz, and not at half the rate, 22050 Hz.
    const double top = 1023 * bin;
    FrequencyAxis log(FrequencyScale::Log, rate, n);
    // The log axis starts at bin 1, since bin 0 has no logarithm. Bin 1 lies at 0.5 and bin 1023
    // at 1023.5; 1000 Hz is bin 46.44, so it lands at 0.5 + 1023 · 3.838 / 6.930, about 567.
    const double want = 0.5 + 1023 * std::log(1000.0 / bin) / std::log(top / bin);
    EXPECT_NEAR(log.xOfFrequency(1000.0), want, 1e-9);
    EXPECT_NEAR(log.frequencyOfX(want), 1000.0, 1e-6);
    EXPECT_NEAR(log.xOfBin(1), 0.5, 1e-12);
    FrequencyAxis mel(FrequencyScale::Mel, rate, n);
    auto m = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    // Mel is 0 at 0 Hz, so this axis can start at bin 0 and needs no lower bound in the formula.
    // 1000 Hz is about 1000 mel of 3922 at the top, which puts it near pixel 261.
    EXPECT_NEAR(mel.xOfFrequency(1000.0), 0.5 + 1023 * m(1000.0) / m(top), 1e-9);
    EXPECT_NEAR(mel.binOfX(mel.xOfBin(300.25)), 300.25, 1e-6);
}

TEST(FrequencyAxis, ResampledPixelsTakeTheLargestPowerOfTheirBins) {
    for (FrequencyScale scale : {FrequencyScale::Log, FrequencyScale::Mel}) {
        FrequencyAxis axis(scale, 48000, 4096);
        const auto powers = randomPowers(2048, 7);
        std::vector<double> out(2048);
        axis.resample(powers.data(), out.data());
        // First bins may repeat from one pixel to the next, as low bins are stretched over several
        // pixels, but they must not run backwards.
        uint32_t previous = 0;
        for (uint32_t x = 0; x < 2048; ++x) {
            ASSERT_LE(axis.firstBin(x), axis.lastBin(x));
            ASSERT_GE(axis.firstBin(x), previous);
            previous = axis.firstBin(x);
            double largest = 0;
            for (uint32_t b = axis.firstBin(x); b <= axis.lastBin(x); ++b) {
                largest = std::max(largest, powers[b]);
            }
            // Exact equality is right here because the result is one of the input powers, picked
            // and not averaged. Starting from 0 is enough since the powers are all positive.
            ASSERT_EQ(out[x], largest) << x;
        }
        // High bins crowd together, so the last pixels each draw from several.
        EXPECT_GT(axis.lastBin(2047) - axis.firstBin(2047), 0u);
    }
}

namespace {

// The level worked out apart from the class: 255 · ((10 · log10 P + brightness) / contrast)²,
// truncated and clamped; the original ln(P)² / 3 in single precision for the default levels.
uint32_t formulaLevel(const PictureOptions& options, double power) {
    if (options.brightnessDb == 0.0 && options.contrastDb == PictureOptions::defaultContrastDb) {
        // Written as a negated comparison so that NaN is dark too. Powers below 1 must stop here:
        // the square would lose the sign of their logarithm, and 1e-12 with ln = -27.6 would come
        // out at about 254.
        if (!(power > 1.0)) {
            return 0;
        }
        float value = static_cast<float>(std::log(power));
        value = value * value / 3.0f;
        return static_cast<uint32_t>(std::min(value, 255.0f));
    }
    if (!(power > 0.0)) {
        return 0;
    }
    const double db = 10.0 * std::log10(power) + options.brightnessDb;
    // Negative decibels stop before the square for the same reason. With brightness -35.5, power 1
    // is at -35.5 dB and stays dark.
    if (!(db > 0.0)) {
        return 0;
    }
    const double v = db / options.contrastDb;
    // The minimum comes before the cast, because converting infinity or a number too large for the
    // integer is undefined. Power 1e3 at contrast 60 gives v = 0.5 and 63.75, truncated to 63.
    return static_cast<uint32_t>(std::min(255.0 * v * v, 255.0));
}

} // namespace

TEST(SonogramPicture, EveryLevelIsTheFormulas) {
    const struct {
        double brightness;
        double contrast;
    } cases[] = {{0.0, PictureOptions::defaultContrastDb},
                 {20.0, PictureOptions::defaultContrastDb},
                 {-35.5, 60.0},
                 {0.0, 10.0},
                 {120.0, 240.0},
                 {-120.0, 10.0}};
    std::mt19937 random(11);
    // Powers from about -174 to 391 dB, wide enough for the whole ramp of every case: brightness
    // -120 with contrast 10 climbs only between 120 and 130 dB. The largest, near 1e39, no longer
    // fit a float.
    std::uniform_real_distribution<double> exponent(-40.0, 90.0);
    for (const auto& c : cases) {
        PictureOptions options;
        options.brightnessDb = c.brightness;
        options.contrastDb = c.contrast;
        const SonogramPicture picture(options, 44100, 2048);
        SCOPED_TRACE(c.brightness);
        for (int i = 0; i < 200000; ++i) {
            const double power = std::exp(exponent(random));
            ASSERT_EQ(picture.level(power), formulaLevel(options, power)) << power;
        }
        // Where the levels start: the formula's boundaries, within one step of the power.
        for (double power : {1e3, 1e6, 1e-3, 1.0}) {
            for (double p : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)}) {
                EXPECT_EQ(picture.level(p), formulaLevel(options, p)) << p;
            }
        }
        // Fixed answers, apart from formulaLevel, for powers that have no usable logarithm.
        // Infinity stays infinite after any brightness is added, so it is full in each case.
        EXPECT_EQ(picture.level(0.0), 0u);
        EXPECT_EQ(picture.level(-5.0), 0u);
        EXPECT_EQ(picture.level(std::nan("")), 0u);
        EXPECT_EQ(picture.level(INFINITY), 255u);
    }
}

TEST(SonogramPicture, BrightnessRaisesEveryLevelByItsGain) {
    // +20 dB is a hundredfold power: the brighter picture of P is the plain picture of 100 P.
    PictureOptions plainLevels;
    plainLevels.contrastDb = 80.0;
    PictureOptions brighter = plainLevels;
    brighter.brightnessDb = 20.0;
    const SonogramPicture a(plainLevels, 44100, 1024);
    const SonogramPicture b(brighter, 44100, 1024);
    for (double power : {2.0, 50.0, 1e3, 12345.0, 1e5}) {
        const double db = 10.0 * std::log10(power) + 20.0;
        // 6400 is the contrast of 80 squared. Power 50 is 17 dB, 37 with the brightness, and gives
        // level 54 against 11 without it. The largest power reaches 70 of 80 dB, below the clamp,
        // so the brighter level can be strictly greater.
        EXPECT_EQ(b.level(power), static_cast<uint32_t>(std::min(255.0, 255.0 * db * db / 6400.0)));
        // Adding 20 dB and multiplying by 100 round differently and may fall on either side of a
        // whole level, hence the tolerance of one.
        EXPECT_NEAR(double(b.level(power)), double(a.level(power * 100.0)), 1.0);
        EXPECT_GT(b.level(power), a.level(power));
    }
}

TEST(SonogramPicture, RowsAreTheColoursOfTheLevelsOfTheResampledPowers) {
    const struct {
        PictureOptions options;
        bool stereo;
    } cases[] = {
        {{0.0, PictureOptions::defaultContrastDb, ColourMap::Viridis, FrequencyScale::Log}, false},
        {{0.0, PictureOptions::defaultContrastDb, ColourMap::Viridis, FrequencyScale::Mel}, true},
        {{0.0, PictureOptions::defaultContrastDb, ColourMap::Channels, FrequencyScale::Log}, true},
        {{15.0, 70.0, ColourMap::Grey, FrequencyScale::Linear}, true},
        {{-10.0, 150.0, ColourMap::Channels, FrequencyScale::Mel}, false},
        {{5.0, 100.0, ColourMap::Viridis, FrequencyScale::Log}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(colourMapName(c.options.colours)) + " " +
                     frequencyScaleName(c.options.scale) + " stereo " + std::to_string(c.stereo));
        SonogramPicture picture(c.options, 48000, 4096);
        auto p0 = randomPowers(2048, 3);
        auto p1 = randomPowers(2048, 4);
        std::vector<double> r0(2048), r1(2048);
        picture.axis().resample(p0.data(), r0.data());
        picture.axis().resample(p1.data(), r1.data());
        std::vector<uint32_t> got(2048);
        picture.row(p0.data(), p1.data(), c.stereo, got.data());
        // The default levels come from the vectorised mapping, which may be one off in rare
        // pixels; every other level is exact.
        uint32_t offByOne = 0;
        // Among these cases brightness 0 comes only with the default contrast, so it alone marks
        // the default levels. A new case with brightness 0 and another contrast would need the
        // contrast tested here as well.
        const bool original = c.options.brightnessDb == 0.0;
        for (uint32_t x = 0; x < 2048; ++x) {
            if (original && c.options.colours == ColourMap::Channels) {
                // The original colours, blue from the unrounded levels.
                const uint32_t want = spectrumPixelReference(r0[x], r1[x], c.stereo);
                int worst = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    worst = std::max(worst, std::abs(int((got[x] >> shift) & 0xFF) -
                                                     int((want >> shift) & 0xFF)));
                }
                ASSERT_LE(worst, 1) << x;
                // The assertion above leaves worst at 0 or 1, so the sum counts pixels.
                offByOne += worst;
                continue;
            }
            const uint32_t left = picture.level(r0[x]);
            const uint32_t right = c.stereo ? picture.level(r1[x]) : 0;
            const uint32_t want = picture.colour(left, right, c.stereo);
            if (got[x] == want) {
                continue;
            }
            // One step in a level can move a colour map's channels by more than one, so channel
            // differences say little here. The pixel must instead be the exact colour of levels at
            // most one step away, clamped to 0 ... 255 at the ends.
            bool near = false;
            for (int dl = -1; dl <= 1 && !near; ++dl) {
                for (int dr = -1; dr <= 1 && !near; ++dr) {
                    near = picture.colour(std::clamp<int>(int(left) + dl, 0, 255),
                                          std::clamp<int>(int(right) + dr, 0, 255),
                                          c.stereo) == got[x];
                }
            }
            ASSERT_TRUE(near) << x;
            ++offByOne;
        }
        EXPECT_LE(offByOne, 2u);
        // Broken powers: a NaN is dark, an infinity full, whatever the mapping.
        p0[5] = std::nan("");
        // The last pixel draws from the last bin, so the infinity must survive resampling as the
        // largest power there; the check after the loop relies on it.
        p0[2047] = INFINITY;
        picture.row(p0.data(), p1.data(), c.stereo, got.data());
        picture.axis().resample(p0.data(), r0.data());
        for (uint32_t x = 0; x < 2048; ++x) {
            // p1 has not changed, so r1 still holds. The whole row must now match exactly, without
            // the one-step allowance, and for the channel colours too.
            const uint32_t want =
                picture.colour(picture.level(r0[x]), c.stereo ? picture.level(r1[x]) : 0, c.stereo);
            ASSERT_EQ(got[x], want) << x;
        }
        EXPECT_EQ(picture.level(r0[2047]), 255u);
    }
}

TEST(SonogramPicture, GreyMonoOfTheOriginalLevelsIsTheOriginalPicture) {
    PictureOptions grey;
    grey.colours = ColourMap::Grey;
    SonogramPicture picture(grey, 44100, 2048);
    EXPECT_TRUE(picture.plainFor(false));
    EXPECT_FALSE(picture.plainFor(true));
    const auto p0 = randomPowers(1024, 9);
    std::vector<uint32_t> got(1024), want(1024);
    // A mono row has to do without a second channel: the pointer is null. The expected pixels come
    // from spectrumPixels and not from the reference, so the comparison can be exact.
    picture.row(p0.data(), nullptr, false, got.data());
    spectrumPixels(p0.data(), nullptr, 1024, false, want.data());
    EXPECT_EQ(got, want);
    // Another frequency scale rules out the default picture even in mono, while the default
    // options keep it in stereo.
    grey.scale = FrequencyScale::Log;
    EXPECT_FALSE(SonogramPicture(grey, 44100, 2048).plainFor(false));
    EXPECT_TRUE(SonogramPicture(PictureOptions{}, 44100, 2048).plainFor(true));
}
