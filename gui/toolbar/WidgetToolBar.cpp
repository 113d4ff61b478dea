/*
 * Keeps a row of tools with their values and shows them as flat buttons and dials. layout, widgets
 * and pictures run in parallel, so a changed layout needs rebuildWidgets, while values and enabled
 * are indexed by type and outlast the widgets. A click goes through toolClicked and setValue and
 * leaves as signalAction if accepted; a dial stores its value directly. In customising mode the
 * widgets are hidden, and the bar paints the pictures and lets tools be dragged out. The
 * destructor still writes to the settings, so they must outlive the bar.
 */
#include "gui/toolbar/WidgetToolBar.h"

#include "core/Settings.h"
#include "gui/WidgetDial.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace ToolBar {

namespace {

using Handler = void (WidgetToolBar::*)();

// The click handler of each parameterless tool, by type; none for the separator
// and the dial.
const Handler clickHandlers[TOOL_COUNT] = {
    nullptr,
    &WidgetToolBar::slot_TOOL_NEW,
    &WidgetToolBar::slot_TOOL_OPEN,
    &WidgetToolBar::slot_TOOL_SAVE,
    &WidgetToolBar::slot_TOOL_CLOSE,
    &WidgetToolBar::slot_TOOL_COPY,
    &WidgetToolBar::slot_TOOL_PASTE,
    &WidgetToolBar::slot_TOOL_INSERT,
    &WidgetToolBar::slot_TOOL_PLAY,
    &WidgetToolBar::slot_TOOL_STOP,
    &WidgetToolBar::slot_TOOL_HAND,
    &WidgetToolBar::slot_TOOL_SELECT_TIME,
    &WidgetToolBar::slot_TOOL_SELECT_BOTH,
    &WidgetToolBar::slot_TOOL_BANDPASS,
    &WidgetToolBar::slot_TOOL_BANDPASS_ZERO,
    &WidgetToolBar::slot_TOOL_BANDSUPPRESS,
    &WidgetToolBar::slot_TOOL_PEN,
    &WidgetToolBar::slot_TOOL_ERASER,
    &WidgetToolBar::slot_TOOL_INFO,
    nullptr,
    &WidgetToolBar::slot_TOOL_CURSOR_SYNC,
};

// Nothing plays when the program starts, so Play and Stop are neither restored nor stored as
// playing: a Play left down would refuse the first click.
bool isPlaybackTool(uint32_t type) {
    return type == TOOL_PLAY || type == TOOL_STOP;
}

} // namespace

WidgetToolBar::WidgetToolBar(QWidget* parent, Settings::Settings* settings)
    : QWidget(parent), settings(settings) {
    setAcceptDrops(true);
    // Defaults come first, because setValue compares with the current value and a tool absent from
    // the layout keeps its default.
    for (int t = 0; t < TOOL_COUNT; ++t) {
        toolsByType[t] = &toolTable[t];
        values[t] = toolTable[t].initialValue;
        enabled[t] = 1;
    }
    // Stored names that match no table row are skipped. A name may occur more than once, as
    // separators do; such widgets share one value.
    for (const std::string& name : settings->toolbar.layout) {
        for (int t = 0; t < TOOL_COUNT; ++t) {
            if (name == toolTable[t].name) {
                layout.push_back(&toolTable[t]);
                const uint32_t state = settings->toolbar.state(name);
                if (!isPlaybackTool(static_cast<uint32_t>(t))) {
                    // The rules of setValue make the restore independent of order within a group:
                    // after Pen is restored to 1, Eraser's stored 0 equals its current value and
                    // returns early, without clearing Pen.
                    setValue(static_cast<uint32_t>(t), state);
                }
                break;
            }
        }
    }
    rebuildWidgets();
    updateWidgets();
}

WidgetToolBar::~WidgetToolBar() {
    storeStates();
    storeLayout();
}

uint32_t WidgetToolBar::value(uint32_t type) const {
    return type < TOOL_COUNT ? values[type] : 0;
}

