#include "processor/TaskData.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "project/TracksGroup.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using processortest::GatedClient;

namespace {

std::vector<int16_t> constant(size_t frames, int channels, int16_t value) {
    return std::vector<int16_t>(frames * channels, value);
}

// A sine of the given peak (full scale 1) on every channel.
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

double dB(double level) {
    return 20.0 * std::log10(level);
}

// Peak of the samples in a range (full scale 1).
double peakOf(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX) {
    double peak = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) {
        peak = std::max(peak, std::fabs(double(samples[i])));
    }
    return peak;
}

// Frequency of one channel from its upward zero crossings.
double frequencyOf(const std::vector<float>& samples, int channels, int rate) {
    int crossings = 0;
    size_t first = 0;
    size_t last = 0;
    for (size_t i = channels; i < samples.size(); i += channels) {
        if (samples[i - channels] < 0 && samples[i] >= 0) {
            if (crossings == 0) {
                first = i / channels;
            }
            last = i / channels;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * double(rate) / double(last - first);
}

AudioParams outputFormat(uint32_t bits, bool isFloat, uint32_t channels, uint32_t rate) {
    AudioParams p;
    p.bits = bits;
    p.isFloat = isFloat;
    p.isSigned = !isFloat;
    p.channels = channels;
    p.rate = rate;
    return p;
}

class TaskDataTest : public ::testing::Test {
protected:
    std::shared_ptr<TrackAudio> addTrack(const std::vector<int16_t>& samples, int channels,
                                         int rate = 44100) {
        const std::string path = dir.file("mix" + std::to_string(count++) + ".wav");
        EXPECT_TRUE(testsupport::writeSoundFile(path, samples, channels, rate));
        return group->openTrackAudio(path);
    }

    // A track over a file written from floats (libsndfile converts them to the file's format).
    std::shared_ptr<TrackAudio> addFloatTrack(const std::vector<float>& samples, int channels,
                                              int rate = 44100,
                                              int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
        const std::string path = dir.file("mix" + std::to_string(count++) + ".wav");
        SF_INFO info = {};
        info.channels = channels;
        info.samplerate = rate;
        info.format = format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (file == nullptr) {
            return nullptr;
        }
        // Values beyond full scale stay as they are in float files.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        const auto frames = static_cast<sf_count_t>(samples.size() / channels);
        EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
        sf_close(file);
        return group->openTrackAudio(path);
    }

    // One data request in the given output format (unset: the task's own choice); the output
    // is read back as floats of full scale 1.
    uint64_t mixAs(const AudioParams& format, uint64_t position, uint64_t frames, uint64_t id = 1) {
        // Unset, the task picks what the device would ask for.
        const AudioParams read = format.bits != 0 ? format : Processor::preferredMixFormat(*group);
        const uint32_t channels = read.channels;
        bytes.assign(frames * read.frameSize(), 0);
        Processor::RequestData request;
        request.client = &client;
        request.id = id;
        request.kind = 3;
        request.output = bytes.data();
        request.outputBytes = bytes.size();
        request.format = format;
        request.group = group;
        request.position = position;
        request.frames = frames;
        task.copyFrom(request);
        task.run();
        samples.assign(task.framesOut * channels, 0.0f);
        SampleFormat::toFloat(bytes.data(), read, samples.size(), 1.0f, samples.data());
        return task.framesOut;
    }

    // A whole playback of the project, request after request of block frames, from position 0.
    std::vector<float> playAll(const AudioParams& format, uint64_t block, uint64_t id = 1) {
        std::vector<float> all;
        uint64_t position = 0;
        for (;;) {
            const uint64_t got = mixAs(format, position, block, id);
            if (got == 0) {
                return all;
            }
            all.insert(all.end(), samples.begin(), samples.end());
            position += got;
        }
    }

    // Runs one data request into output (filled with a marker first) and returns framesOut.
    uint64_t mix(uint64_t position, uint64_t frames) {
        output.assign(frames * 2, 1234);
        Processor::RequestData request;
        request.client = &client;
        request.id = 1;
        request.kind = 3;
        request.output = output.data();
        request.group = group;
        request.position = position;
        request.frames = frames;
        task.copyFrom(request);
        task.run();
        EXPECT_FALSE(task.isArmed());
        return task.framesOut;
    }

    testsupport::TempDir dir;
    int count = 0;
    std::shared_ptr<TracksGroup> group = std::make_shared<TracksGroup>();
    GatedClient client;
    Processor::TaskData task;
    std::vector<int16_t> output;
    std::vector<uint8_t> bytes;
    std::vector<float> samples;
};

} // namespace

TEST_F(TaskDataTest, SumsClampToSymmetricFullScale) {
    addTrack({30000, -30000, 100, -5, 32767, -32768}, 2);
    addTrack({10000, -10000, 200, 5, 32767, -32768}, 2);
    EXPECT_EQ(mix(0, 3), 3u);
    const std::vector<int16_t> expected = {32767, -32767, 300, 0, 32767, -32767};
    EXPECT_EQ(output, expected);
    EXPECT_GE(task.mixBuffer.size(), 3u * 4);
}

TEST_F(TaskDataTest, FramesOutIsTheLongestDeliveryFromEachCursor) {
    auto a = addTrack(constant(1000, 2, 1), 2);
    auto b = addTrack(constant(600, 2, 10), 2);
    EXPECT_EQ(mix(0, 800), 800u);
    EXPECT_EQ(output[0], 11);
    EXPECT_EQ(output[2 * 599 + 1], 11);
    EXPECT_EQ(output[2 * 600], 1);     // only the first track reaches here
    EXPECT_EQ(output[2 * 799 + 1], 1); // ... and here

    EXPECT_EQ(mix(500, 800), 500u);
    EXPECT_EQ(output[2 * 99], 11);
    EXPECT_EQ(output[2 * 100], 1);
    EXPECT_EQ(output[2 * 500], 1234); // beyond what was delivered the buffer is untouched

    a->cursor = 1000; // the first track has ended; the second fills the output itself
    b->cursor = 100;
    EXPECT_EQ(mix(0, 800), 500u);
    EXPECT_EQ(output[0], 10);
    EXPECT_EQ(output[2 * 499 + 1], 10);
    EXPECT_EQ(output[2 * 500], 1234);

    b->cursor = 600;
    EXPECT_EQ(mix(0, 800), 0u);
}

// A track of another rate or channel count plays too: the mono track on both sides, the 48 kHz
// one resampled (a constant stays constant once the filter has settled).
TEST_F(TaskDataTest, TracksOfAnotherRateOrChannelCountJoinTheMix) {
    addTrack(constant(100, 2, 7), 2);
    addTrack(constant(4800, 2, 100), 2, 48000);
    addTrack(constant(100, 1, 1000), 1);
    EXPECT_EQ(mix(0, 8000), 4410u); // the resampled track is the longest
    for (int f : {20, 50, 99}) {
        EXPECT_NEAR(output[2 * f], 1107, 1) << f;
        EXPECT_NEAR(output[2 * f + 1], 1107, 1) << f;
    }
    // Beyond the first track the others add to what the output held (the device clears it).
    for (int f : {100, 1000, 4000}) {
        EXPECT_NEAR(output[2 * f], 1234 + 100, 1) << f;
    }
    EXPECT_EQ(output[2 * 4410], 1234);
}

TEST_F(TaskDataTest, NoAudioTrackGivesNoFrames) {
    addTrack(constant(100, 2, 7), 2);
    ASSERT_EQ(mix(0, 50), 50u);
    auto empty = std::make_shared<TracksGroup>();
    group = empty;
    EXPECT_EQ(mix(0, 50), 0u);
    EXPECT_EQ(output[0], 1234);
    EXPECT_EQ(client.done().size(), 2u);
}

TEST(MixInto, OnlySixteenBitSignedLittleEndian) {
    AudioParams params;
    params.bits = 16;
    params.isSigned = true;
    params.channels = 2;
    params.rate = 44100;
    std::vector<int16_t> destination = {1, 2, 32000, -32000};
    const std::vector<int16_t> source = {10, 20, 1000, -1000};
    Processor::mixInto(destination.data(), source.data(), 1, params);
    EXPECT_EQ(destination, (std::vector<int16_t>{11, 22, 32000, -32000}));
    Processor::mixInto(destination.data(), source.data(), 2, params);
    EXPECT_EQ(destination, (std::vector<int16_t>{21, 42, 32767, -32767}));

    for (auto change :
         {+[](AudioParams& p) { p.bits = 8; }, +[](AudioParams& p) { p.bigendian = true; },
          +[](AudioParams& p) { p.isFloat = true; }, +[](AudioParams& p) { p.isSigned = false; }}) {
        AudioParams other = params;
        change(other);
        std::vector<int16_t> untouched = {1, 2, 3, 4};
        Processor::mixInto(untouched.data(), source.data(), 2, other);
        EXPECT_EQ(untouched, (std::vector<int16_t>{1, 2, 3, 4}));
    }
}

// The output holds no more than outputBytes: a project whose format changed after the request
// was sized (its tracks replaced by ones with more channels) must not write past it.
TEST_F(TaskDataTest, NeverWritesPastTheOutputsBytes) {
    addTrack(constant(1000, 2, 5), 2);
    addTrack(constant(1000, 2, 6), 2);
    std::vector<int16_t> buffer(1000 * 2, 1234);
    Processor::RequestData request;
    request.client = &client;
    request.id = 1;
    request.kind = 3;
    request.output = buffer.data();
    request.outputBytes = 400 * 2; // room for 200 stereo frames, though 1000 are asked for
    request.group = group;
    request.frames = 1000;
    task.copyFrom(request);
    task.run();
    EXPECT_EQ(task.framesOut, 200u);
    EXPECT_EQ(buffer[0], 11);
    EXPECT_EQ(buffer[399], 11);
    EXPECT_EQ(buffer[400], 1234);
    EXPECT_EQ(buffer.back(), 1234);
}

// A float track mixes in floating point and comes out at its own level, whatever the output's
// sample format: not as integers read from float bits.
TEST_F(TaskDataTest, AFloatTrackKeepsItsLevelInEveryOutputFormat) {
    const double peak = std::pow(10.0, -20.6 / 20.0);
    addFloatTrack(sine(8820, 2, 44100, 1000.0, peak), 2);
    struct Case {
        const char* name;
        AudioParams format;
        double tolerance; // dB
    };
    for (const Case& c : {Case{"chosen by the task", AudioParams{}, 0.001},
                          Case{"float", outputFormat(32, true, 2, 44100), 0.001},
                          Case{"32-bit", outputFormat(32, false, 2, 44100), 0.001},
                          Case{"16-bit", outputFormat(16, false, 2, 44100), 0.01}}) {
        ASSERT_EQ(mixAs(c.format, 0, 8820), 8820u) << c.name;
        EXPECT_NEAR(dB(peakOf(samples)), -20.6, c.tolerance) << c.name;
        EXPECT_NEAR(frequencyOf(samples, 2, 44100), 1000.0, 1.0) << c.name;
    }
    // Left to itself the task writes 32-bit floats: the very samples of the file.
    mixAs(AudioParams{}, 0, 8820);
    const std::vector<float> expected = sine(8820, 2, 44100, 1000.0, peak);
    float first[4];
    std::memcpy(first, bytes.data(), sizeof first);
    EXPECT_EQ(first[2], expected[2]);
    EXPECT_EQ(first[3], expected[3]);
}

// A 16-bit and a float track: the mix is their sum, in float.
TEST_F(TaskDataTest, SixteenBitAndFloatTracksAddUp) {
    addTrack(constant(1000, 2, 8192), 2);                // 0.25
    addFloatTrack(std::vector<float>(600 * 2, 0.5f), 2); // 0.5, shorter
    ASSERT_EQ(mixAs(AudioParams{}, 0, 1000), 1000u);
    EXPECT_FLOAT_EQ(samples[0], 0.75f);
    EXPECT_FLOAT_EQ(samples[2 * 599 + 1], 0.75f);
    EXPECT_FLOAT_EQ(samples[2 * 600], 0.25f);
    // The same tracks into a 16-bit output: 8192 + 16384.
    ASSERT_EQ(mixAs(outputFormat(16, false, 2, 44100), 0, 1000), 1000u);
    int16_t sample;
    std::memcpy(&sample, bytes.data(), 2);
    EXPECT_EQ(sample, 8192 + 16384);
}

// Nothing beyond full scale reaches the output, and a NaN in a float file becomes silence.
TEST_F(TaskDataTest, FloatMixesAreClippedToFullScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    addFloatTrack({1.5f, -2.0f, 0.75f, -0.75f, nan, inf, 0.25f, -inf}, 2);
    addFloatTrack({0.0f, 0.0f, 0.5f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f}, 2);
    ASSERT_EQ(mixAs(AudioParams{}, 0, 4), 4u);
    EXPECT_EQ(samples, (std::vector<float>{1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 1.0f, 0.25f, -1.0f}));
    ASSERT_EQ(mixAs(outputFormat(32, false, 2, 44100), 0, 4), 4u);
    int32_t top;
    int32_t bottom;
    std::memcpy(&top, bytes.data(), 4);
    std::memcpy(&bottom, bytes.data() + 4, 4);
    EXPECT_EQ(top, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(bottom, std::numeric_limits<int32_t>::min());
}

struct ChannelCase {
    const char* name;
    int projectChannels; // of the project's first track, silent
    int trackChannels;
    std::vector<float> frame;    // one frame of the track
    std::vector<float> expected; // the frame at the output
};

class TaskDataChannels : public TaskDataTest, public ::testing::WithParamInterface<ChannelCase> {};

// Channels fold to the output's 1 or 2: mono to both sides, stereo averaged into mono, 5.1
// folded down, other counts averaged per side (odd channels left, even right).
TEST_P(TaskDataChannels, FoldToTheOutputsChannels) {
    const ChannelCase& c = GetParam();
    if (c.projectChannels != c.trackChannels) {
        addFloatTrack(std::vector<float>(10 * c.projectChannels, 0.0f), c.projectChannels);
    }
    std::vector<float> track;
    for (int i = 0; i < 10; ++i) {
        track.insert(track.end(), c.frame.begin(), c.frame.end());
    }
    addFloatTrack(track, c.trackChannels);
    const auto outChannels = static_cast<uint32_t>(c.expected.size());
    ASSERT_EQ(mixAs(outputFormat(32, true, outChannels, 44100), 0, 10), 10u);
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_NEAR(samples[9 * outChannels + i], c.expected[i], 1e-6) << i;
    }
    // Left to itself the task picks the same channel count.
    EXPECT_EQ(Processor::preferredMixFormat(*group).channels, outChannels);
}

const float kSide = 0.70710678f;
const float kNorm = 1.0f / (1.0f + 2.0f * kSide);

INSTANTIATE_TEST_SUITE_P(
    Layouts, TaskDataChannels,
    ::testing::Values(
        ChannelCase{"MonoToStereo", 2, 1, {0.5f}, {0.5f, 0.5f}},
        ChannelCase{"StereoToMono", 1, 2, {0.5f, -0.25f}, {0.125f}},
        ChannelCase{"FiveOneFoldDown",
                    6,
                    6,
                    {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f},
                    {(0.1f + kSide * 0.3f + kSide * 0.5f) * kNorm,
                     (0.2f + kSide * 0.3f + kSide * 0.6f) * kNorm}},
        ChannelCase{"FiveOneAtFullScaleStaysInRange",
                    2,
                    6,
                    {1.0f, -1.0f, 1.0f, 1.0f, 1.0f, -1.0f},
                    {1.0f, (-1.0f + kSide - kSide) * kNorm}},
        ChannelCase{"FourChannelsAveragedPerSide", 4, 4, {0.1f, 0.2f, 0.3f, 0.6f}, {0.2f, 0.4f}},
        ChannelCase{"ThreeChannels", 3, 3, {0.3f, 0.2f, 0.1f}, {0.2f, 0.2f}},
        ChannelCase{"EightChannelsIntoMono",
                    1,
                    8,
                    {0.8f, 0.8f, 0.8f, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.4f}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 22050 Hz track in a 44100 Hz project, mixed block after block as a playback does: twice as
// long, the tone at its frequency, and no step where one block meets the next.
TEST_F(TaskDataTest, ATrackOfAnotherRateIsResampledSeamlessly) {
    addTrack(constant(10, 1, 0), 1); // the project: 44100 Hz mono, 16-bit
    addFloatTrack(sine(22050, 1, 22050, 1000.0, 0.5), 1, 22050);
    for (uint32_t bits : {16u, 32u}) {
        const AudioParams format = outputFormat(bits, bits == 32, 1, 44100);
        const std::vector<float> all = playAll(format, 4096, bits);
        EXPECT_NEAR(double(all.size()), 44100.0, 4096.0) << bits;
        EXPECT_NEAR(frequencyOf(all, 1, 44100), 1000.0, 0.5) << bits;
        EXPECT_NEAR(peakOf(all, 1000, 43000), 0.5, 0.01) << bits;
        // A 1 kHz sine of peak 0.5 moves at most 0.5 * 2 pi * 1000 / 44100 = 0.071 per frame.
        double step = 0;
        for (size_t i = 1000; i + 1000 < all.size(); ++i) {
            step = std::max(step, std::fabs(double(all[i]) - all[i - 1]));
        }
        EXPECT_LT(step, 0.075) << bits;
    }
}

// The resampler starts afresh for a new playback and after a jump: the same stretch comes out
// the same, whatever was mixed before.
TEST_F(TaskDataTest, ANewPlaybackOrAJumpStartsTheResamplerAgain) {
    addTrack(constant(10, 1, 0), 1);
    addFloatTrack(sine(22050, 1, 22050, 440.0, 0.5), 1, 22050);
    const AudioParams format = outputFormat(32, true, 1, 44100);
    ASSERT_EQ(mixAs(format, 8000, 4096, 1), 4096u);
    const std::vector<float> fresh = samples;
    ASSERT_EQ(mixAs(format, 0, 4096, 2), 4096u);
    const std::vector<float> start = samples;
    ASSERT_EQ(mixAs(format, 4096, 4096, 2), 4096u);
    ASSERT_EQ(mixAs(format, 8000, 4096, 2), 4096u); // a jump within the playback
    EXPECT_EQ(samples, fresh);
    ASSERT_EQ(mixAs(format, 0, 4096, 3), 4096u); // a new playback
    EXPECT_EQ(samples, start);
    // A cursor moved under the playback is a jump too.
    ASSERT_EQ(mixAs(format, 4096, 4096, 3), 4096u);
    std::vector<std::shared_ptr<TrackAudio>> tracks;
    group->getTracksAudio(tracks);
    tracks[1]->cursor = 4000; // 8000 frames at 44100 Hz
    ASSERT_EQ(mixAs(format, 8192, 4096, 3), 4096u);
    const std::vector<float> moved = samples;
    tracks[1]->cursor = 0;
    ASSERT_EQ(mixAs(format, 8000 + 8192, 4096, 4), 4096u);
    EXPECT_EQ(moved, samples);
}

struct WidthCase {
    const char* name;
    int format;       // libsndfile's
    double tolerance; // dB, for the format's rounding
};

class TaskDataWidths : public TaskDataTest, public ::testing::WithParamInterface<WidthCase> {};

// Every sample width plays at its level: a sine at -20.6 dBFS comes out at -20.6 dBFS.
TEST_P(TaskDataWidths, ASinePlaysAtItsLevel) {
    const WidthCase& c = GetParam();
    const double peak = std::pow(10.0, -20.6 / 20.0);
    ASSERT_TRUE(addFloatTrack(sine(4410, 2, 44100, 441.0, peak), 2, 44100, c.format));
    ASSERT_EQ(mixAs(AudioParams{}, 0, 4410), 4410u);
    EXPECT_NEAR(dB(peakOf(samples)), -20.6, c.tolerance);
    EXPECT_NEAR(frequencyOf(samples, 2, 44100), 441.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TaskDataWidths,
    ::testing::Values(WidthCase{"Pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.01},
                      WidthCase{"Float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.001},
                      WidthCase{"Double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0.001},
                      WidthCase{"Pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 0.001},
                      WidthCase{"Pcm24Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.001},
                      WidthCase{"Pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0.001},
                      WidthCase{"Pcm8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 0.4}),
    [](const auto& info) { return std::string(info.param.name); });
