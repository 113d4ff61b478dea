#include "views/WidgetTrackTimeLine.h"

#include "project/TrackTimeLine.h"
#include "project/TracksGroup.h"

#include "tests/views/marks/StandInGroup.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(TimeLineFormat, LeavesOutZeroDaysHoursAndMilliseconds) {
    const struct {
        uint32_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {1500, "00:01.500"},
        {60000, "01:00"},
        {3600000, "01:00:00"},
        {3661001, "01:01:01.001"},
        {86700000, "1:05:00"},
        {90061001, "1:01:01:01.001"},
        {4294967295u, "49:17:02:47.295"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetTrackTimeLine::formatTime(c.ms).toStdString(), c.text) << c.ms;
    }
}

TEST(TimeLineFormat, IntervalIsTheLargestTableValueWithinTheSpan) {
    const struct {
        double span;
        uint32_t interval;
    } cases[] = {{0.2, 1},
                 {1.0, 1},
                 {4.9, 2},
                 {464.4, 400},
                 {640.0, 500},
                 {1000.0, 1000},
                 {28800000.0, 28800000},
                 {1e12, 28800000}};
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetTrackTimeLine::intervalFor(c.span), c.interval) << c.span;
    }
}

// A 100 x 250 ruler in a group over a project with one audio track at the given rate.
class TimeLineViewTest : public ::testing::Test {
protected:
    void build(int rate) {
        project = std::make_shared<TracksGroup>();
        if (rate != 0) {
            addAudioTrack(*project, dir, rate);
        }
        group = std::make_unique<StandInGroup>(project);
        group->resize(100, 250);
        ruler =
            new WidgetTrackTimeLine(group.get(), group.get(), nullptr, project->newTrackTimeLine());
        ruler->setGeometry(0, 0, 100, 250);
        group->views.push_back(ruler);
    }

    // Rows of the label lines: only lines reach the last column.
    std::vector<int> labelRows() {
        const QImage image = ruler->grab().toImage();
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(image.width() - 1, y) == QColor(0, 0, 0)) {
                rows.push_back(y);
            }
        }
        return rows;
    }

    testsupport::TempDir dir;
    std::shared_ptr<TracksGroup> project;
    std::unique_ptr<StandInGroup> group;
    WidgetTrackTimeLine* ruler = nullptr;
};

TEST_F(TimeLineViewTest, LabelsEvery400MillisecondsAt44100HzStep256) {
    build(44100);
    ruler->setStep(256);
    EXPECT_NEAR(ruler->millisecondsPerRow, 5.805, 0.001);
    EXPECT_EQ(ruler->labelInterval, 400u);
    // 400, 800 and 1200 ms; time 0 has no label.
    EXPECT_EQ(labelRows(), (std::vector<int>{68, 137, 206}));
    const QImage image = ruler->grab().toImage();
    EXPECT_EQ(image.pixelColor(95, 70), QColor(221, 221, 238));
    EXPECT_NE(image.pixelColor(95, 10), QColor(221, 221, 238));
}

TEST_F(TimeLineViewTest, ScrollMovesTheLabels) {
    build(44100);
    ruler->setStep(256);
    ruler->setScroll(100);
    EXPECT_EQ(labelRows(), (std::vector<int>{37, 106, 175, 244}));
}

TEST_F(TimeLineViewTest, Labels500MillisecondsApartAt8000HzStep64) {
    build(8000);
    ruler->setStep(64);
    EXPECT_DOUBLE_EQ(ruler->millisecondsPerRow, 8.0);
    EXPECT_EQ(ruler->labelInterval, 500u);
    // The fourth label, at 2000 ms, falls on row 250, just below the widget.
    EXPECT_EQ(labelRows(), (std::vector<int>{62, 125, 187}));
}

TEST_F(TimeLineViewTest, StepZeroClearsTheRuler) {
    build(44100);
    ruler->setStep(256);
    ruler->setStep(0);
    EXPECT_EQ(ruler->labelInterval, 0u);
    EXPECT_TRUE(labelRows().empty());
}

TEST_F(TimeLineViewTest, RateZeroLeavesTheRulerAsItWas) {
    build(44100);
    ruler->setStep(256);
    group->project = std::make_shared<TracksGroup>();
    ruler->setStep(64);
    EXPECT_EQ(ruler->labelInterval, 400u);
    EXPECT_NEAR(ruler->millisecondsPerRow, 5.805, 0.001);
}

TEST_F(TimeLineViewTest, RefreshComputesTheIntervalOnceTheRateIsKnown) {
    build(0);
    ruler->setStep(256);
    EXPECT_EQ(ruler->labelInterval, 0u);
    EXPECT_TRUE(labelRows().empty());
    addAudioTrack(*project, dir, 44100);
    ruler->refresh();
    EXPECT_EQ(ruler->labelInterval, 400u);
    EXPECT_FALSE(labelRows().empty());
}

} // namespace
