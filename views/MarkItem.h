#pragma once

#include "project/Mark.h"
#include "views/SelectionRect.h"

#include <QString>

#include <cstdint>

// The drawn form of one mark in the marks view. Rows are content rows (widget rows plus scroll).
// The box spans the view's width with its horizontal axis locked and covers the mark's interval
// rows vertically; it never creates a new rectangle.
struct MarkItem {
    MarkItem() {
        box.setLocked(true);
        box.setCanCreate(false);
        box.tolerance[0] = 4;
        box.setToleranceY(4);
    }

    SelectionRect box;
    QString text;
    Mark mark;
    int32_t y = 0;          // first row: position / step
    int32_t height = 0;     // interval rows: length / step
    int32_t textWidth = 0;  // width of the text box
    int32_t textHeight = 0; // height of the text box; 0 until measured
    int32_t knobX = 0;      // left of the interval bar
    bool isShort = false;   // under 8 interval rows: the knob under the bar can be grabbed
    bool selected = false;
    bool conflict = false; // while dragged, the new place overlaps another mark
    bool visible = false;  // drawn and hit-tested
};