// Returns whether the request counts as an action, which is not the same as whether the value
// changed. It touches neither widgets nor settings; callers follow with updateWidgets where the
// display must match.
bool WidgetToolBar::setValue(uint32_t type, uint32_t v) {
    if (type >= TOOL_COUNT || v == value(type)) {
        return false;
    }
    const ToolDescriptor* d = toolsByType[type];
    if (d->kind == KIND_DIAL) {
        values[type] = v;
        return true;
    }
    // A plain command such as New is accepted but stays at 0, so its next click asks for 1 again
    // and is accepted too.
    if (!d->checkable) {
        return true;
    }
    // A sticky tool goes up only when another of its group goes down: clicking Play while it is
    // down is refused, clicking Stop clears it.
    if (v == 0 && d->sticky) {
        return false;
    }
    // Clears the whole group, this tool included, before the new value is set. Group 0 means no
    // group and must be left out, or Insert mode and Cursor sync would switch each other off.
    if (d->group != 0) {
        for (int t = 0; t < TOOL_COUNT; ++t) {
            if (toolsByType[t]->group == d->group) {
                values[t] = 0;
            }
        }
    }
    values[type] = v;
    return true;
}

void WidgetToolBar::setValueAndUpdate(uint32_t type, uint32_t v) {
    setValue(type, v);
    updateWidgets();
}

// Returns the new time step and emits no signal itself, so the caller has to act on the result.
uint32_t WidgetToolBar::doubleValue() {
    uint32_t& step = values[TOOL_TIMESTEP];
    // Below this limit the largest product is 4294967292, which still fits in 32 bits; at or above
    // it the step stays as it is.
    if (step < 2147483647u) {
        step *= 2;
    }
    updateWidgets();
    return step;
}

uint32_t WidgetToolBar::halveValue() {
    uint32_t& step = values[TOOL_TIMESTEP];
    // Integer halving stops at 1, so 3 becomes 1 and a step of 1 never drops to 0.
    if (step > 1) {
        step /= 2;
    }
    updateWidgets();
    return step;
}

void WidgetToolBar::setToolEnabled(uint32_t type, bool flag) {
    if (type >= TOOL_COUNT) {
        return;
    }
    enabled[type] = flag ? 1 : 0;
    // All widgets are refreshed because one type may appear several times in the layout. The flag
    // is kept per type, so it also applies to widgets built later, and the tool's value is
    // unaffected.
    for (size_t i = 0; i < widgets.size(); ++i) {
        widgets[i]->setEnabled(enabled[layout[i]->type] != 0);
    }
    updateWidgets();
}

void WidgetToolBar::setCustomising(bool flag) {
    customising = flag;
    for (QWidget* widget : widgets) {
        // Hidden widgets no longer take the mouse, so presses reach the bar itself.
        widget->setVisible(!flag);
    }
    update();
}

// Inserts before the tool at position; a negative position, or one at or past the end, appends. A
// type already on the bar is added again.
bool WidgetToolBar::insertTool(uint32_t type, int position) {
    if (type >= TOOL_COUNT) {
        return false;
    }
    const ToolDescriptor* d = toolsByType[type];
    if (position < 0 || position >= static_cast<int>(layout.size())) {
        layout.push_back(d);
    } else {
        layout.insert(layout.begin() + position, d);
    }
    rebuildWidgets();
    updateWidgets();
    return true;
}

void WidgetToolBar::updateWidgets() {
    for (size_t i = 0; i < layout.size(); ++i) {
        const uint32_t v = values[layout[i]->type];
        if (layout[i]->kind == KIND_DIAL) {
            // The casts rely on rebuildWidgets choosing the widget class by the same kind field.
            static_cast<WidgetDial*>(widgets[i])->setValue(v);
        } else {
            // The buttons are not checkable in Qt's sense; the down state alone shows the value.
            static_cast<QPushButton*>(widgets[i])->setDown(v != 0);
        }
    }
}

// Replaces every widget to match layout. New widgets don't carry the tools' values yet;
// updateWidgets applies those.
void WidgetToolBar::rebuildWidgets() {
    pictures.assign(layout.size(), QPixmap());
    for (size_t i = 0; i < layout.size(); ++i) {
        pictures[i] = QPixmap(layout[i]->icon);
    }
    for (QWidget* widget : widgets) {
        delete widget;
    }
    widgets.assign(layout.size(), nullptr);

    int x = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
        const ToolDescriptor* d = layout[i];
        if (d->kind == KIND_DIAL) {
            auto* dial = new WidgetDial(this);
            dial->setFocusPolicy(Qt::NoFocus);
            dial->setGeometry(x, 0, d->width, d->height);
            connect(dial, &WidgetDial::valueChanged, this, &WidgetToolBar::slot_TOOL_TIMESTEP);
            widgets[i] = dial;
        } else {
            auto* button = new QPushButton(this);
            button->setFocusPolicy(Qt::NoFocus);
            button->setFlat(true);
            button->setGeometry(x, 0, d->width, d->height);
            button->setIconSize(QSize(d->width, d->height));
            button->setIcon(QIcon(d->icon));
            button->setToolTip(d->caption);
            if (Handler handler = clickHandlers[d->type]) {
                connect(button, &QPushButton::clicked, this, handler);
            }
            widgets[i] = button;
        }
        // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
        widgets[i]->setVisible(!customising);
        x += d->width;
    }
    // A drop position refers to the old layout, so it is void after a rebuild.
    dropX = dropIndex = -1;
    for (size_t i = 0; i < layout.size(); ++i) {
        widgets[i]->setEnabled(enabled[layout[i]->type] != 0);
    }
}

