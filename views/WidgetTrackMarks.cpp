/*
 * Shows the marks of a track as bars with text boxes and lets the user select, move, resize, add,
 * edit, delete and drop them. The marks track holds the data, and the layout holds items derived
 * from it, which rebuildLayout() renews from the base's step, scroll and size. A press arms the
 * box of one item; the next move takes that mark out of the track and carries it as the layout's
 * drag item, and the release inserts it again at its new place or its old one. Marks are addressed
 * by their start position throughout, including the one whose text is being edited.
 */
#include "views/WidgetTrackMarks.h"

#include "project/TrackMarks.h"
#include "project/TracksGroup.h"
#include "views/WidgetTextEditEnter.h"

#include <QAction>
#include <QByteArray>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

// This format carries four bytes of length, low byte first, and then the text. Plain text is the
// fallback and gives a mark of length 1.
const char* const markMime = "application/x-tembrix-mark";
const char* const textMime = "text/plain";

// Bytes up to the first zero byte or the end.
std::string untilZero(const char* data, qsizetype size) {
    // Dropped bytes need not end in a zero, so the search is bounded by size.
    const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - data)
                               : static_cast<size_t>(size);
    return std::string(data, length);
}

bool offersMark(const QMimeData* data) {
    return data && (data->hasFormat(markMime) || data->hasFormat(textMime));
}

// The pointer shape for the near flags of a box whose horizontal axis is locked: only the vertical
// edges can be taken.
Qt::CursorShape shapeFor(const SelectionRect& box) {
    return box.nearStart[1] || box.nearEnd[1] ? Qt::SizeVerCursor : Qt::ArrowCursor;
}

// Armed means that a press has taken the whole box or an edge and the next change of position
// moves it.
bool boxActive(const SelectionRect& box) {
    return box.moving || box.dragging[0] || box.dragging[1];
}

constexpr int textFlags = Qt::AlignLeft | Qt::TextWordWrap;

// The minimum of 16 keeps a measured height from being 0, the value that marks a text as not yet
// measured.
int textBoxHeight(const QRect& bounds) {
    return std::max(bounds.height(), 16);
}

} // namespace

WidgetTrackMarks::WidgetTrackMarks(QWidget* parent, WidgetTrackAbstract* group,
                                   IViewServices* controller,
                                   std::shared_ptr<TrackMarks> marksTrack)
    : WidgetTrackAbstract(parent, marksTrack.get(), group, controller), marks(marksTrack),
      layout(std::move(marksTrack)) {
    // Every pixel is painted here, which lets a scroll move the picture instead of redrawing it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button are needed too: they set the near flags that shape the pointer over
    // an edge and that the next press relies on.
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(0, 0);
    resize(100, 100);

    editor = new WidgetTextEditEnter(this);
    editor->setFrameStyle(QFrame::NoFrame | QFrame::Sunken);
    editor->hide();
    connect(editor, &WidgetTextEditEnter::signalPressEnter, this,
            &WidgetTrackMarks::stopEditingMark);

    knob = QPixmap(QStringLiteral(":/images/mark-interval-knob-16x8.png"));
    // Done by hand, because Qt holds back the resize event of a widget that is not visible yet.
    layout.step = step;
    layout.resize(width(), height());
}

WidgetTrackMarks::~WidgetTrackMarks() = default;

void WidgetTrackMarks::refresh() {
    rebuildLayout();
    update();
}

// The position serves as the mark's identity, for setScroll() to compare before and after a
// scroll.
std::optional<uint32_t> WidgetTrackMarks::markAboveTop() const {
    // Only the last mark starting above the top row is drawn of those there.
    if (layout.count == 0 || layout.items.empty() || layout.items[0].y >= layout.scroll) {
        return std::nullopt;
    }
    return layout.items[0].mark.pos;
}

