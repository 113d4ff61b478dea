/*
 * Lays out, paints and edits a row of headers. Positions are content coordinates, which ignore
 * scrolling: mouse code adds scrollX_ and drawing code subtracts it. Widths and order decide
 * targetX, currentX is where a header is drawn, and animate or setAllCurrentToTarget brings the
 * two together. A press arms a detector, mouse moves feed it, and it calls back resizeStep or
 * moveStep; a drag reorders the list only at the release. The mutex is recursive because methods
 * call one another and emit signals while holding it, so a handler on the same thread may call
 * back in.
 */
#include "gui/WidgetHeaders.h"

#include "gui/WidgetCloseButton.h"
#include "gui/WidgetLineEdit.h"

#include <QHelpEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>

#include <algorithm>

namespace {
// Pixels on either side of a header's right edge that still grab it for resizing.
const int edgeTolerance = 4;
// The least width a drag can give a header; setHeaderWidth and fit are not bound by it.
const int narrowest = 30;
const int addButtonSize = 24;
} // namespace

using Guard = std::lock_guard<std::recursive_mutex>;

WidgetHeaders::WidgetHeaders(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt reports moves only while a button is held, and the resize cursor would
    // not appear on hovering.
    setMouseTracking(true);
    renameEditor = new WidgetLineEdit(this);
    renameEditor->setFrame(false);
    renameEditor->setFocusPolicy(Qt::NoFocus); // focused only when renaming starts
    renameEditor->hide();
    connect(renameEditor, &QLineEdit::editingFinished, this,
            &WidgetHeaders::slotRenameEditFinished);

    addButton = new QPushButton(this);
    addButton->setFlat(true);
    addButton->setFocusPolicy(Qt::NoFocus);
    addButton->resize(addButtonSize, addButtonSize);
    addButton->setIcon(QIcon(":/images/add-24x24.png"));
    addButton->setIconSize(QSize(addButtonSize, addButtonSize));
    addButton->hide();
    connect(addButton, &QPushButton::clicked, this, &WidgetHeaders::slotButtonAdd);
}

WidgetHeaders::~WidgetHeaders() {
    Guard guard(lock);
    // Destroying the headers hides their small widgets, which are children of this bar, and
    // schedules their deletion.
    headers.clear();
}

void WidgetHeaders::setAddButtonShown(bool shown) {
    Guard guard(lock);
    addButtonShown = shown;
    addButton->setVisible(shown);
    // The add button is positioned only while it is shown, so it needs its place now.
    updatePositions();
    update();
}

// Null for an index out of range, including the -1 that headerAt returns for a miss, so callers
// can pass that on unchecked.
TrackHeaderInfo* WidgetHeaders::header(int index) const {
    if (index < 0 || index >= headerCount()) {
        return nullptr;
    }
    return headers[index].get();
}

// Goes by widths in list order, not by currentX, so the answer is the same while headers are still
// sliding or being dragged. With widths 100 and 50, x = 99 gives 0, x = 100 gives 1 and x = 150
// gives -1.
int WidgetHeaders::headerAt(int x) const {
    int sum = 0;
    for (int i = 0; i < headerCount(); ++i) {
        const int w = headers[i]->width;
        if (sum <= x && x < sum + w) {
            return i;
        }
        sum += w;
    }
    return -1;
}

// Returns the header whose right edge is near. With widths 100 and 50, x from 96 to 104 gives 0
// and from 146 to 154 gives 1. Where two edges are both in reach, the left one wins.
int WidgetHeaders::edgeAt(int x) const {
    int edge = 0;
    for (int i = 0; i < headerCount(); ++i) {
        edge += headers[i]->width;
        if (x >= edge - edgeTolerance && x <= edge + edgeTolerance) {
            return i;
        }
    }
    return -1;
}

int WidgetHeaders::totalWidth() const {
    int total = 0;
    for (const auto& info : headers) {
        total += info->width;
    }
    return total;
}

// Recomputes where each header belongs from the widths and the order, so it must follow a change
// of either. With animation on, currentX is left alone and animate closes the gap; otherwise
// headers jump at once.
void WidgetHeaders::updatePositions() {
    int x = 0;
    for (const auto& info : headers) {
        info->targetX = x;
        x += info->width;
        if (!animateMoves) {
            info->currentX = info->targetX;
            info->layoutWidgets();
        }
    }
    if (addButtonShown) {
        addButton->move(x - scrollX_, std::max(0, (height() - addButton->height()) / 2));
    }
}

