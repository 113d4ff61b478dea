/*
 * Turns one-axis positions into drag calls: arm stores the press, move tests the distance, and
 * disarm drops the function so later moves do nothing.
 */
#include "gui/toolbar/DragDetector.h"

#include <algorithm>
#include <cstdlib>

namespace ToolBar {

void DragDetector::arm(StartFunction function, int itemIndex, int position) {
    start = std::move(function);
    index = itemIndex;
    pressPosition = position;
    started = false;
}

void DragDetector::move(int position) {
    if (!start) {
        return;
    }
    if (!started) {
        // With a threshold of 4, a press at 10 starts at 15, not 14.
        started = std::abs(pressPosition - position) > threshold;
        if (!started) {
            return;
        }
    }
    // The start function may disarm this detector while it runs.
    const StartFunction function = start;
    function(index, std::clamp(position, minimum, maximum));
}

void DragDetector::disarm() {
    start = nullptr;
    started = false;
}

} // namespace ToolBar
