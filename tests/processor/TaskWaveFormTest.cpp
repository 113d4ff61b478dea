/*
 * Runs wave form requests through one reused task and compares the minimum and maximum it stores
 * per column with rows worked out by hand. runRequest copies a request into the task, runs it on
 * the test's own thread and turns the finished columns into pairs. Tracks come from the helpers in
 * TestTracks.h, over a file or in memory. Because the task lives as long as the fixture, a later
 * request in a test also shows whether rows of an earlier one leak through.
 */
#include "processor/TaskWaveForm.h"

#include "audio/TrackAudio.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using processortest::formatOf;
using processortest::GatedClient;
using processortest::makeTrack;
using processortest::makeTrackFromBytes;
using processortest::makeTrackIn;
using Rows = std::vector<std::pair<int16_t, int16_t>>;

namespace {

class TaskWaveFormTest : public ::testing::Test {
protected:
    // Ids count up from 1 within a test, and the client keeps one entry per taskDone, so comparing
    // the number of entries with lastId shows that each run reported once. minMax holds a minimum
    // at 2 * i and a maximum at 2 * i + 1, valid below columnsDone. The default channel of -1
    // mixes the channels of the track.
    Rows runRequest(const std::shared_ptr<TrackAudio>& track, uint64_t framesPerColumn,
                    uint64_t columns, uint64_t firstColumn = 0, int32_t channel = -1,
                    int32_t channelCount = 1) {
        Processor::RequestWaveForm request;
        request.client = &client;
        request.id = ++lastId;
        request.kind = 2;
        request.track = track;
        request.channel = channel;
        request.channelCount = channelCount;
        request.framesPerColumn = framesPerColumn;
        request.firstColumn = firstColumn;
        request.columns = columns;
        task.copyFrom(request);
        task.run();
        EXPECT_FALSE(task.isArmed());
        EXPECT_EQ(client.done().size(), lastId);
        Rows rows;
        for (uint64_t i = 0; i < task.columnsDone; ++i) {
            rows.emplace_back(task.minMax[2 * i], task.minMax[2 * i + 1]);
        }
        return rows;
    }

    testsupport::TempDir dir;
    // Must stay ungated: taskDone arrives during run on this same thread, so a closed gate would
    // block the test with nobody left to release it. Being declared before task, it is also
    // destroyed after it.
    GatedClient client;
    Processor::TaskWaveForm task;
    uint64_t lastId = 0;
};

} // namespace

TEST_F(TaskWaveFormTest, RowsOfMonoAndStereoTracks) {
    EXPECT_EQ(runRequest(makeTrack(dir, {5, -3, 12}, 1), 3, 4), (Rows{{-3, 12}}));
    EXPECT_EQ(task.rangeMin, -32768);
    EXPECT_EQ(task.rangeMax, 32767);

    // Averaging rounds toward minus infinity: 5/2 + 7/2 = 2 + 3, -3/2 + -3/2 = -2 + -2.
    auto stereo = makeTrack(dir, {5, 7, -3, -3}, 2);
    EXPECT_EQ(runRequest(stereo, 2, 4), (Rows{{-4, 5}}));
    EXPECT_EQ(runRequest(stereo, 2, 4, 0, 0), (Rows{{-3, 5}}));
    EXPECT_EQ(runRequest(stereo, 2, 4, 0, 1), (Rows{{-3, 7}}));
    EXPECT_EQ(runRequest(stereo, 2, 4, 0, 2), Rows{}); // no such channel
}

