#pragma once

#include <memory>

class WidgetTracksGroup;
namespace ToolBar {
class WidgetToolBank;
}

// One open project of the main window: an ordinary project shown by its tracks
// group, or a tools bank. Exactly one of the two is set; dropping the last
// reference destroys the widget.
struct ProjectEntry {
    std::shared_ptr<WidgetTracksGroup> tracksGroup;
    std::shared_ptr<ToolBar::WidgetToolBank> toolBank;
};
