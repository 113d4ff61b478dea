#include "tests/playback/PlaybackFixture.h"

#include "audio/TrackAudio.h"
#include "playback/WaveOut.h"
#include "project/TracksGroup.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace playbacktest {
namespace {

using testsupport::sineSamples;

std::vector<float> sine(size_t frames, int channels, int rate, double hz, double peak) {
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(peak * std::sin(2.0 * M_PI * hz * i / rate));
        for (int c = 0; c < channels; ++c) {
            out[i * channels + c] = v;
        }
    }
    return out;
}

double peakDb(const std::vector<float>& samples, size_t from = 0) {
    double peak = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        peak = std::max(peak, std::fabs(double(samples[i])));
    }
    return 20.0 * std::log10(peak);
}

double frequencyOf(const std::vector<float>& samples, int channels, int rate) {
    int crossings = 0;
    size_t first = 0;
    size_t last = 0;
    for (size_t i = channels; i < samples.size(); i += channels) {
        if (samples[i - channels] < 0 && samples[i] >= 0) {
            first = crossings == 0 ? i / channels : first;
            last = i / channels;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * double(rate) / double(last - first);
}

const double kPeak = std::pow(10.0, -20.6 / 20.0);

// A 32-bit float WAV plays as floats at its own level, never as integers made of float bits.
TEST_F(DeviceTest, AFloatTrackPlaysAsFloatAtItsLevel) {
    const std::vector<float> source = sine(10000, 2, 44100, 1000.0, kPeak);
    addFloatTrack(source, 2);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(sink->formats().size(), 1u);
    const WAVEFORMATEX f = sink->formats()[0];
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(f.wBitsPerSample, 32);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nBlockAlign, 8);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u * 8);
    const std::vector<char> bytes = sink->bytes();
    ASSERT_EQ(bytes.size(), source.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), source.data(), bytes.size()), 0);
    EXPECT_NEAR(peakDb(asFloats(bytes, f)), -20.6, 0.001);
}

struct FallbackCase {
    const char* name;
    bool floatTrack;
    std::function<bool(const WAVEFORMATEX&)> accepts;
    WORD tag;
    WORD bits;
    size_t queries; // formats asked about before one was taken
};

class FallbackTest : public DeviceTest, public ::testing::WithParamInterface<FallbackCase> {};

// The output takes the best format the device accepts: float, then 32-bit, then 16-bit integers
// for a mix that needs more than 16 bits; 16 bits first when every track is 16-bit. The level is
// the same in each.
TEST_P(FallbackTest, TheBestFormatTakenPlaysAtTheSameLevel) {
    const FallbackCase& c = GetParam();
    sink->setAcceptedFormats(c.accepts);
    if (c.floatTrack) {
        addFloatTrack(sine(6000, 2, 44100, 441.0, kPeak), 2);
    } else {
        const std::vector<int16_t> samples = sineSamples(6000, 2, 44100, 441.0, 3000.0);
        addTrack({samples, 0}, 2);
    }
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(sink->queries().size(), c.queries);
    ASSERT_EQ(sink->formats().size(), 1u);
    const WAVEFORMATEX f = sink->formats()[0];
    EXPECT_EQ(f.wFormatTag, c.tag);
    EXPECT_EQ(f.wBitsPerSample, c.bits);
    EXPECT_EQ(f.nBlockAlign, 2 * c.bits / 8);
    const std::vector<char> bytes = sink->bytes();
    ASSERT_EQ(bytes.size(), 6000u * f.nBlockAlign);
    const double expected = c.floatTrack ? -20.6 : 20.0 * std::log10(3000.0 / 32768.0);
    EXPECT_NEAR(peakDb(asFloats(bytes, f)), expected, 0.01);
}

