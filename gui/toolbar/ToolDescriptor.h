#pragma once

#include "gui/toolbar/ToolType.h"

#include <QByteArray>

#include <cstdint>

class QMimeData;

namespace ToolBar {

// Kinds of tool widget.
enum : int32_t { KIND_BUTTON = 1, KIND_DIAL = 2 };

// One row of the tool table.
struct ToolDescriptor {
    ToolType type;
    int32_t kind;
    uint32_t initialValue;
    bool checkable;
    int32_t group;
    bool sticky;
    const char* icon;
    int32_t width;
    int32_t height;
    const char* caption;
    const char* name;
};

// Every tool, ordered by type; a final row of type TOOL_COUNT with empty fields
// ends it.
extern const ToolDescriptor toolTable[TOOL_COUNT + 1];

// Drag data of a tool, shared by the tool bar and the tools bank.
extern const char* const toolMimeType; // "application/x-marker-tool"
// The type as 4 bytes, little-endian.
QByteArray toolDragPayload(uint32_t type);
QMimeData* toolMimeData(uint32_t type);

} // namespace ToolBar
