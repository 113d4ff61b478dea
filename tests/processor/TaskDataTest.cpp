#include "processor/TaskData.h"

#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>

#include <vector>

using processortest::GatedClient;

namespace {

std::vector<int16_t> constant(size_t frames, int channels, int16_t value) {
    return std::vector<int16_t>(frames * channels, value);
}

class TaskDataTest : public ::testing::Test {
protected:
    std::shared_ptr<TrackAudio> addTrack(const std::vector<int16_t>& samples, int channels,
                                         int rate = 44100) {
        const std::string path = dir.file("mix" + std::to_string(count++) + ".wav");
        EXPECT_TRUE(testsupport::writeSoundFile(path, samples, channels, rate));
        return group->openTrackAudio(path);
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

TEST_F(TaskDataTest, TracksOfAnotherFormatAreSkipped) {
    addTrack(constant(100, 2, 7), 2);
    addTrack(constant(100, 2, 100), 2, 48000);
    addTrack(constant(100, 1, 100), 1);
    EXPECT_EQ(mix(0, 50), 50u);
    EXPECT_EQ(output[0], 7);
    EXPECT_EQ(output[99], 7);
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
