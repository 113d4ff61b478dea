/*
 * Turns pointer events into a cursor row and a selection, and changes of scroll into small
 * repaints. Presses and moves are clamped to the view's rows and width and fed to the selection
 * with x in view units and y in frames; syncSelection() then copies the result to the track. Press
 * and release refresh the whole group, while a drag repaints this view alone. The scroll, rows and
 * step fields are shared with derived views: setStep() rescales scroll, whereas scrollContents()
 * and updateAfterMove() expect it to hold its new value already.
 */
#include "views/WidgetTrackAbstract.h"

#include "audio/TrackAbstract.h"
#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "processor/Processor.h"
#include "project/TrackMarks.h"
#include "project/TracksGroup.h"
#include "views/IViewServices.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRect>

#include <algorithm>

namespace {

// A tool state that is not stored counts as 0; reading never adds it.
uint32_t toolState(IViewServices* controller, const char* name) {
    if (!controller) {
        return 0;
    }
    return controller->settings().toolbar.stateOf(name);
}

// If high lies below low, the result is low.
int64_t clampValue(int64_t value, int64_t low, int64_t high) {
    return std::max(low, std::min(value, high));
}

} // namespace

WidgetTrackAbstract::WidgetTrackAbstract(QWidget* parent, TrackAbstract* track,
                                         WidgetTrackAbstract* group, IViewServices* controller)
    : QWidget(parent), track(track), group(group), controller(controller) {
    selection.reset();
    // Assigned directly, so the pointer shape and the lock on the selection's width are left to
    // setMode().
    mode = modeFromToolStates(controller);
}

WidgetTrackAbstract::~WidgetTrackAbstract() = default;

std::shared_ptr<TrackAudio> WidgetTrackAbstract::trackAudio() {
    return {};
}

std::shared_ptr<TrackMarks> WidgetTrackAbstract::trackMarks() {
    return {};
}

std::shared_ptr<TracksGroup> WidgetTrackAbstract::tracksGroup() {
    return {};
}

// The first state that is set wins, so hand beats both selection tools.
int WidgetTrackAbstract::modeFromToolStates(IViewServices* controller) {
    if (toolState(controller, "hand") != 0) {
        return 0;
    }
    if (toolState(controller, "select_time") != 0) {
        return 1;
    }
    if (toolState(controller, "select_both") != 0) {
        return 2;
    }
    return 1;
}

void WidgetTrackAbstract::setMode(int newMode) {
    switch (newMode) {
    case 0:
        setCursor(Qt::OpenHandCursor);
        break;
    case 1:
        setCursor(Qt::ArrowCursor);
        // The time mode selects whole rows: the range across is stretched to the full width before
        // it is locked.
        selection.setRangeX(0, static_cast<int32_t>(extentX));
        selection.setLocked(true);
        break;
    case 2:
        setCursor(Qt::ArrowCursor);
        selection.setLocked(false);
        break;
    default:
        break;
    }
    mode = newMode;
}

void WidgetTrackAbstract::placeCursor(uint64_t row) {
    const uint64_t frames = row * step;
    // A view without a group asks itself. The base answers with nothing, and the cursor then moves
    // on this view's own track alone.
    std::shared_ptr<TracksGroup> data = group ? group->tracksGroup() : tracksGroup();
    if (toolState(controller, "cursor_async") != 0 || !data) {
        if (track) {
            track->cursor = frames;
        }
        return;
    }
    data->setTracksCursor(frames);
}

void WidgetTrackAbstract::refreshGroup() {
    if (group) {
        group->refresh();
    } else {
        refresh();
    }
}

void WidgetTrackAbstract::mousePressEvent(QMouseEvent* event) {
    // Set for any button, as the release of any button clears it.
    pressed = true;
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (mode == 0) {
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    const QPoint at = event->position().toPoint();
    // With 100 rows the last valid row is 99. An empty view gives row 0, which avoids the wrap of
    // an unsigned 0 - 1.
    const int64_t lastRow = rows == 0 ? 0 : static_cast<int64_t>(rows) - 1;
    const int64_t row = clampValue(at.y() + static_cast<int64_t>(scroll), 0, lastRow);
    cursorRow = static_cast<uint64_t>(row);
    placeCursor(cursorRow);
    const int64_t lastX = extentX == 0 ? 0 : static_cast<int64_t>(extentX) - 1;
    const int64_t x = clampValue(at.x(), 0, lastX);
    // pointerPressed() takes no position, so the press point has to be handed over first.
    selection.pointerMoved(static_cast<int32_t>(x), static_cast<int32_t>(row * step));
    selection.pointerPressed();
    syncSelection();
    refreshGroup();
}

void WidgetTrackAbstract::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Kept unclamped, in view pixels: setStep() uses it as the row to hold in place, and -1 stands
    // for no pointer.
    mouseRow = at.y();
    if (mode == 1 || mode == 2) {
        const int64_t lastRow = rows == 0 ? 0 : static_cast<int64_t>(rows) - 1;
        const int64_t lastX = extentX == 0 ? 0 : static_cast<int64_t>(extentX) - 1;
        const int64_t x = clampValue(at.x(), 0, lastX);
        const int64_t row = clampValue(at.y() + static_cast<int64_t>(scroll), 0, lastRow);
        selection.pointerMoved(static_cast<int32_t>(x), static_cast<int32_t>(row * step));
        setCursor(pointerShape());
    }
    // The other views catch up on release, which refreshes the group.
    if (event->buttons() & Qt::LeftButton) {
        syncSelection();
        update();
    }
    emit signalPointerMoved(at.x(), at.y());
}

