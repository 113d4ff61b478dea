/*
 * Checks how a track view maps pointer positions to frames, scroll and selection. The mode, step
 * and scroll tests drive a bare view with a null track, while the drag tests send mouse events to
 * a shown view over an opened track and read the results back from that track. One screen row
 * covers step frames, so a pointer at y lands on frame (scroll + y) * step. Modes are plain
 * numbers: 0 moves the hand, 1 selects time, 2 selects time and band.
 */
#include "tests/views/tracks/ViewsFixture.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"
#include "views/WidgetTrackAbstract.h"

#include <QTest>

#include <gtest/gtest.h>

namespace viewstest {
namespace {

// The smallest concrete view: the base's behaviour over a track of a given length.
class PlainView : public WidgetTrackAbstract {
public:
    PlainView(WidgetTrackAbstract* group, Controller* controller, TrackAbstract* track)
        : WidgetTrackAbstract(nullptr, track, group, controller) {
        // Without tracking, Qt delivers move events only while a button is held, and the hover
        // test moves with none pressed.
        setMouseTracking(true);
    }
    void refresh() override { ++refreshes; }
    // Tests compare this with a lower bound, so additional repaints do not break them.
    int refreshes = 0;
};

// All four values count rows; expected is the scroll after the call.
struct KeepCase {
    uint64_t scroll;
    int height;
    uint64_t row;
    uint64_t expected;
};

class KeepRowVisible : public ::testing::TestWithParam<KeepCase> {};

// A margin of 100 rows is kept at both edges. Row 120 at scroll 100 is 20 rows down, so the scroll
// becomes 120 - 100 = 20; row 450 at scroll 0 is past 400, so it becomes 450 - 400 = 50. Results
// that would be negative stop at 0.
TEST_P(KeepRowVisible, MovesTheScrollOnlyNearTheEdges) {
    const KeepCase c = GetParam();
    EXPECT_EQ(WidgetTrackAbstract::keepRowVisible(c.scroll, c.height, c.row), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeepRowVisible,
                         ::testing::Values(KeepCase{0, 500, 1000, 600}, KeepCase{0, 500, 50, 0},
                                           KeepCase{100, 500, 120, 20},
                                           KeepCase{100, 500, 300, 100},
                                           // Above the view counts as far below it.
                                           KeepCase{1000, 500, 10, 0},
                                           KeepCase{1000, 500, 990, 590},
                                           KeepCase{0, 500, 450, 50}));

using TrackViewBase = ViewsTest;

TEST_F(TrackViewBase, ModeFollowsTheToolStates) {
    struct Case {
        uint32_t hand, time, both;
        int mode;
    };
    // With several tools on, hand wins over time and time over both; with none on, the mode is 1.
    const Case cases[] = {{1, 1, 1, 0}, {0, 1, 1, 1}, {0, 0, 1, 2}, {0, 0, 0, 1}};
    auto& states = controller->settings().toolbar.states;
    for (const Case& c : cases) {
        states["hand"] = c.hand;
        states["select_time"] = c.time;
        states["select_both"] = c.both;
        EXPECT_EQ(WidgetTrackAbstract::modeFromToolStates(controller.get()), c.mode);
        PlainView view(group.get(), controller.get(), nullptr);
        EXPECT_EQ(view.mode, c.mode);
    }
    states.clear();
    EXPECT_EQ(WidgetTrackAbstract::modeFromToolStates(controller.get()), 1);
    // The lookup must not insert missing keys, as operator[] on a map would.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(WidgetTrackAbstract::modeFromToolStates(nullptr), 1);
}

TEST_F(TrackViewBase, SetStepKeepsTheFrameUnderThePointer) {
    PlainView view(group.get(), controller.get(), nullptr);
    view.setStep(256);
    view.scroll = 100;
    view.mouseRow = 50;
    // The pointer is on row 150, frame 38400. At step 128 that frame is row 300, so the scroll has
    // to become 250.
    const uint64_t frame = (view.scroll + 50) * 256;
    view.setStep(128);
    EXPECT_EQ(view.step, 128u);
    EXPECT_EQ((view.scroll + 50) * 128, frame);
    EXPECT_EQ(view.selection.tolerance[1], 4 * 128);
    EXPECT_EQ(view.getSeenVersion(), 0);
    EXPECT_GE(view.refreshes, 2);
}

TEST_F(TrackViewBase, SetStepKeepsTheTopRowWithThePointerOutside) {
    PlainView view(group.get(), controller.get(), nullptr);
    view.setStep(256);
    view.scroll = 100;
    view.mouseRow = -1;
    view.setStep(128);
    EXPECT_EQ(view.scroll, 100u);
    // A zero step is ignored and the previous one stays.
    view.setStep(0);
    EXPECT_EQ(view.step, 128u);
    // The anchor row keeps its screen row.
    view.setAnchorRow(300);
    // Row 300 was 200 rows below the top. Halving the step makes it row 600, so the scroll becomes
    // 600 - 200 = 400.
    view.setStep(64);
    EXPECT_EQ(view.scroll, 100u + 300u);
}

TEST_F(TrackViewBase, SetModeLocksTheHorizontalAxisForTimeSelection) {
    PlainView view(group.get(), controller.get(), nullptr);
    // Set before setMode, because the locked time selection takes its width from it.
    view.extentX = 512;
    view.setMode(1);
    EXPECT_TRUE(view.selection.locked[0]);
    EXPECT_EQ(view.selection.startX(), 0);
    EXPECT_EQ(view.selection.width(), 512);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    view.setMode(2);
    EXPECT_FALSE(view.selection.locked[0]);
    view.setMode(0);
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(view.mode, 0);
}

class SelectionDrag : public ViewsTest {
protected:
    void SetUp() override {
        track = openTrack(tones(100000, 8000, {0.0}), 1, 8000);
        view = std::make_unique<PlainView>(group.get(), controller.get(), track.get());
        view->resize(300, 200);
        view->show();
        // 1000 rows at step 100 span the 100000 passed to tones.
        view->rows = 1000;
        view->extentX = 256;
        view->setStep(100);
    }
    void drag(QPoint from, QPoint to) {
        QTest::mouseMove(view.get(), from);
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view.get(), to);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
    }
    std::shared_ptr<TrackAudio> track;
    // Declared after track so that it is destroyed first: the view was given a raw pointer to the
    // track.
    std::unique_ptr<PlainView> view;
};

TEST_F(SelectionDrag, SelectTimeTakesWholeRowsAcrossTheWidth) {
    view->setMode(1);
    view->scroll = 10;
    drag(QPoint(40, 5), QPoint(90, 25));
    EXPECT_EQ(track->selectionStart, 15u * 100);
    EXPECT_EQ(track->selectionLength, 20u * 100);
    // A zero band start and length go with a full-width selection, although the view's own
    // selection is 256 wide.
    EXPECT_EQ(track->bandStart, 0u);
    EXPECT_EQ(track->bandLength, 0u);
    EXPECT_EQ(view->selection.startX(), 0);
    EXPECT_EQ(view->selection.width(), 256);
    EXPECT_EQ(view->cursorRow, 15u);
    // Without "cursor_async" the press puts every audio track's cursor there.
    EXPECT_EQ(track->cursor, 1500u);
    EXPECT_GE(group->refreshes, 2);
}

TEST_F(SelectionDrag, SelectBothCopiesTheBandIntoTheTrack) {
    view->setMode(2);
    // Dragging up and to the left gives the same normalised ranges as the opposite direction.
    drag(QPoint(90, 30), QPoint(40, 10));
    EXPECT_EQ(track->selectionStart, 10u * 100);
    EXPECT_EQ(track->selectionLength, 20u * 100);
    EXPECT_EQ(track->bandStart, 40u);
    EXPECT_EQ(track->bandLength, 50u);
}

TEST_F(SelectionDrag, PointerAndCursorAreClampedIntoTheTrack) {
    view->setMode(2);
    view->rows = 20;
    drag(QPoint(-5, 10), QPoint(400, 150));
    EXPECT_EQ(track->selectionStart, 10u * 100);
    // The last row is 19, so the end is clamped there and the length is 19 - 10 = 9 rows. Likewise
    // x is held within 0 to 255.
    EXPECT_EQ(track->selectionLength, 9u * 100);
    EXPECT_EQ(track->bandStart, 0u);
    EXPECT_EQ(track->bandLength, 255u);
}

TEST_F(SelectionDrag, CursorAsyncMovesOnlyThisTrack) {
    auto other = openTrack(tones(1000, 8000, {0.0}), 1, 8000);
    controller->settings().toolbar.states["cursor_async"] = 1;
    view->setMode(1);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 7));
    EXPECT_EQ(track->cursor, 700u);
    EXPECT_EQ(other->cursor, 0u);
    // A stored 0 acts like a missing key, so the click moves the other track's cursor too.
    controller->settings().toolbar.states["cursor_async"] = 0;
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
    EXPECT_EQ(other->cursor, 800u);
}

