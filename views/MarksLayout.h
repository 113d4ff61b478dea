#pragma once

#include "project/Mark.h"
#include "views/MarkItem.h"

#include <cstdint>
#include <memory>
#include <vector>

class TrackMarks;

// The marks a marks view currently draws, with their geometry and mouse state, and the mark being
// dragged (taken out of the track until the drag ends). GUI thread only.
class MarksLayout {
public:
    explicit MarksLayout(std::shared_ptr<TrackMarks> marksTrack);

    // Refills the items from the track for the current step, scroll and height; nothing when the
    // step is 0. Item boxes keep their mouse state, so a press survives a rebuild.
    void rebuild();
    // Stores the widget's size and applies the width rules to every item in use.
    void resize(int32_t newWidth, int32_t newHeight);
    // Sets item from mark as the rebuild does (text measured again, not in conflict, visible).
    void setItem(MarkItem& item, const Mark& mark) const;
    // Text box, knob and bar positions for the current width.
    void applyWidth(MarkItem& item) const;
    // Index of the first visible item in use under widget point (x, y), or -1.
    int hitTest(int32_t x, int32_t y) const;
    // The parts of an item under content row (x, row), for the press's order of tests.
    static bool inTextBox(const MarkItem& item, int32_t x, int32_t row);
    static bool onKnob(const MarkItem& item, int32_t x, int32_t row);

    std::shared_ptr<TrackMarks> track;
    std::vector<Mark> visibleMarks;
    std::vector<MarkItem> items;
    uint32_t count = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t step = 0;
    int32_t scroll = 0;
    Mark draggedMark;
    MarkItem dragItem;
    bool dragging = false;
};
