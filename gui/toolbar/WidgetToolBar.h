#pragma once

#include "gui/toolbar/DragDetector.h"
#include "gui/toolbar/ToolDescriptor.h"
#include "gui/toolbar/ToolType.h"

#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace Settings {
class Settings;
}

namespace ToolBar {

// The strip of tool buttons. Its layout (which tools, in which order) and the
// tools' values come from the settings; values of placed tools are written back
// on every click and at destruction, the layout only at destruction. In
// customising mode the buttons are hidden, their pictures are drawn instead,
// and tools are dragged on and off. GUI thread only.
class WidgetToolBar : public QWidget {
    Q_OBJECT
public:
    // settings is not owned and outlives the bar.
    WidgetToolBar(QWidget* parent, Settings::Settings* settings);
    ~WidgetToolBar() override;

    // The type's value, 0 for a type of 21 or more.
    uint32_t value(uint32_t type) const;
    // Applies the toggle, group and sticky rules; true when the value was
    // accepted.
    bool setValue(uint32_t type, uint32_t v);
    // setValue and updateWidgets; no signal, no store.
    void setValueAndUpdate(uint32_t type, uint32_t v);
    // The time-step tool only; they update the widgets but do not store the
    // states.
    uint32_t doubleValue();
    uint32_t halveValue();
    void setToolEnabled(uint32_t type, bool flag);
    void setCustomising(bool flag);
    // Before position, or at the end when it is negative; false for a type of 21
    // or more.
    bool insertTool(uint32_t type, int position);

    void updateWidgets();
    void rebuildWidgets();
    void storeStates();
    void storeLayout();
    void startToolDrag(int position);

    // The placed tool under x, -1 for none.
    int toolAt(int x) const;
    // The sum of the widths of the placed tools.
    int totalWidth() const;

    Settings::Settings* settings;
    int32_t dropX = -1;
    int32_t dropIndex = -1;
    bool customising = false;
    const ToolDescriptor* toolsByType[TOOL_COUNT];
    std::vector<const ToolDescriptor*> layout;
    std::vector<QWidget*> widgets;
    uint32_t values[TOOL_COUNT];
    uint32_t enabled[TOOL_COUNT];
    std::vector<QPixmap> pictures;
    DragDetector dragDetector{-99, 99, 4};

signals:
    void signalAction(ToolBar::ToolType type, uint value);

public slots:
    void slot_TOOL_NEW();
    void slot_TOOL_OPEN();
    void slot_TOOL_SAVE();
    void slot_TOOL_CLOSE();
    void slot_TOOL_COPY();
    void slot_TOOL_PASTE();
    void slot_TOOL_INSERT();
    void slot_TOOL_PLAY();
    void slot_TOOL_STOP();
    void slot_TOOL_INFO();
    void slot_TOOL_HAND();
    void slot_TOOL_SELECT_TIME();
    void slot_TOOL_SELECT_BOTH();
    void slot_TOOL_BANDPASS();
    void slot_TOOL_BANDPASS_ZERO();
    void slot_TOOL_BANDSUPPRESS();
    void slot_TOOL_PEN();
    void slot_TOOL_ERASER();
    void slot_TOOL_TIMESTEP(uint v);
    void slot_TOOL_CURSOR_SYNC();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The click handler of every parameterless tool.
    void toolClicked(ToolType type);
};

} // namespace ToolBar
