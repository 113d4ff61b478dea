/*
 * Checks a time ruler from its number formatting up to the pixels it leaves on screen. Two plain
 * tests call the functions for label text and label spacing directly. The fixture tests call build
 * first, then set a step in audio frames per row and a scroll in rows, and read the labels back
 * from a rendering. The sample rate comes from the project's audio track, and rate and step
 * together fix the milliseconds per row. The painting tests also show the group and flush pending
 * paints before they count or compare.
 */
#include "views/WidgetTrackTimeLine.h"

#include "project/TrackTimeLine.h"
#include "project/TracksGroup.h"

#include "tests/support/PaintRecorder.h"
#include "tests/views/marks/StandInGroup.h"

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Days carry no leading zero, and zero hours are dropped even after a day: 86700000 ms is one day
// and five minutes, giving 1:05:00. The last case is the largest 32-bit value.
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

// The ends are clamped: a span of 0.2 still gives 1, and 1e12 gives eight hours. 464.4 and 640 are
// the milliseconds in 80 rows at the two rate and step pairs used further down.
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
        // Rate 0 adds no track, which leaves the project without a sample rate.
        if (rate != 0) {
            addAudioTrack(*project, dir, rate);
        }
        group = std::make_unique<StandInGroup>(project);
        group->resize(100, 250);
        // The group is passed as the parent, which owns the widget under Qt's rules, so this
        // pointer is valid only until the next build replaces the group.
        ruler =
            new WidgetTrackTimeLine(group.get(), group.get(), nullptr, project->newTrackTimeLine());
        ruler->setGeometry(0, 0, 100, 250);
        group->views.push_back(ruler);
    }

    // Rows of the label lines: only lines reach the last column.
    std::vector<int> labelRows() {
        // grab renders the widget afresh, so this works without showing the group and says nothing
        // of what is on screen.
        const QImage image = ruler->grab().toImage();
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(image.width() - 1, y) == QColor(0, 0, 0)) {
                rows.push_back(y);
            }
        }
        return rows;
    }

    // Declared first so that it is destroyed last, after the project that opened files in it.
    testsupport::TempDir dir;
    std::shared_ptr<TracksGroup> project;
    std::unique_ptr<StandInGroup> group;
    WidgetTrackTimeLine* ruler = nullptr;
};

// One row is 256 / 44100 s, or 5.805 ms, so 400 ms falls at 68.9 and its line is drawn on row 68:
// positions round down.
TEST_F(TimeLineViewTest, LabelsEvery400MillisecondsAt44100HzStep256) {
    build(44100);
    ruler->setStep(256);
    EXPECT_NEAR(ruler->millisecondsPerRow, 5.805, 0.001);
    EXPECT_EQ(ruler->labelInterval, 400u);
    // 400, 800 and 1200 ms; time 0 has no label.
    EXPECT_EQ(labelRows(), (std::vector<int>{68, 137, 206}));
    // Row 70 lies just under the line at row 68, inside the label's box; row 10 lies above the
    // first label.
    const QImage image = ruler->grab().toImage();
    EXPECT_EQ(image.pixelColor(95, 70), QColor(221, 221, 238));
    EXPECT_NE(image.pixelColor(95, 10), QColor(221, 221, 238));
}

// Labels keep their times: 800 ms moves from row 137 to 37, 400 ms leaves the top, and 1600 and
// 2000 ms come in below.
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
    // The group hands out this project from now on, and it has no track to give a rate. A step of
    // 64 at 44100 Hz would mean 1.451 ms per row, so the old 5.805 shows that nothing was
    // recomputed.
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
    // No second setStep is needed: the step of 256 given while the rate was unknown has been kept.
    ruler->refresh();
    EXPECT_EQ(ruler->labelInterval, 400u);
    EXPECT_FALSE(labelRows().empty());
}

using testsupport::flushPaints;
using testsupport::PaintRecorder;

// Labels stand 68.9 rows apart here, so the lines nearest to scroll 300 are at rows 275 and 344.
// Moving up 50 brings 275 into view at the top; moving down 40 stops at 340, short of 344.
TEST_F(TimeLineViewTest, ScrollingMovesThePictureAndPaintsOnlyNewRowsAndTheTopBand) {
    const struct {
        const char* name;
        uint64_t from;
        int64_t by;
        // The rows coming into sight, or the whole ruler for a jump past it.
        int newRows;
        // A label line crosses the top row, so the band below it is drawn again too.
        bool topBand;
    } cases[] = {
        {"down a row", 300, 1, 1, false},
        {"down across a label", 300, 40, 40, false},
        {"up a few rows", 300, -7, 7, false},
        {"up across a label", 300, -50, 50, true},
        {"a jump past the view", 300, 600, 250, true},
        // The 1600 ms line stands on the top row at 275.
        {"a label's line leaving the top", 275, 1, 1, true},
        {"a label's line coming in at the top", 276, -1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(44100);
        ruler->setStep(256);
        group->show();
        ruler->setScroll(c.from);
        flushPaints();
        // Attached after the first flush, so it counts only the paints that the next scroll
        // causes.
        PaintRecorder recorder(ruler);
        // The sum is signed because the move may be negative: 300 and -7 give 293.
        ruler->setScroll(static_cast<uint64_t>(static_cast<int64_t>(c.from) + c.by));
        flushPaints();
        // The band under the top row holds at most one label box.
        const int band = QFontMetrics(ruler->font()).height() + 4;
        if (c.topBand) {
            EXPECT_GE(recorder.rows, c.newRows);
            EXPECT_LE(recorder.rows, std::min(250, c.newRows + band));
        } else {
            EXPECT_EQ(recorder.rows, c.newRows);
        }
        // The moved pixels exist only on screen, so they are read from there; the grab below
        // paints everything anew and serves as the reference.
        const QImage shown = ruler->screen()
                                 ->grabWindow(group->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32)
                                 .copy(ruler->geometry());
        const QImage fresh = ruler->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, fresh);
    }
}

TEST_F(TimeLineViewTest, ARefreshThatChangesNothingPaintsNothing) {
    build(44100);
    ruler->setStep(256);
    group->show();
    flushPaints();
    PaintRecorder recorder(ruler);
    // Following playback refreshes every view many times a second.
    for (int i = 0; i < 5; ++i) {
        ruler->refresh();
        flushPaints();
    }
    EXPECT_EQ(recorder.rows, 0);
    // A new step changes the labels, and the ruler shows it.
    ruler->setStep(512);
    flushPaints();
    EXPECT_EQ(recorder.rows, 250);
}

TEST_F(TimeLineViewTest, ScrollingToAndFroShowsTheSameRuler) {
    build(44100);
    ruler->setStep(256);
    group->show();
    ruler->setScroll(1000);
    flushPaints();
    const QImage before = ruler->grab().toImage();
    // Flushing inside the loop keeps the nine-row moves apart; otherwise pending updates could
    // merge into one paint.
    for (int i = 0; i < 40; ++i) {
        ruler->setScroll(1000 + static_cast<uint64_t>(i * 9));
        flushPaints();
    }
    ruler->setScroll(1000);
    flushPaints();
    const QImage shown = ruler->screen()
                             ->grabWindow(group->winId())
                             .toImage()
                             .convertToFormat(before.format())
                             .copy(ruler->geometry());
    EXPECT_EQ(shown, before);
}

} // namespace