void WidgetTrackMarks::rebuildLayout() {
    // The base's step handling may have moved the scroll; the layout follows the base.
    if (step != 0) {
        layout.step = step;
    }
    layout.scroll = static_cast<int32_t>(scroll);
    if (layout.width != width() || layout.height != height()) {
        layout.resize(width(), height());
    }
    layout.rebuild();
    measureTextBoxes();
    if (marks) {
        // Records which state of the marks the items show. setScroll() and the mouse release
        // compare it with the counter to see whether the layout is stale.
        setSeenVersion(static_cast<int32_t>(marks->changeCounter()));
    }
}

void WidgetTrackMarks::measureTextBoxes() {
    const QFontMetrics metrics = fontMetrics();
    for (uint32_t i = 0; i < layout.count && i < layout.items.size(); ++i) {
        MarkItem& item = layout.items[i];
        if (item.textHeight == 0) {
            // The rectangle starts one pixel high; word wrapping at the text's width makes the
            // result grow downwards to the height needed.
            item.textHeight = textBoxHeight(
                metrics.boundingRect(QRect(0, 0, item.textWidth, 1), textFlags, item.text));
        }
    }
}

void WidgetTrackMarks::setScroll(uint64_t newScroll) {
    // The old scroll, the steady test and the mark above the top have to be taken before
    // rebuildLayout(), which overwrites the layout's scroll and the seen version.
    const uint64_t old = scroll;
    // The picture can be moved only while it shows the marks where they are at rest.
    const bool steady = !editing && !layout.dragging && step != 0 && layout.step == step &&
                        layout.scroll == static_cast<int32_t>(old) && layout.width == width() &&
                        layout.height == height() &&
                        (!marks || seenVersion == static_cast<int32_t>(marks->changeCounter()));
    const std::optional<uint32_t> aboveBefore = markAboveTop();
    scroll = newScroll;
    layout.scroll = static_cast<int32_t>(newScroll);
    rebuildLayout();
    // A different mark above the top changes what the top rows show.
    if (steady && markAboveTop() == aboveBefore) {
        scrollContents(old, rect());
    } else {
        update();
    }
}

void WidgetTrackMarks::setStep(uint32_t newStep) {
    // The base rescales the scroll and then calls refresh(), through which rebuildLayout() copies
    // the new step into the layout.
    WidgetTrackAbstract::setStep(newStep);
    if (newStep != 0 && layout.step != newStep) {
        layout.step = newStep;
        refresh();
    }
}

void WidgetTrackMarks::slotMarkDelete() {
    if (marks) {
        marks->removeSelectedMarks();
    }
    refresh();
}

void WidgetTrackMarks::stopEditingMark() {
    if (!editing) {
        return;
    }
    // Cleared first, so that a further call while the editor is being closed returns at once.
    editing = false;
    const QByteArray text = editor->toPlainText().toUtf8();
    if (marks) {
        marks->setMarkText(editingPosition, text.constData());
    }
    // Read before the focus is cleared. The view takes the focus back just when the editor had it,
    // so a click into another widget keeps its effect.
    const bool hadFocus = editor->hasFocus();
    editor->clearFocus();
    editor->hide();
    if (hadFocus) {
        setFocus(Qt::OtherFocusReason);
    }
    refresh();
}

// Without a group this does nothing; unlike placeCursor(), it neither falls back to the view's own
// track nor looks at "cursor_async".
void WidgetTrackMarks::setTracksCursor(uint64_t position) {
    const std::shared_ptr<TracksGroup> project = group ? group->tracksGroup() : nullptr;
    if (project) {
        project->setTracksCursor(position);
    }
}

void WidgetTrackMarks::setTracksSelection(uint64_t start, uint64_t length) {
    const std::shared_ptr<TracksGroup> project = group ? group->tracksGroup() : nullptr;
    if (project) {
        project->setTracksSelection(start, length);
    }
}

