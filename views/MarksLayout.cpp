/*
 * Turns the marks of a track into drawable items and finds the item under the mouse. A rebuild
 * queries the marks for the visible rows and converts positions from frames to content rows; a
 * resize only reapplies the width rules. Hit tests add the scroll to the widget's y, because items
 * are placed in content rows.
 */
#include "views/MarksLayout.h"

#include "project/TrackMarks.h"

#include <utility>

MarksLayout::MarksLayout(std::shared_ptr<TrackMarks> marksTrack) : track(std::move(marksTrack)) {}

void MarksLayout::rebuild() {
    if (step == 0 || !track) {
        return;
    }
    const uint32_t rows = height > 0 ? static_cast<uint32_t>(height) : 0;
    // One mark per row plus the one that starts above the top row.
    if (visibleMarks.size() < rows + 1) {
        visibleMarks.resize(rows + 1);
    }
    if (items.size() < rows + 1) {
        items.resize(rows + 1);
    }
    const uint32_t first = step * static_cast<uint32_t>(scroll);
    count = track->queryMarks(first, step, visibleMarks.data(), rows);
    for (uint32_t i = 0; i < count; ++i) {
        setItem(items[i], visibleMarks[i]);
    }
}

void MarksLayout::resize(int32_t newWidth, int32_t newHeight) {
    width = newWidth;
    height = newHeight;
    for (uint32_t i = 0; i < count && i < items.size(); ++i) {
        // A new width can wrap the text differently, so its height has to be measured again.
        items[i].textHeight = 0;
        applyWidth(items[i]);
    }
}

void MarksLayout::setItem(MarkItem& item, const Mark& mark) const {
    item.mark = mark;
    item.text = QString::fromUtf8(mark.text.data(), static_cast<qsizetype>(mark.text.size()));
    item.selected = mark.selected;
    // With step 100, a mark at 1050 with length 320 gets y 10 and height 3, which makes it short.
    item.y = step != 0 ? static_cast<int32_t>(mark.pos / step) : 0;
    item.height = step != 0 ? static_cast<int32_t>(mark.len / step) : 0;
    item.isShort = item.height < 8;
    item.box.setRangeY(item.y, item.height);
    item.textHeight = 0;
    item.visible = true;
    item.conflict = false;
    applyWidth(item);
}

void MarksLayout::applyWidth(MarkItem& item) const {
    item.box.setRangeX(0, width);
    // A width of 100 leaves 84 for the text and puts the bar at 84; a width of 30 gives the text
    // everything and the bar starts at 0.
    const bool roomForBar = width >= 36;
    item.textWidth = roomForBar ? width - 16 : width;
    item.knobX = roomForBar ? width - 16 : 0;
}

bool MarksLayout::inTextBox(const MarkItem& item, int32_t x, int32_t row) {
    // Before the text is measured its height is 0, so no row can match.
    return item.y <= row && row < item.y + item.textHeight && x < item.textWidth;
}

bool MarksLayout::onKnob(const MarkItem& item, int32_t x, int32_t row) {
    // The knob covers 16 columns and the 8 rows right below the interval: rows 13 to 20 for y 10
    // and height 3.
    return item.isShort && item.knobX <= x && x < item.knobX + 16 && item.y + item.height <= row &&
           row < item.y + item.height + 8;
}

int MarksLayout::hitTest(int32_t x, int32_t y) const {
    const int32_t row = y + scroll;
    // Where items overlap, the lowest index wins.
    for (uint32_t i = 0; i < count && i < items.size(); ++i) {
        const MarkItem& item = items[i];
        if (!item.visible) {
            continue;
        }
        if (inTextBox(item, x, row) || item.box.contains(x, row) || onKnob(item, x, row)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
