/*
 * Lays out one row per tool from the table, paints the rows and starts a drag when a pressed row
 * is pulled vertically. Entries are pushed in table order, so an entry's index is also its row in
 * toolTable. A press arms the detector, moves feed it, and startBankDrag runs once the threshold
 * is passed.
 */
#include "gui/toolbar/WidgetToolBankContent.h"

#include "gui/toolbar/ToolDescriptor.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ToolBar {

WidgetToolBankContent::WidgetToolBankContent(QWidget* parent) : QWidget(parent) {
    int y = 0;
    for (int t = 0; t < TOOL_COUNT; ++t) {
        const ToolDescriptor& d = toolTable[t];
        // Width stays 0 until the first resize event, and text height until the first paint. A
        // 24-pixel picture gives a 28-pixel row and a step of 31, so y 28 to 30 belongs to no
        // entry.
        entries.push_back(
            BankEntry{d.type, QPixmap(d.icon), QString(d.caption), 0, y, 0, d.height + 4, 0});
        y += d.height + 7;
    }
    resize(555, y);
}

int WidgetToolBankContent::entryAt(int y) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].y <= y && y < entries[i].y + entries[i].height) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void WidgetToolBankContent::startBankDrag(int index) {
    if (index < 0 || index >= static_cast<int>(entries.size())) {
        return;
    }
    // Disarmed before exec, which runs its own event loop and may swallow the release that would
    // otherwise disarm.
    dragDetector.disarm();
    auto* drag = new QDrag(this);
    drag->setPixmap(QPixmap(toolTable[index].icon));
    drag->setMimeData(toolMimeData(entries[index].type));
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void WidgetToolBankContent::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int y = static_cast<int>(event->position().y());
    const int i = entryAt(y);
    if (i < 0) {
        return;
    }
    dragDetector.arm([this](int index, int) { startBankDrag(index); }, i, y);
}

void WidgetToolBankContent::mouseReleaseEvent(QMouseEvent*) {
    dragDetector.disarm();
}

void WidgetToolBankContent::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    dragDetector.move(static_cast<int>(event->position().y()));
}

void WidgetToolBankContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    for (BankEntry& e : entries) {
        painter.drawPixmap(e.x + 2, e.y + 2, e.picture);
        // Zero means not measured yet; the height is taken once, when a painter's font metrics are
        // at hand, and kept.
        if (e.textHeight == 0) {
            e.textHeight = painter.fontMetrics()
                               .boundingRect(QRect(0, 0, e.width, 10000),
                                             Qt::AlignLeft | Qt::TextWordWrap, e.caption)
                               .height();
        }
        // drawText takes a baseline, not a top edge. For a row height of 28 and a text height of
        // 16 the spare 8 is halved, giving y + 22.
        const int baseline = e.y + 2 + e.textHeight + std::max(0, e.height - e.textHeight - 4) / 2;
        painter.drawText(QPoint(e.x + e.picture.width() + 5, baseline), e.caption);
    }
}

void WidgetToolBankContent::resizeEvent(QResizeEvent*) {
    for (BankEntry& e : entries) {
        e.width = width();
    }
}

} // namespace ToolBar
