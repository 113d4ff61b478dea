#pragma once

#include <functional>

namespace ToolBar {

// Recognises a press followed by a move beyond a threshold along one axis. Once
// started, every move calls the start function with the pressed item's index
// and the position clamped to [minimum, maximum]. Used by the tool bar, the
// tools bank and the header bar.
class DragDetector {
public:
    using StartFunction = std::function<void(int index, int position)>;

    DragDetector(int minimum, int maximum, int threshold)
        : minimum(minimum), maximum(maximum), threshold(threshold) {}

    // On a press over an item.
    void arm(StartFunction function, int itemIndex, int position);
    void move(int position);
    // On release, and at the start of a drag.
    void disarm();
    bool armed() const { return static_cast<bool>(start); }

    StartFunction start;
    int pressPosition = 0;
    int index = -1;
    int minimum;
    int maximum;
    int threshold;
    bool started = false;
};

} // namespace ToolBar