bool isFloat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FallbackTest,
    ::testing::Values(
        FallbackCase{"FloatWhereTaken", true, nullptr, WAVE_FORMAT_IEEE_FLOAT, 32, 1},
        FallbackCase{"ThirtyTwoBitsWithoutFloat", true,
                     [](const WAVEFORMATEX& f) { return !isFloat(f); }, WAVE_FORMAT_PCM, 32, 2},
        FallbackCase{"SixteenBitsLast", true,
                     [](const WAVEFORMATEX& f) { return f.wBitsPerSample == 16; }, WAVE_FORMAT_PCM,
                     16, 3},
        FallbackCase{"SixteenBitTracksPlayInSixteenBits", false, nullptr, WAVE_FORMAT_PCM, 16, 1},
        FallbackCase{"SixteenBitTracksInFloatWithoutSixteenBits", false,
                     [](const WAVEFORMATEX& f) { return f.wBitsPerSample != 16; },
                     WAVE_FORMAT_IEEE_FLOAT, 32, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that takes none of the formats says so, instead of staying silent; nothing opens,
// and the device plays again once the output takes a format.
TEST_F(DeviceTest, AnOutputThatRefusesEveryFormatSaysSo) {
    sink->setAcceptedFormats([](const WAVEFORMATEX&) { return false; });
    addFloatTrack(sine(1000, 2, 44100, 441.0, 0.5), 2);
    try {
        play();
        ADD_FAILURE() << "play must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Cannot play: the sound output takes neither 32-bit float, 32-bit integer "
                     "nor 16-bit samples at 44100 Hz with 2 channels.");
    }
    EXPECT_EQ(sink->queries().size(), 3u);
    EXPECT_EQ(sink->opens(), 0);
    EXPECT_EQ(device().currentState(), AudioDevice::kIdle);
    sink->setAcceptedFormats(nullptr);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(sink->bytes().size(), 1000u * 8);
}

// A 6-channel WAV plays in stereo: L + 0.707 C + 0.707 Ls on the left, the same with R and Rs on
// the right, scaled back to full scale; the LFE is left out.
TEST_F(DeviceTest, ASixChannelTrackIsDownMixedToStereo) {
    const std::vector<int16_t> frame = {1000, 2000, 3000, 4000, 5000, 6000};
    std::vector<int16_t> samples;
    for (int i = 0; i < 3000; ++i) {
        samples.insert(samples.end(), frame.begin(), frame.end());
    }
    addTrack({samples, 0}, 6);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    const WAVEFORMATEX f = sink->formats().at(0);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.wBitsPerSample, 16); // every track is 16-bit
    const std::vector<int16_t> got = asSamples(sink->bytes());
    ASSERT_EQ(got.size(), 3000u * 2);
    const double side = std::sqrt(0.5);
    const double norm = 1.0 / (1.0 + 2.0 * side);
    const double left = (1000 + side * 3000 + side * 5000) * norm;
    const double right = (2000 + side * 3000 + side * 6000) * norm;
    for (size_t i : {size_t(0), size_t(1500), size_t(2999)}) {
        EXPECT_NEAR(got[2 * i], left, 1.0) << i;
        EXPECT_NEAR(got[2 * i + 1], right, 1.0) << i;
    }
}

// A 22050 Hz track in a 44100 Hz project is resampled, not skipped: twice as long, the tone at
// its frequency, and seamless from one buffer to the next.
TEST_F(DeviceTest, ATrackOfHalfTheRateIsResampled) {
    addTrack({constantSamples(100, 2, 0), 0}, 2); // the project: 44100 Hz, 16-bit stereo
    const std::vector<int16_t> tone = sineSamples(22050, 2, 22050, 1000.0, 10000.0);
    addTrack({tone, 0}, 2, 22050);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    const WAVEFORMATEX f = sink->formats().at(0);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    const std::vector<float> got = asFloats(sink->bytes(), f);
    const double frames = double(got.size()) / 2;
    EXPECT_NEAR(frames, 44100.0, 32768.0 / 4); // within one chunk
    EXPECT_NEAR(frequencyOf(got, 2, 44100), 1000.0, 0.5);
    EXPECT_NEAR(peakDb(got, 2000), 20.0 * std::log10(10000.0 / 32768.0), 0.1);
    double step = 0;
    for (size_t i = 2000; i + 2000 < got.size(); i += 2) {
        step = std::max(step, std::fabs(double(got[i]) - got[i - 2]));
    }
    // A 1 kHz sine moves at most peak * 2 pi * 1000 / 44100 per frame.
    EXPECT_LT(step, 1.05 * (10000.0 / 32768.0) * 2 * M_PI * 1000 / 44100);
}

// A 16-bit and a float track mix in float: their sum, for as long as the longer lasts.
TEST_F(DeviceTest, ASixteenBitAndAFloatTrackMixInFloat) {
    addTrack({constantSamples(3000, 2, 8192), 0}, 2);      // 0.25
    addFloatTrack(std::vector<float>(5000 * 2, -0.5f), 2); // -0.5, longer
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    const WAVEFORMATEX f = sink->formats().at(0);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    const std::vector<float> got = asFloats(sink->bytes(), f);
    ASSERT_EQ(got.size(), 5000u * 2);
    EXPECT_FLOAT_EQ(got[0], -0.25f);
    EXPECT_FLOAT_EQ(got[2 * 2999 + 1], -0.25f);
    EXPECT_FLOAT_EQ(got[2 * 3000], -0.5f);
    EXPECT_FLOAT_EQ(got.back(), -0.5f);
}

struct WidthCase {
    const char* name;
    int format; // libsndfile's
    double tolerance;
};

class WidthTest : public DeviceTest, public ::testing::WithParamInterface<WidthCase> {};

// Tracks of every width play at their level, through the float output.
TEST_P(WidthTest, ASinePlaysAtItsLevel) {
    const WidthCase& c = GetParam();
    addFloatTrack(sine(8000, 2, 44100, 441.0, kPeak), 2, 44100, c.format);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    const WAVEFORMATEX f = sink->formats().at(0);
    const std::vector<float> got = asFloats(sink->bytes(), f);
    ASSERT_EQ(got.size(), 8000u * 2);
    EXPECT_NEAR(peakDb(got), -20.6, c.tolerance);
    EXPECT_NEAR(frequencyOf(got, 2, 44100), 441.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WidthTest,
    ::testing::Values(WidthCase{"Float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.001},
                      WidthCase{"Pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 0.001},
                      WidthCase{"Pcm24Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.001},
                      WidthCase{"Pcm8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 0.4}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace playbacktest