void WidgetTrackMarks::mousePressEvent(QMouseEvent* event) {
    // Saves the open text before the press can change the selection or start a drag.
    stopEditingMark();
    const int32_t x = event->position().toPoint().x();
    const int32_t y = event->position().toPoint().y();
    // Item boxes are in rows of the whole track, so the scroll is added to the pointer's y.
    const int32_t row = y + layout.scroll;
    if (!marks) {
        return;
    }
    if (event->buttons() & Qt::LeftButton) {
        // With Ctrl held the earlier selection stays and the pressed mark joins it. The items
        // carry their own copy of the flag, which has to be cleared along with the track's.
        if (!(event->modifiers() & Qt::ControlModifier)) {
            marks->deselectAll();
            for (MarkItem& item : layout.items) {
                item.selected = false;
            }
        }
        // Three passes set the priority: the text box of any mark beats every knob, and knobs beat
        // edges. A text box arms a move of the whole mark, a knob a drag of its end. The mark
        // stays in the track until the pointer moves.
        MarkItem* found = nullptr;
        for (uint32_t i = 0; i < layout.count && !found; ++i) {
            MarkItem& item = layout.items[i];
            if (item.visible && MarksLayout::inTextBox(item, x, row)) {
                item.box.pointerMoved(x, row);
                item.box.beginMove();
                found = &item;
            }
        }
        for (uint32_t i = 0; i < layout.count && !found; ++i) {
            MarkItem& item = layout.items[i];
            if (item.visible && MarksLayout::onKnob(item, x, row)) {
                item.box.beginDragEnd(1);
                found = &item;
            }
        }
        for (uint32_t i = 0; i < layout.count && !found; ++i) {
            MarkItem& item = layout.items[i];
            if (item.visible && item.box.pointerPressed()) {
                found = &item;
            }
        }
        if (found) {
            found->selected = true;
            marks->setMarkSelected(found->mark.pos, true);
            setTracksCursor(found->mark.pos);
            setTracksSelection(found->mark.pos, found->mark.len);
        } else {
            // A press on empty space puts the cursor on that row's first frame: y 30 at scroll 200
            // and step 512 is frame 117760.
            setTracksCursor(static_cast<uint64_t>(scroll + static_cast<uint64_t>(y)) * step);
            setTracksSelection(0, 0);
        }
        refreshGroup();
    }
    if (event->buttons() & Qt::RightButton) {
        // hitTest() takes y in view pixels, unlike the row used above. Other selected marks stay
        // selected, so the menu's delete removes them as well.
        const int index = layout.hitTest(x, y);
        if (index >= 0) {
            MarkItem& item = layout.items[static_cast<size_t>(index)];
            item.selected = true;
            marks->setMarkSelected(item.mark.pos, true);
            update();
            // Blocks until the menu closes. Deleting from it rebuilds the layout, so item must not
            // be used after this call.
            showContextMenu();
        }
    }
}

void WidgetTrackMarks::showContextMenu() {
    QMenu menu(this);
    QAction* remove = menu.addAction(QIcon(QStringLiteral(":/images/remove-16x16.png")),
                                     QStringLiteral("Delete selected marks"));
    connect(remove, &QAction::triggered, this, &WidgetTrackMarks::slotMarkDelete);
    menu.addAction(QStringLiteral("Close menu"));
    menu.exec(QCursor::pos());
}

bool WidgetTrackMarks::dragActive() const {
    return layout.dragging && boxActive(layout.dragItem.box);
}