// Only tools on the bar are written; a removed tool's stored state is not touched here. Play and
// Stop are written as 0 and 1, their table defaults, whatever is playing.
void WidgetToolBar::storeStates() {
    for (const ToolDescriptor* d : layout) {
        settings->toolbar.state(d->name) =
            isPlaybackTool(d->type) ? toolTable[d->type].initialValue : values[d->type];
    }
}

void WidgetToolBar::storeLayout() {
    settings->toolbar.layout.clear();
    for (const ToolDescriptor* d : layout) {
        settings->toolbar.layout.push_back(d->name);
    }
}

// Returns the layout index of the tool under x, or -1. Each tool covers its left edge but not its
// right: after a 16-pixel separator, x 16 belongs to the next tool.
int WidgetToolBar::toolAt(int x) const {
    uint32_t x0 = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
        const uint32_t w = static_cast<uint32_t>(layout[i]->width);
        // As unsigned, a negative x becomes a huge number and falls past every tool, so no
        // separate check is needed.
        if (x0 <= static_cast<uint32_t>(x) && static_cast<uint32_t>(x) < x0 + w) {
            return static_cast<int>(i);
        }
        x0 += w;
    }
    return -1;
}

int WidgetToolBar::totalWidth() const {
    int total = 0;
    for (const ToolDescriptor* d : layout) {
        total += d->width;
    }
    return total;
}

