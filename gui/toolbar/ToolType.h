#pragma once

#include <QMetaType>

namespace ToolBar {

// Tool numbers; fixed, since they index the tool table and travel in drag data.
enum ToolType {
    TOOL_SEPARATOR = 0,
    TOOL_NEW = 1,
    TOOL_OPEN = 2,
    TOOL_SAVE = 3,
    TOOL_CLOSE = 4,
    TOOL_COPY = 5,
    TOOL_PASTE = 6,
    TOOL_INSERT = 7,
    TOOL_PLAY = 8,
    TOOL_STOP = 9,
    TOOL_HAND = 10,
    TOOL_SELECT_TIME = 11,
    TOOL_SELECT_BOTH = 12,
    TOOL_BANDPASS = 13,
    TOOL_BANDPASS_ZERO = 14,
    TOOL_BANDSUPPRESS = 15,
    TOOL_PEN = 16,
    TOOL_ERASER = 17,
    TOOL_INFO = 18,
    TOOL_TIMESTEP = 19,
    TOOL_CURSOR_SYNC = 20,
    TOOL_COUNT = 21
};

} // namespace ToolBar

Q_DECLARE_METATYPE(ToolBar::ToolType)
