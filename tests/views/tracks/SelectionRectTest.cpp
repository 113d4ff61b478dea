/*
 * Drives a two-axis selection rectangle through pointer gestures and checks its state after the
 * steps; index 0 is the horizontal axis, 1 the vertical. A pointer move without a press sets the
 * near flags, a press turns them into an edge drag, a move of the whole rectangle or a new
 * rectangle, and later moves then change start and end. The press takes no coordinates, so a
 * pointerMoved to the wanted point has to come before it.
 */
#include "views/SelectionRect.h"

#include <gtest/gtest.h>

namespace {

// Takes two corners, while the range setters take a start and a length: (10, 100, 20, 200) becomes
// 10 + 10 and 100 + 100.
SelectionRect rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    SelectionRect rect;
    rect.setRangeX(x0, x1 - x0);
    rect.setRangeY(y0, y1 - y0);
    return rect;
}

TEST(SelectionRect, StartsEmptyWithDefaults) {
    SelectionRect rect;
    EXPECT_EQ(rect.width(), 0);
    EXPECT_EQ(rect.height(), 0);
    // The hover cases below count on this default reach of 4 on both axes.
    EXPECT_EQ(rect.tolerance[0], 4);
    EXPECT_EQ(rect.tolerance[1], 4);
    EXPECT_TRUE(rect.canCreate);
    EXPECT_FALSE(rect.locked[0]);
    EXPECT_FALSE(rect.locked[1]);
}

// A pointer position and the flags expected there for the rectangle 10 ... 20 by 100 ... 200.
struct HoverCase {
    int32_t x, y;
    bool nearStartX, nearEndX, nearStartY, nearEndY;
};

class SelectionRectHover : public ::testing::TestWithParam<HoverCase> {};

TEST_P(SelectionRectHover, FlagsTheEdgesInReach) {
    const HoverCase c = GetParam();
    SelectionRect rect = rectangle(10, 100, 20, 200);
    rect.pointerMoved(c.x, c.y);
    EXPECT_EQ(rect.nearStart[0], c.nearStartX);
    EXPECT_EQ(rect.nearEnd[0], c.nearEndX);
    EXPECT_EQ(rect.nearStart[1], c.nearStartY);
    EXPECT_EQ(rect.nearEnd[1], c.nearEndY);
}

// The reach of 4 is inclusive: x 6 and x 24 are near, x 25 is not. An edge also needs the pointer
// within the span of the other axis, so at (12, 97) the left edge stays unflagged although it is 2
// away, because 97 lies above the rectangle.
INSTANTIATE_TEST_SUITE_P(Edges, SelectionRectHover,
                         ::testing::Values(HoverCase{12, 97, false, false, true, false},
                                           HoverCase{15, 150, false, false, false, false},
                                           HoverCase{6, 150, true, false, false, false},
                                           HoverCase{24, 150, false, true, false, false},
                                           HoverCase{25, 150, false, false, false, false},
                                           HoverCase{15, 204, false, false, false, true},
                                           // Outside the other axis' span nothing is near.
                                           HoverCase{12, 90, false, false, false, false},
                                           // Corners are near on both axes.
                                           HoverCase{10, 100, true, false, true, false},
                                           HoverCase{20, 200, false, true, false, true}));

TEST(SelectionRect, StartEdgeWinsWhenBothAreInReach) {
    SelectionRect rect = rectangle(10, 100, 14, 200);
    // At width 4 the point x 12 is 2 from both edges, so the order of the tests decides.
    rect.pointerMoved(12, 150);
    EXPECT_TRUE(rect.nearStart[0]);
    EXPECT_FALSE(rect.nearEnd[0]);
}

TEST(SelectionRect, PressNearStartAnchorsTheEndAndDragsTheStart) {
    SelectionRect rect = rectangle(10, 100, 20, 200);
    rect.pointerMoved(12, 97);
    EXPECT_TRUE(rect.pointerPressed());
    // The anchor is the edge opposite the grabbed one; the range then runs between anchor and
    // pointer, whichever is smaller first.
    EXPECT_EQ(rect.anchor[1], 200);
    EXPECT_TRUE(rect.dragging[1]);
    EXPECT_FALSE(rect.dragging[0]);
    EXPECT_TRUE(rect.pointerMoved(12, 150));
    EXPECT_EQ(rect.start[1], 150);
    EXPECT_EQ(rect.end[1], 200);
    // Past the anchor the bounds swap.
    rect.pointerMoved(12, 260);
    EXPECT_EQ(rect.start[1], 200);
    EXPECT_EQ(rect.end[1], 260);
    EXPECT_EQ(rect.start[0], 10);
    EXPECT_EQ(rect.end[0], 20);
    rect.pointerReleased();
    EXPECT_FALSE(rect.pressed);
    EXPECT_FALSE(rect.dragging[1]);
}

TEST(SelectionRect, PressInsideMovesTheWholeRectangle) {
    SelectionRect rect = rectangle(10, 100, 30, 200);
    // The point is 10 from the side edges and 50 from the others, out of reach of all four, so the
    // press takes the inside.
    rect.pointerMoved(20, 150);
    EXPECT_TRUE(rect.pointerPressed());
    EXPECT_TRUE(rect.moving);
    // The offset is pointer minus start, 20 - 10 and 150 - 100. At (25, 100) the start becomes 15
    // and 50, and the size of 20 by 100 is kept.
    EXPECT_EQ(rect.grabOffset[0], 10);
    EXPECT_EQ(rect.grabOffset[1], 50);
    EXPECT_TRUE(rect.pointerMoved(25, 100));
    EXPECT_EQ(rect.start[0], 15);
    EXPECT_EQ(rect.end[0], 35);
    EXPECT_EQ(rect.start[1], 50);
    EXPECT_EQ(rect.end[1], 150);
}