void WidgetTrackMarks::updateDragItem(int32_t x, int32_t row) {
    MarkItem& item = layout.dragItem;
    SelectionRect& box = item.box;
    // While an edge is dragged, a pointer inside the text box leaves the box as it is; a move of
    // the whole mark follows the pointer everywhere.
    if (box.moving || !MarksLayout::inTextBox(item, x, row)) {
        box.pointerMoved(x, row);
    }
    // Marks cannot start before frame 0.
    if (box.start[1] < 0) {
        // A moved mark keeps its length, and a dragged start keeps the end. Rows -3 to 17 become 0
        // to 20 in a move; with the start dragged to -3 and the end at 25 they become 0 to 25.
        box.setRangeY(0, box.moving ? box.height() : box.end[1]);
    }
    item.y = box.startY();
    item.height = box.height();
    item.isShort = item.height < 8;
    // Rows turn back into frames: row 12 with height 4 at step 256 is position 3072 and length
    // 1024.
    item.mark.pos = layout.step * static_cast<uint32_t>(item.y);
    item.mark.len = layout.step * static_cast<uint32_t>(item.height);
    // The dragged mark has left the track by now, so its own former place does not count as taken.
    item.conflict = !marks->isFree(item.mark.pos, item.mark.len);
}

void WidgetTrackMarks::mouseMoveEvent(QMouseEvent* event) {
    // The base records the pointer row and emits signalPointerMoved(). The pointer shape it sets
    // is replaced below.
    WidgetTrackAbstract::mouseMoveEvent(event);
    const int32_t x = event->position().toPoint().x();
    const int32_t y = event->position().toPoint().y();
    const int32_t row = y + layout.scroll;
    if (!marks) {
        return;
    }
    MarkItem* current = nullptr;
    const MarkItem* nearEdge = nullptr;
    if (dragActive()) {
        updateDragItem(x, row);
        current = &layout.dragItem;
    } else {
        // Every item follows the pointer, so that no box keeps a stale pointer or near flag for the
        // next press; the first that changed is the current one.
        for (uint32_t i = 0; i < layout.count && i < layout.items.size(); ++i) {
            MarkItem& item = layout.items[i];
            if (!item.visible) {
                continue;
            }
            if (!item.box.moving && MarksLayout::inTextBox(item, x, row)) {
                // Over the text a press means moving the mark, so the edges must not look near
                // even where the box is only a few rows high.
                item.box.nearStart[1] = item.box.nearEnd[1] = false;
                continue;
            }
            if (item.box.pointerMoved(x, row)) {
                item.y = item.box.startY();
                item.height = item.box.height();
                item.isShort = item.height < 8;
                // An armed box wins: its move is what starts a drag.
                current = !current || boxActive(item.box) ? &item : current;
            }
            if (!nearEdge && (item.box.nearStart[1] || item.box.nearEnd[1])) {
                nearEdge = &item;
            }
        }
        if (!current) {
            // Nothing changed: the pointer keeps the shape of the edge it is still near.
            setCursor(nearEdge ? shapeFor(nearEdge->box) : Qt::ArrowCursor);
            return;
        }
        if (current->visible && boxActive(current->box)) {
            // The drag begins: the mark leaves the track until the release puts it back.
            layout.draggedMark = current->mark;
            // The copy keeps its armed box, which makes dragActive() true from the next move on.
            // The original is hidden and its box reset, so that it is neither drawn nor able to
            // start a second drag.
            layout.dragItem = *current;
            layout.dragging = true;
            marks->removeMark(layout.draggedMark.pos);
            current->visible = false;
            current->box.reset();
            current = &layout.dragItem;
            // Run again on the copy now that the mark is out of the track, for the conflict flag
            // and the limit at frame 0.
            updateDragItem(x, row);
        }
    }
    // The shape of the edge under the pointer, or of the edge being dragged.
    const bool active = boxActive(current->box);
    setCursor(!active && nearEdge ? shapeFor(nearEdge->box) : shapeFor(current->box));
    // The audio cursor and selection follow the mark during the drag.
    if (event->buttons() & Qt::LeftButton) {
        setTracksCursor(current->mark.pos);
        setTracksSelection(current->mark.pos, current->mark.len);
        refreshGroup();
    }
    update();
}