void WidgetHeaders::setAllCurrentToTarget() {
    for (const auto& info : headers) {
        info->currentX = info->targetX;
        info->layoutWidgets();
    }
}

// Shares the room left for headers k and later among those that stretch, in proportion to their
// present widths; the headers before k keep theirs. For example, a bar of 624 with the add button
// leaves 600; a fixed header of 100 leaves 500, and stretching headers of 100 and 300 become 125
// and 375. When no room or no stretching header is left, the widths stay as they are.
void WidgetHeaders::fit(int k) {
    if (!fitToWidth) {
        return;
    }
    int available = width() - (addButtonShown ? addButtonSize : 0);
    for (int i = 0; i < k && i < headerCount(); ++i) {
        available -= headers[i]->width;
    }
    if (available <= 0) {
        return;
    }
    int stretching = 0;
    for (int i = k; i < headerCount(); ++i) {
        if (headers[i]->stretches()) {
            stretching += headers[i]->width;
        } else {
            available -= headers[i]->width;
        }
    }
    if (available <= 0 || stretching <= 0) {
        return;
    }
    for (int i = k; i < headerCount(); ++i) {
        TrackHeaderInfo& info = *headers[i];
        if (!info.stretches()) {
            continue;
        }
        // The total was summed before the loop, so widths already replaced do not distort the
        // later shares. Cutting off fractions can leave a few pixels unused, but the sum does not
        // exceed the room.
        const float share = static_cast<float>(info.width) / static_cast<float>(stretching) *
                            static_cast<float>(available);
        info.width = static_cast<int>(share);
        info.height = height();
        info.layoutWidgets();
        info.measureTitle();
        emit signalResize(static_cast<uint>(i), static_cast<uint>(info.width));
    }
    updatePositions();
    setAllCurrentToTarget();
}

void WidgetHeaders::layoutAllWidgets() {
    for (const auto& info : headers) {
        info->layoutWidgets();
    }
}

void WidgetHeaders::setScrollX(int x) {
    Guard guard(lock);
    x = std::max(0, x);
    if (x == scrollX_) {
        return;
    }
    scrollX_ = x;
    // The editor was placed for the old scroll position, so the renaming is completed instead of
    // leaving it over another header.
    if (renaming != -1) {
        slotRenameEditFinished();
    }
    updatePositions();
    // Needed with animation on, when updatePositions does not place the small widgets, although
    // the visible part of each header has changed.
    layoutAllWidgets();
    update();
}

// Emits no signalResize and does not refit the other headers. It also ends any slide in progress,
// as all headers go to their targets.
void WidgetHeaders::setHeaderWidth(uint index, int width) {
    Guard guard(lock);
    TrackHeaderInfo* info = header(static_cast<int>(index));
    if (!info || width <= 0) {
        return;
    }
    info->width = width;
    info->height = height();
    info->measureTitle();
    updatePositions();
    setAllCurrentToTarget();
    update();
}

void WidgetHeaders::setHeaderToolTip(uint index, const QString& text) {
    Guard guard(lock);
    if (TrackHeaderInfo* info = header(static_cast<int>(index))) {
        info->toolTip = text;
    }
}

int WidgetHeaders::contentX(QMouseEvent* event) const {
    return static_cast<int>(event->position().x()) + scrollX_;
}