TEST(SelectionRect, PressOutsideStartsANewRectangleOnlyWhenAllowed) {
    SelectionRect rect = rectangle(10, 100, 20, 200);
    rect.pointerMoved(50, 500);
    // False means that no existing part was grabbed, yet the rectangle has already collapsed to
    // the pressed point, which serves as the anchor.
    EXPECT_FALSE(rect.pointerPressed());
    EXPECT_EQ(rect.start[0], 50);
    EXPECT_EQ(rect.end[0], 50);
    EXPECT_EQ(rect.start[1], 500);
    EXPECT_EQ(rect.end[1], 500);
    rect.pointerMoved(40, 600);
    EXPECT_EQ(rect.start[0], 40);
    EXPECT_EQ(rect.end[0], 50);
    EXPECT_EQ(rect.start[1], 500);
    EXPECT_EQ(rect.end[1], 600);

    SelectionRect fixed = rectangle(10, 100, 20, 200);
    fixed.setCanCreate(false);
    fixed.pointerMoved(50, 500);
    EXPECT_FALSE(fixed.pointerPressed());
    // The refused press left no gesture running, so this move is a mere hover.
    fixed.pointerMoved(60, 700);
    EXPECT_EQ(fixed.start[0], 10);
    EXPECT_EQ(fixed.end[1], 200);
}

TEST(SelectionRect, LockedHorizontalAxisNeverChanges) {
    SelectionRect rect = rectangle(0, 100, 512, 200);
    rect.setLocked(true);
    // New rectangle.
    rect.pointerMoved(300, 500);
    rect.pointerPressed();
    rect.pointerMoved(100, 600);
    rect.pointerReleased();
    EXPECT_EQ(rect.start[0], 0);
    EXPECT_EQ(rect.end[0], 512);
    EXPECT_EQ(rect.start[1], 500);
    EXPECT_EQ(rect.end[1], 600);
    // Move.
    rect.pointerMoved(200, 550);
    rect.pointerPressed();
    EXPECT_TRUE(rect.moving);
    rect.pointerMoved(50, 560);
    rect.pointerReleased();
    EXPECT_EQ(rect.start[0], 0);
    EXPECT_EQ(rect.end[0], 512);
    // The pointer was grabbed 50 below the start at 500, so at 560 the start is 510.
    EXPECT_EQ(rect.start[1], 510);
    // Edge drag at the horizontal start is refused; reset keeps the locked bounds.
    rect.pointerMoved(2, 560);
    rect.pointerPressed();
    rect.pointerMoved(40, 560);
    EXPECT_EQ(rect.start[0], 0);
    rect.reset();
    EXPECT_EQ(rect.start[0], 0);
    EXPECT_EQ(rect.end[0], 512);
    EXPECT_EQ(rect.height(), 0);
}

TEST(SelectionRect, ContainsIsHalfOpen) {
    // The end bounds are excluded here, whereas the hover test still counts them as inside the
    // span.
    const SelectionRect rect = rectangle(10, 100, 20, 200);
    EXPECT_TRUE(rect.contains(10, 100));
    EXPECT_TRUE(rect.contains(19, 199));
    EXPECT_FALSE(rect.contains(20, 150));
    EXPECT_FALSE(rect.contains(15, 200));
    EXPECT_FALSE(rect.contains(9, 150));
}

TEST(SelectionRect, BeginDragEndFollowsThePointerFromTheStart) {
    SelectionRect rect = rectangle(10, 100, 20, 200);
    // Starts the drag from code instead of a press: the start at 100 becomes the fixed side of the
    // vertical axis.
    rect.beginDragEnd(1);
    EXPECT_TRUE(rect.pressed);
    EXPECT_TRUE(rect.nearEnd[1]);
    EXPECT_FALSE(rect.nearStart[1]);
    rect.pointerMoved(15, 300);
    EXPECT_EQ(rect.start[1], 100);
    EXPECT_EQ(rect.end[1], 300);
    EXPECT_EQ(rect.end[0], 20);
}

TEST(SelectionRect, BeginMoveUsesTheLastPointer) {
    SelectionRect rect = rectangle(10, 100, 20, 200);
    rect.pointerMoved(12, 120);
    // Takes no position, so the offset comes from the move before: 2 and 20. At (22, 220) the
    // start is therefore 20 and 200.
    rect.beginMove();
    rect.pointerMoved(22, 220);
    EXPECT_EQ(rect.start[0], 20);
    EXPECT_EQ(rect.start[1], 200);
    EXPECT_EQ(rect.width(), 10);
    EXPECT_EQ(rect.height(), 100);
}

TEST(SelectionRect, PointerMovedReportsChanges) {
    SelectionRect rect = rectangle(10, 100, 20, 200);
    // Without a press the result tells whether a near flag changed: 101 sets the top flag, 102
    // keeps it and 150 clears it.
    EXPECT_FALSE(rect.pointerMoved(15, 150));
    EXPECT_TRUE(rect.pointerMoved(15, 101));
    EXPECT_FALSE(rect.pointerMoved(15, 102));
    EXPECT_TRUE(rect.pointerMoved(15, 150));
}

TEST(SelectionRect, ToleranceYWidensTheGrab) {
    SelectionRect rect = rectangle(10, 1000, 20, 2000);
    rect.pointerMoved(15, 1900);
    EXPECT_FALSE(rect.nearEnd[1]);
    rect.setToleranceY(4 * 256);
    // 2024 is exactly 1024 from the start and 24 from the end; both are in reach and the start
    // edge wins.
    rect.pointerMoved(15, 1000 + 1024);
    EXPECT_TRUE(rect.nearStart[1]);
}

} // namespace