// A gap is split at its midpoint, so rows (0, 10) and (20, 30) meet at 15. When the sum is odd the
// two ends become neighbours: 10 and 21 give 15 and 16, and -21 and -10 give -16 and -15, because
// halving rounds down.
TEST_F(TaskWaveFormTest, ConsecutiveRowsAreMadeToTouch) {
    const struct {
        std::vector<int16_t> samples;
        Rows expected;
    } cases[] = {
        {{0, 10, 20, 30}, {{0, 15}, {15, 30}}},
        {{20, 30, 0, 10}, {{15, 30}, {0, 15}}},
        {{0, 10, 21, 30}, {{0, 15}, {16, 30}}},
        {{-30, -21, -10, 0}, {{-30, -16}, {-15, 0}}},
        {{0, 10, 5, 30}, {{0, 10}, {5, 30}}}, // overlapping rows stay
        {{0, 10, 20, 30, 40, 50}, {{0, 15}, {15, 35}, {35, 50}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runRequest(makeTrack(dir, c.samples, 1), 2, 8), c.expected);
    }
}

// 2802 frames at 4 a row give 700 full rows and one more from the last 2 frames, although 1024
// columns were asked for.
TEST_F(TaskWaveFormTest, TrackEndingInsideOrAtTheEndOfARow) {
    EXPECT_EQ(
        runRequest(makeTrack(dir, testsupport::rampSamples(700 * 4 + 2, 1), 1), 4, 1024).size(),
        701u);
    EXPECT_EQ(runRequest(makeTrack(dir, testsupport::rampSamples(700 * 4, 1), 1), 4, 1024).size(),
              700u);
    // The run starts at firstColumn; a start past the end gives no rows.
    auto track = makeTrack(dir, testsupport::rampSamples(100, 1), 1);
    // Column 3 begins at frame 3 * 10 = 30. Column 10 would begin at frame 100, just past the last
    // one, so the second request gives nothing.
    EXPECT_EQ(runRequest(track, 10, 5, 3),
              (Rows{{30, 39}, {40, 49}, {50, 59}, {60, 69}, {70, 79}}));
    EXPECT_EQ(runRequest(track, 10, 5, 10), Rows{});
}

TEST_F(TaskWaveFormTest, FormatsWithoutAConversionGiveNoRowsAfterADrawnTrack) {
    // Fifty rows are drawn first so that columnsDone is not zero when the tracks that cannot be
    // drawn follow.
    ASSERT_EQ(runRequest(makeTrack(dir, testsupport::rampSamples(1000, 2), 2), 10, 50).size(), 50u);
    auto odd = makeTrackFromBytes(formatOf(12, false, 2), std::vector<uint8_t>(1000 * 2, 7));
    EXPECT_EQ(runRequest(odd, 10, 50), Rows{});
    EXPECT_EQ(runRequest(nullptr, 10, 50), Rows{});
}

TEST_F(TaskWaveFormTest, EveryWidthGivesTheRowsOfItsSixteenBitPicture) {
    // Multiples of 256 survive every width, so every format must give the 16-bit rows exactly.
    auto samples = testsupport::sineSamples(5000, 2, 8000, 300.0, 32000.0);
    for (auto& s : samples) {
        s = static_cast<int16_t>(s & ~0xFF);
    }
    samples[10] = -32768;
    samples[11] = 32767 & ~0xFF;
    const Rows sixteen = runRequest(makeTrackIn(formatOf(16, false, 2), samples), 7, 1000);
    // 5000 frames at 7 a row make 714 full rows and one from the 2 frames left over.
    ASSERT_EQ(sixteen.size(), 715u);
    const Rows left = runRequest(makeTrackIn(formatOf(16, false, 2), samples), 7, 1000, 0, 0);
    const struct {
        uint32_t bits;
        bool isFloat;
    } formats[] = {{8, false}, {24, false}, {32, false}, {32, true}, {64, true}};
    for (const auto& f : formats) {
        auto track = makeTrackIn(formatOf(f.bits, f.isFloat, 2), samples);
        EXPECT_EQ(runRequest(track, 7, 1000), sixteen) << f.bits << " " << f.isFloat;
        EXPECT_EQ(runRequest(track, 7, 1000, 0, 0), left) << f.bits << " " << f.isFloat;
        EXPECT_EQ(task.rangeMin, -32768);
        EXPECT_EQ(task.rangeMax, 32767);
    }
}

TEST_F(TaskWaveFormTest, FloatSamplesAreClippedToFullScale) {
    // Full scale of floating point, beyond it, and a value that is not a number.
    const std::vector<float> values = {1.0f, -1.0f, 0.5f, 3.0f, -7.0f, NAN, -0.25f, 0.0f};
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    auto track = makeTrackFromBytes(formatOf(32, true, 1), bytes);
    // The scale is 32768, so 0.5 gives 16384, while 1.0 would give 32768 and is held at 32767. A
    // value that is not a number draws as 0.
    const int16_t expected[] = {32767, -32768, 16384, 32767, -32768, 0, -8192, 0};
    for (uint64_t i = 0; i < values.size(); ++i) {
        // One row a request, so that no gap closing moves the values.
        EXPECT_EQ(runRequest(track, 1, 1, i), (Rows{{expected[i], expected[i]}})) << i;
    }
}

TEST_F(TaskWaveFormTest, AChannelPairIsAveragedLikeAStereoTrack) {
    // Six channels: frame j holds 100 * (k + 1) + j in channel k.
    std::vector<int16_t> samples;
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 6; ++k) {
            samples.push_back(static_cast<int16_t>(100 * (k + 1) + j));
        }
    }
    auto track = makeTrack(dir, samples, 6);
    // Channels 3 and 4 (indices 2, 3): (300 >> 1) + (400 >> 1) = 350, ... 351 + 1 for j = 2, 3.
    EXPECT_EQ(runRequest(track, 4, 1, 0, 2, 2), (Rows{{350, 352}}));
    // Index 5 is the last of six channels: one channel from there works, a pair would need index 6
    // and gives no rows, and neither does a count of 0.
    EXPECT_EQ(runRequest(track, 4, 1, 0, 5, 1), (Rows{{600, 603}}));
    EXPECT_EQ(runRequest(track, 4, 1, 0, 5, 2), Rows{});
    EXPECT_EQ(runRequest(track, 4, 1, 0, 2, 0), Rows{});
}