Qt::CursorShape WidgetTrackAbstract::pointerShape() const {
    const bool startX = selection.nearStart[0];
    const bool endX = selection.nearEnd[0];
    const bool startY = selection.nearStart[1];
    const bool endY = selection.nearEnd[1];
    // Corners come before edges, because a corner also sets the flags of its two edges. Two starts
    // or two ends are the top left and bottom right corners.
    if ((startX && startY) || (endX && endY)) {
        return Qt::SizeFDiagCursor;
    }
    if ((startX && endY) || (endX && startY)) {
        return Qt::SizeBDiagCursor;
    }
    if (startX || endX) {
        return Qt::SizeHorCursor;
    }
    if (!startY && !endY) {
        return Qt::ArrowCursor;
    }
    return Qt::SizeVerCursor;
}

void WidgetTrackAbstract::mouseReleaseEvent(QMouseEvent*) {
    pressed = false;
    selection.pointerReleased();
    if (mode == 0) {
        setCursor(Qt::OpenHandCursor);
    }
    syncSelection();
    refreshGroup();
}

void WidgetTrackAbstract::leaveEvent(QEvent*) {
    mouseRow = -1;
    emit signalPointerLeft();
}

void WidgetTrackAbstract::syncSelection() {
    if (!track) {
        return;
    }
    // Negative bounds become 0 before the cast, which would otherwise turn them into huge unsigned
    // values. Outside mode 2 the band is zeroed, so that no earlier rectangle lingers on the
    // track.
    track->selectionStart = static_cast<uint64_t>(std::max<int32_t>(0, selection.start[1]));
    track->selectionLength = static_cast<uint64_t>(std::max<int32_t>(0, selection.height()));
    if (mode == 2) {
        track->bandStart = static_cast<uint64_t>(std::max<int32_t>(0, selection.start[0]));
        track->bandLength = static_cast<uint64_t>(std::max<int32_t>(0, selection.width()));
        track->bandWindowSize = bandWindowSize();
    } else {
        track->bandStart = 0;
        track->bandLength = 0;
    }
}

void WidgetTrackAbstract::setStep(uint32_t newStep) {
    if (newStep == 0) {
        return;
    }
    // Four rows at the new step, in frames like the selection's y.
    selection.setToleranceY(static_cast<int32_t>(4 * newStep));
    const uint32_t old = step;
    if (old != 0) {
        // Signed arithmetic: with the pointer outside and no anchor the top row stays as it was.
        const int64_t frame =
            isMouseInside() ? (static_cast<int64_t>(mouseRow) + static_cast<int64_t>(scroll)) * old
                            : static_cast<int64_t>(anchorRow) * old;
        // The frame under the pointer or anchor keeps its place on screen. With scroll 10, the
        // pointer on row 4 and step going from 100 to 50, the frame is 1400 and the screen row 4;
        // the new track row is 28, so scroll becomes 24. Near the start of the track the result
        // stops at 0.
        const int64_t screenRow = frame / old - static_cast<int64_t>(scroll);
        const int64_t top = frame / newStep;
        scroll = top > screenRow ? static_cast<uint64_t>(top - screenRow) : 0;
    }
    step = newStep;
    invalidate();
    refresh();
}

// Keeps row out of the top and bottom fifths. At height 100 and scroll 500, row 510 is too near
// the top and gives 490, while row 600 is too low and gives 520. A row above the view makes the
// unsigned distance wrap to a huge value, so it takes the second branch: row 450 gives 370.
uint64_t WidgetTrackAbstract::keepRowVisible(uint64_t currentScroll, int height, uint64_t row) {
    const uint64_t margin = static_cast<uint64_t>(std::max(0, height / 5));
    const uint64_t distance = row - currentScroll;
    if (distance < margin) {
        return row < margin ? 0 : row - margin;
    }
    const int64_t lower = static_cast<int64_t>(height) - static_cast<int64_t>(margin);
    if (distance > static_cast<uint64_t>(lower)) {
        const int64_t wanted = static_cast<int64_t>(row) - lower;
        return wanted < 0 ? 0 : static_cast<uint64_t>(wanted);
    }
    return currentScroll;
}

