#include "views/WidgetTrackTimeLine.h"

#include "core/AudioParams.h"
#include "project/TrackTimeLine.h"
#include "project/TracksGroup.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <array>
#include <cstdint>
#include <utility>

namespace {

// Milliseconds between two labels, 1 ms up to 8 hours.
constexpr std::array<uint32_t, 29> labelIntervals = {
    1,      2,      5,       10,      20,      40,      50,       100,      200,     400,
    500,    1000,   2000,    5000,    10000,   20000,   30000,    60000,    120000,  300000,
    600000, 900000, 1800000, 3600000, 5400000, 7200000, 10800000, 14400000, 28800000};

QString padded(uint32_t value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

WidgetTrackTimeLine::WidgetTrackTimeLine(QWidget* parent, WidgetTrackAbstract* group,
                                         IViewServices* controller,
                                         std::shared_ptr<TrackTimeLine> timeLineTrack)
    : WidgetTrackAbstract(parent, timeLineTrack.get(), group, controller),
      timeLine(std::move(timeLineTrack)) {
    // Every pixel is painted here, which lets a scroll move the picture instead of redrawing it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

WidgetTrackTimeLine::~WidgetTrackTimeLine() = default;

uint32_t WidgetTrackTimeLine::intervalFor(double milliseconds) {
    uint32_t chosen = labelIntervals.front();
    for (uint32_t value : labelIntervals) {
        if (static_cast<double>(value) > milliseconds) {
            break;
        }
        chosen = value;
    }
    return chosen;
}

void WidgetTrackTimeLine::setStep(uint32_t newStep) {
    if (newStep == 0) {
        step = 0;
        labelInterval = 0;
        update();
        return;
    }
    step = newStep;
    if (takeRate()) {
        update();
    }
}

bool WidgetTrackTimeLine::takeRate() {
    const std::shared_ptr<TracksGroup> project = group ? group->tracksGroup() : nullptr;
    const uint32_t rate = project ? project->getAudioParams().rate : 0;
    if (rate == 0 || step == 0) {
        return false;
    }
    const double perRow = static_cast<double>(step) / static_cast<double>(rate) * 1000.0;
    const uint32_t interval = intervalFor(80.0 * perRow);
    if (perRow == millisecondsPerRow && interval == labelInterval) {
        return false;
    }
    if (interval != labelInterval) {
        labels_.clear();
    }
    millisecondsPerRow = perRow;
    labelInterval = interval;
    return true;
}

void WidgetTrackTimeLine::setScroll(uint64_t newScroll) {
    const uint64_t old = scroll;
    scroll = newScroll;
    if (labelInterval == 0) {
        setStep(step);
        update();
        return;
    }
    scrollContents(old, rect());
    updateTopBand(old);
}

void WidgetTrackTimeLine::scrollMovedByGroup(uint64_t newScroll) {
    const uint64_t old = scroll;
    scroll = newScroll;
    updateAfterMove(old);
    updateTopBand(old);
}

void WidgetTrackTimeLine::updateTopBand(uint64_t oldScroll) {
    // A label is drawn only while its line is in sight: when the first label changes, the top
    // band is drawn again to lose the box of the one that left or to gain the box of the one
    // that came in.
    if (labelsBefore(oldScroll) != labelsBefore(scroll)) {
        update(QRect(0, 0, width(), labelHeight() + 3));
    }
}

void WidgetTrackTimeLine::refresh() {
    // The picture follows only the project's rate and the step: following playback refreshes
    // many times a second, and the scroll moves the picture by itself.
    if (takeRate()) {
        update();
    }
}

QString WidgetTrackTimeLine::formatTime(uint32_t milliseconds) {
    QString text;
    const uint32_t days = milliseconds / 86400000u;
    if (days != 0) {
        text += padded(days, 1) + QLatin1Char(':');
    }
    const uint32_t hours = (milliseconds % 86400000u) / 3600000u;
    if (hours != 0) {
        text += padded(hours, 2) + QLatin1Char(':');
    }
    text += padded((milliseconds % 3600000u) / 60000u, 2) + QLatin1Char(':');
    text += padded((milliseconds % 60000u) / 1000u, 2);
    if (milliseconds % 1000u != 0) {
        text += QLatin1Char('.') + padded(milliseconds % 1000u, 3);
    }
    return text;
}

uint32_t WidgetTrackTimeLine::labelsBefore(uint64_t row) const {
    return static_cast<uint32_t>(static_cast<double>(row) * millisecondsPerRow / labelInterval);
}

int WidgetTrackTimeLine::labelHeight() {
    if (labelHeight_ < 0) {
        labelHeight_ = QFontMetrics(font())
                           .boundingRect(QRect(0, 0, 100, 10), Qt::AlignLeft, formatTime(0))
                           .height();
    }
    return labelHeight_;
}

const QStaticText& WidgetTrackTimeLine::labelText(uint32_t milliseconds) {
    // Playback brings a new label every few seconds; a bound keeps a long run from piling up.
    if (labels_.size() > 256) {
        labels_.clear();
    }
    auto found = labels_.find(milliseconds);
    if (found == labels_.end()) {
        QStaticText text(formatTime(milliseconds));
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), font());
        found = labels_.emplace(milliseconds, std::move(text)).first;
    }
    return found->second;
}

void WidgetTrackTimeLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        labels_.clear();
        labelHeight_ = -1;
        update();
    }
    WidgetTrackAbstract::changeEvent(event);
}

void WidgetTrackTimeLine::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRegion& region = event->region();
    for (const QRect& r : region) {
        painter.fillRect(r, palette().window());
    }
    if (labelInterval == 0 || millisecondsPerRow <= 0.0) {
        return;
    }
    const double m = millisecondsPerRow;
    const int h = height();
    const int w = width();
    const int th = labelHeight();
    const int ascent = QFontMetrics(font()).ascent();
    const auto rowOf = [&](uint64_t t) {
        return static_cast<int64_t>(static_cast<double>(t) / m) - static_cast<int64_t>(scroll);
    };
    painter.setPen(QColor(0, 0, 0));
    const QRect bounds = region.boundingRect();
    // The label at time 0 is never drawn: the first lies below the top row's time. A label
    // takes its line and the box below it; only those reaching the painted rows are drawn.
    uint64_t time =
        static_cast<uint64_t>(static_cast<uint32_t>((labelsBefore(scroll) + 1) * labelInterval));
    for (int64_t y = rowOf(time); y <= h && y <= bounds.bottom() && time <= UINT32_MAX;
         y = rowOf(time)) {
        const int row = static_cast<int>(y);
        const QRect box(QPoint(0, row), QPoint(w - 1, row + th + 2));
        if (region.intersects(box)) {
            painter.drawLine(0, row, w - 1, row);
            painter.fillRect(QRect(QPoint(0, row + 1), QPoint(w - 2, row + th + 2)),
                             QColor(221, 221, 238));
            painter.drawStaticText(QPointF(1, row + th + 1 - ascent),
                                   labelText(static_cast<uint32_t>(time)));
        }
        time += labelInterval;
    }
}