void WidgetTrackMarks::mouseReleaseEvent(QMouseEvent*) {
    if (!marks) {
        return;
    }
    if (layout.dragging) {
        const MarkItem& item = layout.dragItem;
        const uint32_t position = layout.step * static_cast<uint32_t>(item.y);
        const uint32_t length = layout.step * static_cast<uint32_t>(item.height);
        // The moved mark keeps everything but its place: text, band and selection.
        Mark moved = layout.draggedMark;
        moved.pos = position;
        // A mark squeezed to no rows still gets one frame.
        moved.len = length == 0 ? 1 : length;
        moved.selected = true;
        // A refused place, such as one that overlaps another mark, puts the original back
        // unchanged.
        if (!marks->insertMark(moved)) {
            marks->insertMark(layout.draggedMark);
            // The drag moved the audio cursor and selection along; they go back with the mark.
            setTracksCursor(layout.draggedMark.pos);
            setTracksSelection(layout.draggedMark.pos, layout.draggedMark.len);
            refreshGroup();
        }
        layout.dragging = false;
        // Disarmed along with the other boxes below, so that the next move without a press drags
        // nothing.
        layout.dragItem.box.reset();
    }
    for (MarkItem& item : layout.items) {
        item.box.pointerReleased();
    }
    // Lays out again when the marks have changed since the last layout, as they have after a drag.
    if (static_cast<int32_t>(marks->changeCounter()) != getSeenVersion()) {
        refresh();
    }
}

void WidgetTrackMarks::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !marks) {
        return;
    }
    const int32_t y = event->position().toPoint().y();
    const int index = layout.hitTest(event->position().toPoint().x(), y);
    if (index >= 0) {
        startEditing(layout.items[static_cast<size_t>(index)]);
        return;
    }
    const uint32_t position = (static_cast<uint32_t>(scroll) + static_cast<uint32_t>(y)) * step;
    // Empty space gets a mark of one frame at the row's start, with no text, whose editor opens at
    // once. If the track refuses it, no editor opens.
    if (!marks->addMark(position, 1, "", true)) {
        return;
    }
    refresh();
    const std::optional<Mark> added = marks->findMark(position);
    if (!added) {
        return;
    }
    // A temporary item is enough: startEditing() takes the position, text and geometry from it and
    // keeps no reference.
    MarkItem item;
    layout.setItem(item, *added);
    startEditing(item);
}

void WidgetTrackMarks::startEditing(const MarkItem& item) {
    editing = true;
    // The position is remembered rather than the item, since the layout may be rebuilt while the
    // editor is open.
    editingPosition = item.mark.pos;
    editor->setPlainText(item.text);
    // Item rows are turned into view pixels; the editor spans the whole width, whatever the text
    // box's width.
    editor->setGeometry(0, item.y - layout.scroll, width(), item.textHeight + 22);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

bool WidgetTrackMarks::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_F2) {
            // Accepting the override makes Qt deliver the key to keyPressEvent() instead of
            // triggering a shortcut of the window.
            event->accept();
            return true;
        }
    }
    return WidgetTrackAbstract::event(event);
}

void WidgetTrackMarks::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        slotMarkDelete();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F2) {
        event->accept();
        return;
    }
    WidgetTrackAbstract::keyPressEvent(event);
}

void WidgetTrackMarks::resizeEvent(QResizeEvent* event) {
    WidgetTrackAbstract::resizeEvent(event);
    layout.resize(width(), height());
    // Wrapping depends on the width, so any height left at 0 by the new layout is measured here.
    measureTextBoxes();
}