bool WidgetHeaders::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) {
        return QWidget::event(event);
    }
    Guard guard(lock);
    auto* help = static_cast<QHelpEvent*>(event);
    // The help position is relative to the bar, so the scroll offset is added to find the header.
    const TrackHeaderInfo* info = header(headerAt(help->pos().x() + scrollX_));
    if (info && !info->toolTip.isEmpty()) {
        QToolTip::showText(help->globalPos(), info->toolTip, this);
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

// A close button reports the index stored in it, so this must follow each insertion, removal or
// reordering; with a stale number a click would close another header.
void WidgetHeaders::renumberCloseButtons() {
    for (int i = 0; i < headerCount(); ++i) {
        if (headers[i]->closeButton) {
            headers[i]->closeButton->index = static_cast<uint32_t>(i);
        }
    }
}

// One animation step: each header covers half of its remaining distance. From 10 pixels away the
// steps are 5, 2, 1, 1 and 1.
void WidgetHeaders::animate() {
    Guard guard(lock);
    bool moved = false;
    for (int i = 0; i < headerCount(); ++i) {
        TrackHeaderInfo& info = *headers[i];
        // The held header follows the pointer, so it is not pulled to its target.
        if (i == pressed || info.currentX == info.targetX) {
            continue;
        }
        const int distance = info.targetX - info.currentX;
        // Half of 1 is 0 in whole numbers, so the last pixel is taken in full; otherwise a header
        // would stop just short and keep the animation busy.
        const int stepBy = (distance == 1 || distance == -1) ? distance : distance / 2;
        info.currentX += stepBy;
        info.layoutWidgets();
        moved = true;
    }
    if (moved) {
        update();
    }
}

// Appends the header, makes it the only selected one and returns its index.
unsigned WidgetHeaders::addHeader(QString name, int width, int options) {
    Guard guard(lock);
    auto info = std::make_unique<TrackHeaderInfo>(this, name, width, height(), options);
    info->layoutWidgets();
    info->measureTitle();
    headers.push_back(std::move(info));
    const int index = headerCount() - 1;
    setSelectedAll(false);
    headers[index]->selected = true;
    renumberCloseButtons();
    fit(0);
    // With animation the new header slides in from the left.
    headers[index]->currentX = 0;
    // Not left to fit, which returns early when fitting is off or there is no room.
    updatePositions();
    if (animateMoves) {
        headers[index]->layoutWidgets();
    }
    update();
    return static_cast<unsigned>(index);
}

void WidgetHeaders::delHeader(uint index) {
    Guard guard(lock);
    const int i = static_cast<int>(index);
    if (i < 0 || i >= headerCount()) {
        return;
    }
    // The index is cleared before the editor is hidden, because losing focus makes the editor
    // report the end of editing; the slot then finds -1 and renames nothing. When an earlier
    // header goes, the index shifts to stay with its header.
    if (renaming == i) {
        renaming = -1;
        renameEditor->hide();
    } else if (renaming > i) {
        --renaming;
    }
    if (pressed == i) {
        pressed = -1;
        moveDetector.disarm();
        resizeDetector.disarm();
    } else if (pressed > i) {
        --pressed;
    }
    headers.erase(headers.begin() + i);
    renumberCloseButtons();
    fit(0);
    updatePositions();
    update();
}

// Changes the title without emitting signalRename, which is kept for names typed by the user.
void WidgetHeaders::rename(uint index, QString name) {
    Guard guard(lock);
    TrackHeaderInfo* info = header(static_cast<int>(index));
    if (!info) {
        return;
    }
    info->name = name;
    info->measureTitle();
    update();
}

void WidgetHeaders::setSelected(uint index, bool selected) {
    Guard guard(lock);
    if (TrackHeaderInfo* info = header(static_cast<int>(index))) {
        info->selected = selected;
        update();
    }
}

void WidgetHeaders::setSelectedAll(bool selected) {
    Guard guard(lock);
    for (const auto& info : headers) {
        info->selected = selected;
    }
    update();
}

// Takes over the widget: it is deleted at once when there is no such header, otherwise along with
// the header.
void WidgetHeaders::addWidgetToHeader(uint index, QWidget* widget) {
    Guard guard(lock);
    TrackHeaderInfo* info = header(static_cast<int>(index));
    if (!info) {
        delete widget;
        return;
    }
    info->widgets.emplace_back(widget);
    widget->setParent(this);
    // Changing the parent hides a widget, so it is shown again; the layout that follows may hide
    // it if it does not fit.
    widget->show();
    info->layoutWidgets();
    update();
}

void WidgetHeaders::slotRenameEditFinished() {
    Guard guard(lock);
    if (renaming == -1) {
        return;
    }
    // Cleared first: hiding the editor takes its focus away, which reports again.
    const int index = renaming;
    renaming = -1;
    TrackHeaderInfo* info = header(index);
    const QString name = renameEditor->text();
    renameEditor->hide();
    if (!info) {
        return;
    }
    info->name = name;
    info->measureTitle();
    update();
    emit signalRename(static_cast<uint>(index), name);
}

void WidgetHeaders::slotCloseButtonClicked(uint index) {
    Guard guard(lock);
    // A handler may remove the header right here: the lock can be taken again on this thread, and
    // the header defers deleting the button that is still handling its click.
    emit signalClose(index);
}

void WidgetHeaders::slotButtonAdd() {
    Guard guard(lock);
    emit signalAdd();
}

// Shows a drag in progress by moving targets only. value is the left edge of the dragged header,
// and the header under the pointer marks the slot where a gap is opened. With three headers of
// 100, dragging the first until the pointer is at 250 gives slot 2: the second goes to 0, the
// third to 100, and 200 to 300 stays free.
void WidgetHeaders::moveStep(int index, int value) {
    TrackHeaderInfo* moving = header(index);
    if (!moving) {
        return;
    }
    moving->targetX = value;
    moving->currentX = value;
    moving->layoutWidgets();
    const int slot = headerAt(value + pressOffset);
    int x = 0;
    for (int i = 0; i < headerCount(); ++i) {
        if (i == index) {
            if (slot == index) {
                x += moving->width;
            }
            continue;
        }
        // Moving left, the gap goes before the slot's header; moving right, it goes after it,
        // further down. This matches where the release inserts the header.
        if (i == slot && slot < index) {
            x += moving->width;
        }
        TrackHeaderInfo& info = *headers[i];
        info.targetX = x;
        x += info.width;
        if (i == slot && slot > index) {
            x += moving->width;
        }
        if (!animateMoves) {
            info.currentX = info.targetX;
            info.layoutWidgets();
        }
    }
    update();
}

void WidgetHeaders::resizeStep(int index, int value) {
    TrackHeaderInfo* info = header(index);
    if (!info) {
        return;
    }
    // value is the wanted right edge: with the header at 100, a value of 180 gives width 80, and
    // 115 gives 30, the minimum.
    info->width = std::max(narrowest, value - info->currentX);
    info->height = height();
    info->layoutWidgets();
    info->measureTitle();
    // Only the headers to the right give or take room, so the edge being dragged stays under the
    // pointer.
    fit(index + 1);
    updatePositions();
    setAllCurrentToTarget();
    emit signalResize(static_cast<uint>(index), static_cast<uint>(info->width));
    update();
}

void WidgetHeaders::mousePressEvent(QMouseEvent* event) {
    Guard guard(lock);
    const int x = contentX(event);
    const int y = static_cast<int>(event->position().y());
    if (event->button() == Qt::LeftButton) {
        pressed = headerAt(x);
        // Tabs are not resized, so their edges select and move like the rest of the
        // tab.
        const int edge = tabStyle ? -1 : edgeAt(x);
        if (edge != -1) {
            resizeDetector.arm([this](int index, int value) { resizeStep(index, value); }, edge, x);
        } else if (pressed != -1) {
            TrackHeaderInfo& info = *headers[pressed];
            // Remembers where inside the header it was grabbed. A header at 100 pressed at 130
            // gives 30, so a pointer at 180 later puts its left edge at 150 rather than jumping to
            // the pointer.
            pressOffset = x - info.currentX;
            moveDetector.arm([this](int index, int value) { moveStep(index, value); }, pressed,
                             x - pressOffset);
            if (selectOnPress) {
                setSelectedAll(false);
                info.selected = true;
                emit signalSelected(static_cast<uint>(pressed));
                update();
            }
        }
    } else if (event->button() == Qt::RightButton) {
        const int index = headerAt(x);
        if (index != -1) {
            // The menu position is given in bar coordinates, hence without the scroll offset.
            emit signalMenu(static_cast<uint>(index), x - scrollX_, y);
        }
    }
}

void WidgetHeaders::mouseMoveEvent(QMouseEvent* event) {
    Guard guard(lock);
    update();
    const int x = contentX(event);
    if (!tabStyle) {
        // With no button held, only the cursor is updated, to show which edges can be dragged.
        if (event->buttons() == Qt::NoButton) {
            setCursor(edgeAt(x) != -1 ? Qt::SizeHorCursor : Qt::ArrowCursor);
            return;
        }
        resizeDetector.move(x);
    }
    moveDetector.move(x - pressOffset);
}

void WidgetHeaders::mouseReleaseEvent(QMouseEvent*) {
    Guard guard(lock);
    resizeDetector.disarm();
    const int from = moveDetector.index;
    if (moveDetector.started && header(from)) {
        // The content position of the pointer at the last drag step. At or left of 0 the header
        // goes first; beyond the last header it goes last.
        const int p = headers[from]->currentX + pressOffset;
        int to = 0;
        if (p > 0) {
            to = headerAt(p);
            if (to == -1) {
                to = headerCount() - 1;
            }
        }
        if (to != from) {
            std::unique_ptr<TrackHeaderInfo> info = std::move(headers[from]);
            headers.erase(headers.begin() + from);
            // After the erase, inserting at the same number gives that final index in both
            // directions: moving A in A B C D to 2 leaves B C D and then B C A D.
            headers.insert(headers.begin() + to, std::move(info));
            renumberCloseButtons();
            if (renaming == from) {
                renaming = to;
            }
            emit signalMove(static_cast<uint>(from), static_cast<uint>(to));
        }
    }
    // Also closes the gap when the order did not change. With animation on, the dropped header
    // glides from where it was let go.
    updatePositions();
    moveDetector.disarm();
    pressed = -1;
    update();
}

void WidgetHeaders::mouseDoubleClickEvent(QMouseEvent* event) {
    Guard guard(lock);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int index = headerAt(contentX(event));
    if (index == -1) {
        return;
    }
    const TrackHeaderInfo& info = *headers[index];
    renaming = index;
    renameEditor->setText(info.name);
    renameEditor->move(info.currentX - scrollX_ + 5, 1);
    // The editor is inset by 5 pixels on each side; the lower limit of 0 keeps a very narrow
    // header from giving a negative size.
    renameEditor->setFixedWidth(std::max(0, info.width - 10));
    renameEditor->setFixedHeight(std::max(0, height() - 2));
    renameEditor->show();
    // The editor needs the focus to receive typing and to report the end of editing when it loses
    // it.
    renameEditor->setFocus();
}

void WidgetHeaders::leaveEvent(QEvent*) {
    Guard guard(lock);
    setCursor(Qt::ArrowCursor);
}

void WidgetHeaders::paintHeader(QPainter& painter, const TrackHeaderInfo& info) {
    const int x = info.currentX - scrollX_;
    const int bottom = height() - 1;
    if (tabStyle) {
        // Unselected tabs start 4 pixels lower, so the selected one stands out.
        const int top = info.selected ? 0 : 4;
        painter.fillRect(QRect(x, top, info.width, height() - top),
                         info.selected ? QColor(124, 170, 255) : QColor(204, 204, 204));
        painter.setPen(Qt::black);
        painter.drawLine(x + 1, top, x + info.width, top);
        painter.drawLine(x, top, x, bottom);
        painter.drawLine(x + info.width, top, x + info.width, bottom);
    } else {
        painter.fillRect(QRect(x, 0, info.width, height()),
                         info.selected ? QColor(124, 170, 255) : QColor(204, 204, 204));
        painter.setPen(QColor(170, 170, 170));
        painter.drawLine(x, 0, x, bottom);
    }
    painter.setPen(Qt::black);
    painter.drawText(QRect(x + info.textX, info.textY, info.textWidth, info.height),
                     Qt::AlignLeft | Qt::TextSingleLine, info.shownTitle(painter.fontMetrics()));
}

void WidgetHeaders::paintEvent(QPaintEvent*) {
    Guard guard(lock);
    QPainter painter(this);
    painter.setFont(font());
    for (int i = 0; i < headerCount(); ++i) {
        if (i != pressed) {
            paintHeader(painter, *headers[i]);
        }
    }
    // Painted last, so that a dragged header lies over those it passes.
    if (TrackHeaderInfo* info = header(pressed)) {
        paintHeader(painter, *info);
    }
}

void WidgetHeaders::resizeEvent(QResizeEvent*) {
    Guard guard(lock);
    renameEditor->setFixedHeight(std::max(0, height() - 2));
    if (fitToWidth) {
        fit(0);
        updatePositions();
        setAllCurrentToTarget();
    }
    // What the bar shows of each header changed: its widgets move into it.
    layoutAllWidgets();
}
