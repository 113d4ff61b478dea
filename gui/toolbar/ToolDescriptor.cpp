/*
 * Holds the fixed table that describes the tools and packs a tool's type into drag data. Rows are
 * looked up by type, so a row's position must equal its type number. Checkable rows sharing a
 * nonzero group exclude one another, and a sticky row can't be switched off by its own click, so
 * group 1 begins with Stop down and group 2 with Select time down. The last string is the key
 * under which the tool bar stores layout and state; it must keep its exact spelling, or saved
 * entries no longer match.
 */
#include "gui/toolbar/ToolDescriptor.h"

#include <QMimeData>

namespace ToolBar {

// clang-format off
const ToolDescriptor toolTable[TOOL_COUNT + 1] = {
    {TOOL_SEPARATOR, 1, 0, false, 0, false, ":/images/tools/separator-16x24.png", 16, 24, "Separator", "separator"},
    {TOOL_NEW, 1, 0, false, 0, false, ":/images/tools/new-24x24.png", 24, 24, "New", "new"},
    {TOOL_OPEN, 1, 0, false, 0, false, ":/images/tools/open-24x24.png", 24, 24, "Open", "open"},
    {TOOL_SAVE, 1, 0, false, 0, false, ":/images/tools/save-24x24.png", 24, 24, "Save", "save"},
    {TOOL_CLOSE, 1, 0, false, 0, false, ":/images/tools/remove-24x24.png", 24, 24, "Close", "close"},
    {TOOL_COPY, 1, 0, false, 0, false, ":/images/tools/copy-24x24.png", 24, 24, "Copy", "copy"},
    {TOOL_PASTE, 1, 0, false, 0, false, ":/images/tools/paste-24x24.png", 24, 24, "Paste", "paste"},
    {TOOL_INSERT, 1, 1, true, 0, false, ":/images/tools/insert-24x24.png", 24, 24, "Insert mode", "insert"},
    {TOOL_PLAY, 1, 0, true, 1, true, ":/images/tools/play-24x24.png", 24, 24, "Play", "play"},
    {TOOL_STOP, 1, 1, true, 1, true, ":/images/tools/stop-24x24.png", 24, 24, "Stop", "stop"},
    {TOOL_HAND, 1, 0, true, 2, true, ":/images/tools/hand-24x24.png", 24, 24, "Drag", "hand"},
    {TOOL_SELECT_TIME, 1, 1, true, 2, true, ":/images/tools/select-time-24x24.png", 24, 24, "Select time", "select_time"},
    {TOOL_SELECT_BOTH, 1, 0, true, 2, true, ":/images/tools/select-both-24x24.png", 24, 24, "Select 2D", "select_both"},
    {TOOL_BANDPASS, 1, 0, true, 3, false, ":/images/tools/band-pass-24x24.png", 24, 24, "Bandpass filter", "bandbass"},
    {TOOL_BANDPASS_ZERO, 1, 0, true, 3, false, ":/images/tools/band-pass-zero-24x24.png", 24, 24, "FFT left shift", "bandbass_zero"},
    {TOOL_BANDSUPPRESS, 1, 0, true, 3, false, ":/images/tools/band-suppress-24x24.png", 24, 24, "Band suppress filter", "bandsuppress"},
    {TOOL_PEN, 1, 0, true, 4, false, ":/images/tools/pen-green-visualpharm-24x24.png", 24, 24, "Pen", "pen"},
    {TOOL_ERASER, 1, 0, true, 4, false, ":/images/tools/eraser-24x24.png", 24, 24, "Eraser", "eraser"},
    {TOOL_INFO, 1, 0, false, 0, false, ":/images/tools/info-24x24.png", 24, 24, "Info/help", "info"},
    {TOOL_TIMESTEP, 2, 256, false, 0, false, ":/images/tools/timestep-100x24.png", 100, 24, "Time step", "timestep"},
    {TOOL_CURSOR_SYNC, 1, 0, true, 0, false, ":/images/tools/cursor-sync-24x24.png", 24, 24, "Cursor sync", "cursor_async"},
    {TOOL_COUNT, 0, 0, false, 0, false, "", 0, 0, "", ""},
};
// clang-format on

const char* const toolMimeType = "application/x-marker-tool";

// Shifting, instead of copying memory, keeps the byte order the same on every machine: type 19
// becomes 13 00 00 00 in hex. WidgetToolBar::dropEvent reverses this and refuses other lengths.
QByteArray toolDragPayload(uint32_t type) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((type >> (8 * i)) & 0xff);
    }
    return bytes;
}

// The caller owns the returned object; both drag sources hand it to a QDrag, which takes it over.
QMimeData* toolMimeData(uint32_t type) {
    auto* data = new QMimeData;
    data->setData(toolMimeType, toolDragPayload(type));
    return data;
}

} // namespace ToolBar