void WidgetTrackMarks::drawItem(QPainter& painter, MarkItem& item) {
    const int32_t top = item.y - layout.scroll;
    // An item that ends above the widget is skipped together with its text.
    if (top + item.height <= 0) {
        return; // the interval ends above the widget
    }
    QColor bar(107, 183, 243);
    QColor box(250, 240, 230);
    QColor text(0, 0, 0);
    // A conflict outranks selection for the bar and the box; selection then shows in the text
    // colour alone.
    if (item.conflict) {
        bar = QColor(160, 160, 160);
        box = QColor(160, 160, 160);
        text = item.selected ? QColor(255, 255, 255) : QColor(0, 0, 0);
    } else if (item.selected) {
        bar = QColor(0, 142, 255);
        box = QColor(0, 51, 153);
        text = QColor(255, 255, 255);
    }
    if (item.height > 1) {
        // The row at top belongs to the line across the view, so the bar starts one lower. At y
        // 120, scroll 100 and height 30 the line is at 20 and the bar covers 21 to 49.
        painter.fillRect(item.knobX, top + 1, 16, item.height - 1, bar);
    }
    if (item.isShort) {
        painter.drawPixmap(item.knobX, top + item.height, knob);
    }
    painter.drawLine(0, top, width() - 1, top);
    // Covers items that reach painting unmeasured.
    if (item.textHeight == 0) {
        item.textHeight = textBoxHeight(
            painter.boundingRect(QRect(0, 0, item.textWidth, 1), textFlags, item.text));
    }
    painter.fillRect(0, top + 1, item.textWidth, item.textHeight, box);
    // The line across the next item is drawn with the painter's current pen, so the text colour
    // must not stay set.
    const QPen pen = painter.pen();
    painter.setPen(text);
    painter.drawText(QRect(1, top + 1, item.textWidth, item.textHeight), textFlags, item.text);
    painter.setPen(pen);
}

void WidgetTrackMarks::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The opaque paint attribute means Qt clears nothing first, so the background has to cover the
    // whole widget.
    painter.fillRect(rect(), QColor(255, 255, 255));
    painter.setPen(QColor(0, 0, 0));
    for (uint32_t i = 0; i < layout.count && i < layout.items.size(); ++i) {
        if (layout.items[i].visible) {
            drawItem(painter, layout.items[i]);
        }
    }
    if (layout.dragging) {
        // Drawn last, so that the dragged mark lies over the others.
        drawItem(painter, layout.dragItem);
    }
    painter.setPen(QColor(160, 160, 160));
    // A vertical line of one colour looks the same after a vertical scroll, so it may move with
    // the picture.
    painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void WidgetTrackMarks::dragEnterEvent(QDragEnterEvent* event) {
    if (offersMark(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void WidgetTrackMarks::dragMoveEvent(QDragMoveEvent* event) {
    if (!offersMark(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The audio cursor previews where a drop would place the mark.
    setTracksCursor((scroll + static_cast<uint64_t>(event->position().toPoint().y())) * step);
    refreshGroup();
}

void WidgetTrackMarks::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!marks || !offersMark(data)) {
        event->ignore();
        return;
    }
    const int32_t y = event->position().toPoint().y();
    const uint32_t position = (static_cast<uint32_t>(scroll) + static_cast<uint32_t>(y)) * step;
    uint32_t length = 1;
    std::string text;
    // The mark format is preferred when both are offered, because it also carries a length.
    if (data->hasFormat(markMime)) {
        // Held for as long as the bytes are read.
        const QByteArray payload = data->data(markMime);
        if (payload.size() < 4) {
            event->ignore(); // too short to hold a length: not a mark
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(payload.constData());
        // Bytes 0, 4, 0, 0 give 1024. Each byte is widened to unsigned first, so that the shift by
        // 24 cannot reach a sign bit.
        length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        text = untilZero(payload.constData() + 4, payload.size() - 4);
    } else {
        const QByteArray payload = data->data(textMime);
        text = untilZero(payload.constData(), payload.size());
    }
    // Accepted after the length check, so a payload that is too short is refused as a drop.
    event->acceptProposedAction();
    marks->addMark(position, length, text.c_str(), true);
    // Looked up by position: with no mark there, nothing is selected and the layout stays as it
    // is.
    if (marks->findMark(position)) {
        marks->setMarkSelected(position, true);
        refresh();
    }
}
