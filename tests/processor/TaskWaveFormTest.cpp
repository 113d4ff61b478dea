#include "processor/TaskWaveForm.h"

#include "audio/TrackAudio.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <utility>
#include <vector>

using processortest::GatedClient;
using processortest::makeTrack;
using Rows = std::vector<std::pair<int16_t, int16_t>>;

namespace {

class TaskWaveFormTest : public ::testing::Test {
protected:
    Rows runRequest(const std::shared_ptr<TrackAudio>& track, uint64_t framesPerColumn,
                    uint64_t columns, uint64_t firstColumn = 0, int32_t channel = -1) {
        Processor::RequestWaveForm request;
        request.client = &client;
        request.id = ++lastId;
        request.kind = 2;
        request.track = track;
        request.channel = channel;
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

TEST_F(TaskWaveFormTest, TrackEndingInsideOrAtTheEndOfARow) {
    EXPECT_EQ(
        runRequest(makeTrack(dir, testsupport::rampSamples(700 * 4 + 2, 1), 1), 4, 1024).size(),
        701u);
    EXPECT_EQ(runRequest(makeTrack(dir, testsupport::rampSamples(700 * 4, 1), 1), 4, 1024).size(),
              700u);
    // The run starts at firstColumn; a start past the end gives no rows.
    auto track = makeTrack(dir, testsupport::rampSamples(100, 1), 1);
    EXPECT_EQ(runRequest(track, 10, 5, 3),
              (Rows{{30, 39}, {40, 49}, {50, 59}, {60, 69}, {70, 79}}));
    EXPECT_EQ(runRequest(track, 10, 5, 10), Rows{});
}

TEST_F(TaskWaveFormTest, OtherFormatsGiveNoRowsAfterADrawnTrack) {
    ASSERT_EQ(runRequest(makeTrack(dir, testsupport::rampSamples(1000, 2), 2), 10, 50).size(), 50u);
    auto floats = makeTrack(dir, testsupport::rampSamples(1000, 2), 2, 44100,
                            SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(runRequest(floats, 10, 50), Rows{});
    EXPECT_EQ(runRequest(nullptr, 10, 50), Rows{});
}
