#pragma once

#include <cstdint>

// A two-axis selection that follows the pointer: axis 0 horizontal (view pixels), axis 1
// vertical (frames, or rows in the marks view). Reports when the pointer is near an edge, drags
// an edge, moves the whole rectangle or draws a new one; a locked axis keeps its bounds.
// GUI thread only.
class SelectionRect {
public:
    SelectionRect();

    void reset();
    // Stores the pointer; returns whether anything changed (bounds or near flags).
    bool pointerMoved(int32_t x, int32_t y);
    // Returns true when an edge was taken or a move began; false when a new rectangle starts (or
    // nothing happens).
    bool pointerPressed();
    void pointerReleased();
    bool contains(int32_t x, int32_t y) const;
    void beginMove();
    void beginDragEnd(int axis);

    void setLocked(bool lockedX) { locked[0] = lockedX; }
    void setToleranceY(int32_t value) { tolerance[1] = value; }
    void setCanCreate(bool value) { canCreate = value; }
    void setRangeX(int32_t startValue, int32_t length);
    void setRangeY(int32_t startValue, int32_t length);
    int32_t startX() const { return start[0]; }
    int32_t startY() const { return start[1]; }
    int32_t width() const { return end[0] - start[0]; }
    int32_t height() const { return end[1] - start[1]; }

    int32_t mouse[2] = {0, 0};
    int32_t grabOffset[2] = {0, 0};
    int32_t anchor[2] = {0, 0};
    int32_t start[2] = {0, 0};
    int32_t end[2] = {0, 0};
    int32_t tolerance[2] = {4, 4};
    bool canCreate = true;
    bool locked[2] = {false, false};
    bool dragging[2] = {false, false};
    bool nearStart[2] = {false, false};
    bool nearEnd[2] = {false, false};
    bool pressed = false;
    bool moving = false;
};