void WidgetToolBar::startToolDrag(int position) {
    // Must precede exec, whose own event loop could otherwise let further moves start a second
    // drag.
    dragDetector.disarm();
    if (position < 0 || position >= static_cast<int>(layout.size())) {
        return;
    }
    // Points into the static table, so it remains valid after the layout entry is erased. The
    // picture is taken before the rebuild, which reassigns pictures.
    const ToolDescriptor* d = layout[position];
    auto* drag = new QDrag(this);
    drag->setPixmap(pictures[position]);
    drag->setMimeData(toolMimeData(d->type));
    // The tool leaves the bar now; a drop back on the bar inserts it again.
    layout.erase(layout.begin() + position);
    rebuildWidgets();
    update();
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

// Shared end of the button clicks: asks for the opposite value, then shows, stores and announces
// the result, in that order, so receivers of the signal find the bar settled.
void WidgetToolBar::toolClicked(ToolType type) {
    const bool accepted = setValue(type, values[type] == 0 ? 1 : 0);
    // Needed even after a refusal, since Qt raises a button when it is released and a sticky tool
    // would look switched off.
    updateWidgets();
    storeStates();
    if (accepted) {
        // Sends the value now held, which is 0 for plain commands and 1 or 0 for checkable tools.
        emit signalAction(type, values[type]);
    }
}

void WidgetToolBar::slot_TOOL_NEW() {
    toolClicked(TOOL_NEW);
}
void WidgetToolBar::slot_TOOL_OPEN() {
    toolClicked(TOOL_OPEN);
}
void WidgetToolBar::slot_TOOL_SAVE() {
    toolClicked(TOOL_SAVE);
}
void WidgetToolBar::slot_TOOL_CLOSE() {
    toolClicked(TOOL_CLOSE);
}
void WidgetToolBar::slot_TOOL_COPY() {
    toolClicked(TOOL_COPY);
}
void WidgetToolBar::slot_TOOL_PASTE() {
    toolClicked(TOOL_PASTE);
}
void WidgetToolBar::slot_TOOL_INSERT() {
    toolClicked(TOOL_INSERT);
}
void WidgetToolBar::slot_TOOL_PLAY() {
    toolClicked(TOOL_PLAY);
}
void WidgetToolBar::slot_TOOL_STOP() {
    toolClicked(TOOL_STOP);
}
void WidgetToolBar::slot_TOOL_INFO() {
    toolClicked(TOOL_INFO);
}
void WidgetToolBar::slot_TOOL_HAND() {
    toolClicked(TOOL_HAND);
}
void WidgetToolBar::slot_TOOL_SELECT_TIME() {
    toolClicked(TOOL_SELECT_TIME);
}
void WidgetToolBar::slot_TOOL_SELECT_BOTH() {
    toolClicked(TOOL_SELECT_BOTH);
}
void WidgetToolBar::slot_TOOL_BANDPASS() {
    toolClicked(TOOL_BANDPASS);
}
void WidgetToolBar::slot_TOOL_BANDPASS_ZERO() {
    toolClicked(TOOL_BANDPASS_ZERO);
}
void WidgetToolBar::slot_TOOL_BANDSUPPRESS() {
    toolClicked(TOOL_BANDSUPPRESS);
}
void WidgetToolBar::slot_TOOL_PEN() {
    toolClicked(TOOL_PEN);
}
void WidgetToolBar::slot_TOOL_ERASER() {
    toolClicked(TOOL_ERASER);
}
void WidgetToolBar::slot_TOOL_CURSOR_SYNC() {
    toolClicked(TOOL_CURSOR_SYNC);
}

// Bypasses setValue, so every change the dial reports is passed on. The settings get it with the
// next button click or in the destructor.
void WidgetToolBar::slot_TOOL_TIMESTEP(uint v) {
    values[TOOL_TIMESTEP] = v;
    emit signalAction(TOOL_TIMESTEP, v);
}

void WidgetToolBar::mousePressEvent(QMouseEvent* event) {
    // Only in customising mode does the bar itself get presses over its tools.
    if (!customising) {
        return;
    }
    const int x = static_cast<int>(event->position().x());
    const int i = toolAt(x);
    if (i < 0) {
        return;
    }
    dragDetector.arm([this](int index, int) { startToolDrag(index); }, i, x);
}

void WidgetToolBar::mouseReleaseEvent(QMouseEvent*) {
    dragDetector.disarm();
}

void WidgetToolBar::mouseMoveEvent(QMouseEvent* event) {
    dragDetector.move(static_cast<int>(event->position().x()));
}

void WidgetToolBar::paintEvent(QPaintEvent*) {
    if (!customising) {
        return;
    }
    QPainter painter(this);
    int x = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        painter.drawPixmap(x, 0, pictures[i]);
        x += layout[i]->width;
    }
    // The insertion mark is two pixels wide and is drawn only while dropX is set.
    if (dropX != -1) {
        painter.setPen(Qt::black);
        painter.drawLine(dropX, 0, dropX, height() - 1);
        painter.drawLine(dropX + 1, 0, dropX + 1, height() - 1);
    }
}

void WidgetToolBar::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(toolMimeType)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Marks the left edge of the tool under the pointer: with a separator of 16 followed by New, x 20
// gives index 1 and a line at 16.
void WidgetToolBar::dragMoveEvent(QDragMoveEvent* event) {
    const int x = static_cast<int>(event->position().x());
    const int i = toolAt(x);
    if (i >= 0) {
        int x0 = 0;
        for (int k = 0; k < i; ++k) {
            x0 += layout[k]->width;
        }
        dropIndex = i;
        dropX = x0;
    } else {
        // Past the last tool the line goes to the end, and index -1 makes insertTool append.
        dropIndex = -1;
        dropX = totalWidth();
    }
    if (event->mimeData()->hasFormat(toolMimeType)) {
        event->acceptProposedAction();
    }
    update();
}

void WidgetToolBar::dragLeaveEvent(QDragLeaveEvent*) {
    dropX = -1;
    update();
}

void WidgetToolBar::dropEvent(QDropEvent* event) {
    const QByteArray bytes = event->mimeData()->data(toolMimeType);
    // Data without the tool format yields an empty array, so this also turns away foreign drops.
    if (bytes.size() != 4) {
        event->ignore();
        return;
    }
    uint32_t type = 0;
    for (int i = 0; i < 4; ++i) {
        // The step through uint8_t prevents sign extension where char is signed; a byte of 0x80 or
        // more would otherwise set all higher bits.
        type |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    }
    // The index is passed by value, so the reset inside rebuildWidgets can't disturb it. For a
    // tool dragged from this bar it counts the remaining tools, since the dragged one has already
    // left.
    insertTool(type, dropIndex);
    event->acceptProposedAction();
    dropX = dropIndex = -1;
    update();
}

} // namespace ToolBar
