/*
 * Works as a small state machine fed by pointer events. While no button is down, pointerMoved sets
 * the near flags; pointerPressed reads those flags and the last stored pointer position to choose
 * between dragging edges, moving and drawing, and later moves act on that choice until
 * pointerReleased. A move to the press position must therefore come before the press.
 */
#include "views/SelectionRect.h"

#include <algorithm>

namespace {

bool within(int32_t value, int32_t centre, int32_t reach) {
    return centre - reach <= value && value <= centre + reach;
}

} // namespace

SelectionRect::SelectionRect() {
    reset();
}

void SelectionRect::reset() {
    for (int a = 0; a < 2; ++a) {
        mouse[a] = 0;
        grabOffset[a] = 0;
        anchor[a] = 0;
        dragging[a] = false;
        nearStart[a] = false;
        nearEnd[a] = false;
        // A locked axis keeps its bounds even here; the locks, tolerances and canCreate are left
        // as they are too.
        if (!locked[a]) {
            start[a] = 0;
            end[a] = 0;
        }
    }
    pressed = false;
    moving = false;
}

bool SelectionRect::pointerMoved(int32_t x, int32_t y) {
    const int32_t oldStart[2] = {start[0], start[1]};
    const int32_t oldEnd[2] = {end[0], end[1]};
    const bool oldNearStart[2] = {nearStart[0], nearStart[1]};
    const bool oldNearEnd[2] = {nearEnd[0], nearEnd[1]};
    mouse[0] = x;
    mouse[1] = y;

    if (moving) {
        for (int a = 0; a < 2; ++a) {
            if (locked[a]) {
                continue;
            }
            // The extent is taken before start changes, so the move keeps the size. Grabbed at 14
            // with start 10, the offset is 4, and a pointer at 30 puts start at 26.
            const int32_t extent = end[a] - start[a];
            start[a] = mouse[a] - grabOffset[a];
            end[a] = start[a] + extent;
        }
    } else if (pressed) {
        for (int a = 0; a < 2; ++a) {
            if (locked[a] || !dragging[a]) {
                continue;
            }
            // The anchor is the edge that stays put, and the pointer may cross it while start
            // stays at or below end: with anchor 50, a pointer at 30 gives 30 to 50, and at 70
            // gives 50 to 70.
            start[a] = std::min(mouse[a], anchor[a]);
            end[a] = std::max(mouse[a], anchor[a]);
        }
    } else {
        for (int a = 0; a < 2; ++a) {
            nearStart[a] = false;
            nearEnd[a] = false;
        }
        if (start[0] != end[0] && start[1] != end[1]) {
            for (int a = 0; a < 2; ++a) {
                const int b = 1 - a;
                // An edge counts only while the pointer is within the rectangle's span on the
                // other axis. Near a corner both axes can be flagged, and a press then drags both
                // edges.
                if (mouse[b] < start[b] || mouse[b] > end[b]) {
                    continue;
                }
                // Start wins when a narrow rectangle has both edges in reach: for 10 to 14 with
                // tolerance 4, a pointer at 12 flags only the start.
                if (within(mouse[a], start[a], tolerance[a])) {
                    nearStart[a] = true;
                } else if (within(mouse[a], end[a], tolerance[a])) {
                    nearEnd[a] = true;
                }
            }
        }
    }

    for (int a = 0; a < 2; ++a) {
        if (start[a] != oldStart[a] || end[a] != oldEnd[a] || nearStart[a] != oldNearStart[a] ||
            nearEnd[a] != oldNearEnd[a]) {
            return true;
        }
    }
    return false;
}

bool SelectionRect::pointerPressed() {
    pressed = true;
    moving = false;
    bool edgeTaken = false;
    for (int a = 0; a < 2; ++a) {
        if (locked[a]) {
            continue;
        }
        dragging[a] = false;
        if (nearStart[a]) {
            anchor[a] = end[a];
            dragging[a] = true;
            edgeTaken = true;
        } else if (nearEnd[a]) {
            anchor[a] = start[a];
            dragging[a] = true;
            edgeTaken = true;
        }
    }
    if (edgeTaken) {
        return true;
    }
    // Tested after the edges, because the inner part of an edge's tolerance also lies in the
    // rectangle and would otherwise begin a move.
    if (contains(mouse[0], mouse[1])) {
        beginMove();
        return true;
    }
    if (canCreate) {
        for (int a = 0; a < 2; ++a) {
            if (locked[a]) {
                continue;
            }
            dragging[a] = true;
            anchor[a] = mouse[a];
            // The new rectangle starts with no extent on its unlocked axes and grows from the
            // anchor with the next moves.
            start[a] = mouse[a];
            end[a] = mouse[a];
            nearStart[a] = false;
            nearEnd[a] = false;
        }
    }
    return false;
}

void SelectionRect::pointerReleased() {
    pressed = false;
    moving = false;
    dragging[0] = false;
    dragging[1] = false;
}

bool SelectionRect::contains(int32_t x, int32_t y) const {
    return start[0] <= x && x < end[0] && start[1] <= y && y < end[1];
}

void SelectionRect::beginMove() {
    moving = true;
    grabOffset[0] = mouse[0] - start[0];
    grabOffset[1] = mouse[1] - start[1];
}

void SelectionRect::beginDragEnd(int axis) {
    if (axis < 0 || axis > 1) {
        return;
    }
    // Puts the object in the state a press near the end edge would leave, without needing the
    // pointer there.
    pressed = true;
    moving = false;
    nearStart[axis] = false;
    nearEnd[axis] = true;
    anchor[axis] = start[axis];
    dragging[axis] = true;
}

// Sets the bounds even on a locked axis; the lock holds only against the pointer and reset.
void SelectionRect::setRangeX(int32_t startValue, int32_t length) {
    start[0] = startValue;
    end[0] = startValue + length;
}

void SelectionRect::setRangeY(int32_t startValue, int32_t length) {
    start[1] = startValue;
    end[1] = startValue + length;
}
