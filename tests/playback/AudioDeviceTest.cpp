#include "tests/playback/PlaybackFixture.h"

#include "audio/TrackAudio.h"
#include "playback/WaveOut.h"
#include "project/TracksGroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace playbacktest {
namespace {

using Pacing = WaveOutTestSink::Pacing;
using testsupport::rampSamples;
using testsupport::sineSamples;

std::vector<uint64_t> chunkFrames(const WaveOutTestSink& sink, uint64_t frameSize) {
    std::vector<uint64_t> frames;
    for (const auto& chunk : sink.chunks()) {
        frames.push_back(chunk.bytes.size() / frameSize);
    }
    return frames;
}

struct MixCase {
    const char* name;
    int channels;
    std::vector<TrackSpec> tracks;
};

class MixTest : public DeviceTest, public ::testing::WithParamInterface<MixCase> {};

// What reaches the output is the mix of the project's tracks from their cursors, frame for
// frame, to its very end.
TEST_P(MixTest, TheSinkReceivesTheMixFromTheCursors) {
    const MixCase& c = GetParam();
    for (const TrackSpec& t : c.tracks) {
        addTrack(t, c.channels);
    }
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    const std::vector<int16_t> expected = expectedMix(c.tracks, c.channels);
    const std::vector<int16_t> got = asSamples(sink->bytes());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
    EXPECT_EQ(waveOutPreparedHeaderCount(), 0);
    EXPECT_EQ(sink->droppedFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, MixTest,
    ::testing::Values(
        MixCase{"SingleStereoTrack", 2, {{rampSamples(5000, 2), 1000}}},
        MixCase{"SingleMonoTrack", 1, {{sineSamples(3000, 1, 44100, 440.0), 0}}},
        // 30000 + 10000 and -30000 - 10000 clamp; the longer second track plays on alone.
        MixCase{"TwoTracksClamped",
                2,
                {{constantSamples(3000, 2, 30000), 0}, {constantSamples(5000, 2, 10000), 0}}},
        MixCase{"TwoTracksClampedNegative",
                1,
                {{constantSamples(4000, 1, -30000), 500}, {constantSamples(2000, 1, -10000), 0}}},
        // Longer than the four buffers together, with different cursors and lengths.
        MixCase{"SeveralBuffers",
                2,
                {{sineSamples(150000, 2, 44100, 220.0, 8000.0), 7},
                 {rampSamples(160000, 2), 12345},
                 {sineSamples(90000, 2, 44100, 1000.0, 3000.0), 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChunkCase {
    const char* name;
    size_t frames;
    int channels;
    std::vector<uint64_t> chunks;
};

class ChunkTest : public DeviceTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, ABufferGoesOutInQuarters) {
    const ChunkCase& c = GetParam();
    addTrack({rampSamples(c.frames, c.channels), 0}, c.channels);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(chunkFrames(*sink, 2 * c.channels), c.chunks);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkTest,
    ::testing::Values(
        ChunkCase{"Frames1001", 1001, 2, {250, 250, 250, 250, 1}},
        ChunkCase{"Frames3", 3, 2, {1, 1, 1}},
        ChunkCase{"FullStereoBuffer", 32768, 2, {8192, 8192, 8192, 8192}},
        ChunkCase{"FullMonoBuffer", 65536 + 4, 1, {16384, 16384, 16384, 16384, 1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, OpensTheOutputForTheProjectsFormat) {
    addTrack({rampSamples(100, 2), 0}, 2, 44100);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(sink->formats().size(), 1u);
    const WAVEFORMATEX f = sink->formats()[0];
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u * 4);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_EQ(device().position(), 0.0);
}

TEST_F(DeviceTest, TwoChunksGoOutAtOnceAndTheThirdWaitsForACompletion) {
    useSink(Pacing::Held);
    addTrack({rampSamples(40000, 2), 0}, 2);
    ASSERT_TRUE(play());
    ASSERT_TRUE(sink->waitForWrites(2, 5000));
    // Nothing has played, so a third chunk must not follow (the device wakes every 50 ms).
    EXPECT_FALSE(sink->waitForWrites(3, 200));
    sink->release(1);
    EXPECT_TRUE(sink->waitForWrites(3, 5000));
    EXPECT_FALSE(sink->waitForWrites(4, 150));
    EXPECT_EQ(device().position(), 0.0);
    controller->stop();
}

TEST_F(DeviceTest, StopWhileIdleChangesNothing) {
    addTrack({rampSamples(100, 2), 0}, 2);
    controller->stop();
    EXPECT_EQ(device().currentState(), AudioDevice::kIdle);
    EXPECT_EQ(sink->opens(), 0);
    EXPECT_EQ(sink->resets(), 0);
}

TEST_F(DeviceTest, StopWhilePlayingReturnsAfterTheReset) {
    useSink(Pacing::Held);
    addTrack({rampSamples(40000, 2), 0}, 2);
    ASSERT_TRUE(play());
    ASSERT_TRUE(sink->waitForWrites(2, 5000));
    controller->stop();
    EXPECT_EQ(sink->resets(), 1);
    EXPECT_EQ(sink->closes(), 1);
    EXPECT_EQ(device().currentState(), AudioDevice::kIdle);
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
    EXPECT_EQ(waveOutPreparedHeaderCount(), 0);
}

// Once stopped, the device keeps no project alive.
TEST_F(DeviceTest, AStoppedDeviceLetsGoOfTheProject) {
    addTrack({rampSamples(1000, 2), 0}, 2);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    controller->stop();
    const std::weak_ptr<TracksGroup> watch = group;
    ASSERT_TRUE(controller->releaseTracksGroup(group.get()));
    group.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(DeviceTest, PlayWhilePlayingIsRefused) {
    useSink(Pacing::Held);
    addTrack({rampSamples(40000, 2), 0}, 2);
    ASSERT_TRUE(play());
    EXPECT_FALSE(device().play(group));
    AudioParams other = group->getAudioParams();
    other.rate = 8000;
    EXPECT_FALSE(device().setParams(other)); // not under a playback
    controller->stop();
    EXPECT_TRUE(device().setParams(other));
}

TEST_F(DeviceTest, NothingToPlayIsRefused) {
    addTrack({rampSamples(1000, 2), 1000}, 2);
    addTrack({rampSamples(500, 2), 500}, 2);
    EXPECT_FALSE(play());
    EXPECT_EQ(device().currentState(), AudioDevice::kIdle);
    EXPECT_EQ(sink->opens(), 0);

    auto empty = controller->newTracksGroup();
    EXPECT_FALSE(device().play(empty)); // no parameters of its own: refused as well
    EXPECT_FALSE(device().play(nullptr));
}

TEST_F(DeviceTest, EachPlayStartsAgainFromTheCursors) {
    useSink(Pacing::Held);
    addTrack({rampSamples(40000, 2), 300}, 2);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(play());
        ASSERT_TRUE(sink->waitForWrites(2 * (round + 1), 5000));
        controller->stop();
    }
    const auto chunks = sink->chunks();
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].handle, 1);
    EXPECT_EQ(chunks[2].handle, 2);
    EXPECT_EQ(chunks[2].bytes, chunks[0].bytes);
    EXPECT_EQ(chunks[3].bytes, chunks[1].bytes);
    const std::vector<int16_t> expected = expectedMix({{rampSamples(40000, 2), 300}}, 2);
    const std::vector<int16_t> first = asSamples(chunks[0].bytes);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
}

// An answer that arrives after its playback was stopped is not taken for the next one.
TEST_F(DeviceTest, ALateAnswerIsNotTakenByTheNextPlayback) {
    const TrackSpec source{rampSamples(70000, 2), 0};
    auto track = addTrack(source, 2);
    ASSERT_TRUE(play());
    {
        // Holding the track keeps the request for the second buffer waiting in a worker.
        std::unique_lock<std::mutex> hold(*track->mutex);
        ASSERT_TRUE(sink->waitForWrites(4, 5000));
        controller->stop();
        bool replayed = false;
        std::thread again([&] { replayed = play(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        hold.unlock();
        again.join();
        ASSERT_TRUE(replayed);
    }
    ASSERT_TRUE(waitIdle());
    std::vector<int16_t> second;
    for (const auto& chunk : sink->chunks()) {
        if (chunk.handle == 2) {
            const auto samples = asSamples(chunk.bytes);
            second.insert(second.end(), samples.begin(), samples.end());
        }
    }
    EXPECT_TRUE(second == expectedMix({source}, 2));
}

// The end of the audio is heard: everything written has played before the output is reset.
TEST_F(DeviceTest, TheLastChunksPlayOutBeforeTheReset) {
    useSink(Pacing::RealTime, 4.0);
    const TrackSpec source{sineSamples(100000, 2, 44100, 440.0), 0};
    addTrack(source, 2);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(asSamples(sink->bytes()) == expectedMix({source}, 2));
    EXPECT_EQ(sink->playedFrames(), 100000u);
    EXPECT_EQ(sink->droppedFrames(), 0u);
    EXPECT_EQ(sink->resets(), 1);
}

// The project's only track is replaced, mid-playback, by one with twice the frame size: the
// mix must neither overrun the device's buffers nor be played in the old format.
TEST_F(DeviceTest, AProjectThatChangesFormatEndsThePlayback) {
    useSink(Pacing::Held);
    const TrackSpec mono{rampSamples(300000, 1), 0};
    auto first = addTrack(mono, 1);
    ASSERT_TRUE(play());
    ASSERT_TRUE(sink->waitForWrites(2, 5000));
    ASSERT_TRUE(group->removeTrack(first.get()));
    addTrack({constantSamples(300000, 2, 999), 0}, 2);
    sink->release(1000);
    ASSERT_TRUE(waitIdle());
    const std::vector<int16_t> got = asSamples(sink->bytes());
    const std::vector<int16_t> expected = expectedMix({mono}, 1);
    ASSERT_LE(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
}

TEST_F(DeviceTest, AHundredPlaysAndStopsLeaveNoHandleOpen) {
    useSink(Pacing::Held);
    addTrack({rampSamples(50000, 2), 0}, 2);
    for (int i = 0; i < 100; ++i) {
        const int before = sink->writes();
        ASSERT_TRUE(play()) << i;
        // Every other playback is stopped before or while its output opens.
        if (i % 2 == 0) {
            ASSERT_TRUE(sink->waitForWrites(before + 2, 5000));
        }
        controller->stop();
        ASSERT_EQ(device().currentState(), AudioDevice::kIdle);
    }
    // A playback stopped while starting may never have opened its output.
    EXPECT_GE(sink->opens(), 50);
    EXPECT_EQ(sink->closes(), sink->opens());
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
    EXPECT_EQ(waveOutPreparedHeaderCount(), 0);
}

TEST_F(DeviceTest, AnOutputThatCannotOpenStaysSilent) {
    sink->setOpenFails(true);
    addTrack({rampSamples(1000, 2), 0}, 2);
    play(); // true or false, depending on how soon the thread tried
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(sink->bytes().empty());
    sink->setOpenFails(false);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(sink->bytes().size(), 4000u);
}

TEST_F(DeviceTest, AnOutputErrorStopsThePlayback) {
    sink->setWriteFailsAfter(2);
    addTrack({rampSamples(40000, 2), 0}, 2);
    ASSERT_TRUE(play());
    ASSERT_TRUE(waitIdle());
    // The third write was refused; the reset may drop a chunk the layer had not yet fed.
    EXPECT_LE(sink->writes(), 2);
    EXPECT_EQ(sink->resets(), 1);
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
    EXPECT_EQ(waveOutPreparedHeaderCount(), 0);
}

TEST_F(DeviceTest, DestroyingThePlayingDeviceClosesItsOutput) {
    useSink(Pacing::Held);
    addTrack({rampSamples(40000, 2), 0}, 2);
    ASSERT_TRUE(play());
    ASSERT_TRUE(sink->waitForWrites(2, 5000));
    group.reset();
    controller.reset();
    EXPECT_EQ(sink->closes(), 1);
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
    EXPECT_EQ(waveOutPreparedHeaderCount(), 0);
}

// The controller goes while a worker is still mixing for its device (the track is held): the
// device waits for that mix before its buffers go, and the output is closed.
TEST_F(DeviceTest, DestroyingTheControllerWhileAMixIsHeldUpWaitsForIt) {
    useSink(Pacing::Held);
    auto track = addTrack({rampSamples(400000, 2), 0}, 2);
    ASSERT_TRUE(play());
    std::unique_lock<std::mutex> hold(*track->mutex);
    // The buffers already mixed go out; the next request then waits for the track.
    sink->release(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread destroyer([&] {
        group.reset();
        controller.reset();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hold.unlock();
    destroyer.join();
    EXPECT_EQ(sink->closes(), sink->opens());
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
    EXPECT_EQ(waveOutPreparedHeaderCount(), 0);
}

} // namespace
} // namespace playbacktest