void WidgetTrackAbstract::paintSelection(QPainter& painter, int xs, int xe) {
    if (step == 0) {
        return;
    }
    const QColor colour(0x42, 0xAA, 0xFF);
    const int h = height();
    const int64_t top = static_cast<int64_t>(scroll);
    const int64_t rs = selection.startY() / static_cast<int64_t>(step);
    const int64_t rl = selection.height() / static_cast<int64_t>(step);
    const int64_t re = rs + rl;
    // A selection shorter than one row or without width draws nothing.
    if (rl == 0 || selection.width() == 0 || rs > h + top || top > re) {
        return;
    }
    painter.setPen(colour);
    if (rs >= top) {
        painter.drawLine(xs, int(rs - top), xe, int(rs - top));
    }
    if (re < h + top) {
        painter.drawLine(xs, int(re - top), xe, int(re - top));
    }
    // Clips the sides and the fill to the view. For rows 10 to 30 at scroll 5 and height 20, first
    // is 10 and last 24: the sides run from y 5 to 19 and the fill from 5 to 18, with no bottom
    // edge.
    const int64_t first = std::max(rs, top);
    const int64_t last = re < top + h ? re : top + h - 1;
    if (first >= last) {
        return;
    }
    painter.drawLine(xs, int(first - top), xs, int(last - top));
    painter.drawLine(xe, int(first - top), xe, int(last - top));
    QColor fill = colour;
    fill.setAlpha(0x40);
    painter.fillRect(QRect(QPoint(xs, int(first - top)), QPoint(xe - 1, int(last - top) - 1)),
                     fill);
}

bool WidgetTrackAbstract::isOutOfSight() const {
    const QWidget* parent = parentWidget();
    return parent && !isWindow() && !parent->rect().intersects(geometry());
}

bool WidgetTrackAbstract::waitsOutOfSight() {
    askedOutOfSight_ = isOutOfSight();
    return askedOutOfSight_;
}

bool WidgetTrackAbstract::movesWithGroup(uint64_t) {
    return false;
}

void WidgetTrackAbstract::scrollContents(uint64_t oldScroll, const QRect& area) {
    if (scroll == oldScroll || area.isEmpty() || isOutOfSight()) {
        return;
    }
    const bool down = scroll > oldScroll;
    const uint64_t distance = down ? scroll - oldScroll : oldScroll - scroll;
    // Compared in 64 bits before the narrowing to int, which a long jump might not fit.
    if (distance >= static_cast<uint64_t>(area.height())) {
        update(area);
        return;
    }
    const int d = static_cast<int>(distance);
    // Scrolling down moves the picture up. The class name is needed because the field scroll hides
    // the function.
    QWidget::scroll(0, down ? -d : d, area);
    updateAfterMove(oldScroll);
}

void WidgetTrackAbstract::updateAfterMove(uint64_t oldScroll) {
    // A selection reaching past the bottom leaves its fill off the last row of the view, which is
    // the one row whose look depends on where the view stands rather than on the track.
    if (step == 0 || selection.height() == 0 || selection.width() == 0 || scroll == oldScroll) {
        return;
    }
    const bool down = scroll > oldScroll;
    const int h = height();
    const uint64_t distance = down ? scroll - oldScroll : oldScroll - scroll;
    if (distance >= static_cast<uint64_t>(std::max(0, h))) {
        return;
    }
    const int d = static_cast<int>(distance);
    const int64_t re = (selection.startY() + selection.height()) / static_cast<int64_t>(step);
    // The lower of the two bottom rows, before and after the move. A selection ending above it had
    // its real end in sight both times, so its pixels are right as moved.
    const int64_t lastShown = static_cast<int64_t>(std::min(scroll, oldScroll)) + h - 1;
    if (re < lastShown) {
        return;
    }
    if (down) {
        // The old bottom row now stands d rows higher and lacks its fill: scrolling down by 10 at
        // height 100 repaints y 89 to 99. Scrolling up pushes that row out of sight, and the new
        // last row alone needs paint.
        update(QRect(0, h - 1 - d, width(), d + 1));
    } else {
        update(QRect(0, h - 1, width(), 1));
    }
}

void WidgetTrackAbstract::updateRows(uint64_t first, uint64_t count) {
    const uint64_t end = first + count;
    const uint64_t bottom = scroll + static_cast<uint64_t>(std::max(0, height()));
    if (count == 0 || end <= scroll || first >= bottom) {
        return;
    }
    // Clips the span to the view: rows 140 to 169 at scroll 100 and height 50 repaint ten rows
    // from y 40.
    const uint64_t top = std::max(first, scroll);
    const int y = static_cast<int>(top - scroll);
    const int rowsInSight = static_cast<int>(std::min(end, bottom) - top);
    update(QRect(0, y, width(), rowsInSight));
}

// Asking also stores the new state, so a second call without a change between answers false. The
// cursor's initial all-ones value makes the first call report a change for any real row.
bool WidgetTrackAbstract::overlayChanged() {
    const int32_t now[4] = {selection.start[0], selection.start[1], selection.end[0],
                            selection.end[1]};
    const bool changed = shownCursor_ != cursorRow || !std::equal(now, now + 4, shownSelection_);
    std::copy(now, now + 4, shownSelection_);
    shownCursor_ = cursorRow;
    return changed;
}