TEST_F(SelectionDrag, HoverShapesFollowTheEdges) {
    view->setMode(2);
    // Leaves edges at x 40 and 90 and rows 10 and 30 for the probes below; the first probe is well
    // away from all four.
    drag(QPoint(40, 10), QPoint(90, 30));
    struct Case {
        QPoint at;
        Qt::CursorShape shape;
    };
    const Case cases[] = {{{60, 20}, Qt::ArrowCursor},     {{40, 20}, Qt::SizeHorCursor},
                          {{90, 20}, Qt::SizeHorCursor},   {{60, 10}, Qt::SizeVerCursor},
                          {{40, 10}, Qt::SizeFDiagCursor}, {{90, 30}, Qt::SizeFDiagCursor},
                          {{90, 10}, Qt::SizeBDiagCursor}, {{40, 30}, Qt::SizeBDiagCursor}};
    for (const Case& c : cases) {
        QTest::mouseMove(view.get(), c.at);
        EXPECT_EQ(view->cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
    EXPECT_TRUE(view->isMouseInside());
    QEvent leave(QEvent::Leave);
    // sendEvent dispatches synchronously, so the state can be checked at once.
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(view->isMouseInside());
}

TEST_F(SelectionDrag, HandModeOnlyChangesThePointer) {
    view->setMode(0);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(view->pressed);
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_FALSE(view->pressed);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    // The press and release must leave both the selection and the track's cursor untouched.
    EXPECT_EQ(track->selectionLength, 0u);
    EXPECT_EQ(track->cursor, 0u);
}

} // namespace
} // namespace viewstest
