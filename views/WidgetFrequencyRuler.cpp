#include "views/WidgetFrequencyRuler.h"

#include "audio/TrackAudio.h"
#include "core/TextConvert.h"
#include "processor/FrequencyAxis.h"
#include "views/WidgetTrackSonogram.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

const QColor background(221, 221, 238);
const QColor ink(0, 0, 0);
// Unlabelled ticks closer than this would blur into a grey band.
constexpr int minimumTickSpacing = 4;
// No more unlabelled ticks than this between two labels.
constexpr int64_t maximumDivisions = 10;

// 1, 2, 5, 10, 20, 50 … Hz: the steps labels may take.
std::vector<int64_t> roundSteps() {
    std::vector<int64_t> steps;
    for (int64_t decade = 1; decade <= 100000000; decade *= 10) {
        for (int64_t m : {1, 2, 5}) {
            steps.push_back(m * decade);
        }
    }
    return steps;
}

// Lays out labels and ticks for one axis and one font.
class Layout {
public:
    Layout(const Processor::FrequencyAxis& axis, const QFontMetrics& metrics)
        : axis_(axis), metrics_(metrics), steps_(roundSteps()),
          lowest_(static_cast<int64_t>(std::ceil(axis.lowestHz()))),
          highest_(static_cast<int64_t>(std::floor(axis.highestHz()))) {}

    std::vector<int64_t> labels() {
        std::vector<int64_t> values;
        switch (axis_.scale()) {
        case Processor::FrequencyScale::Log:
            values = decadeLabels();
            break;
        case Processor::FrequencyScale::Mel:
            values = growingLabels();
            break;
        case Processor::FrequencyScale::Linear:
            values = evenLabels();
            break;
        }
        // A label whose text would run past the end of the row keeps its tick only.
        while (!values.empty() && !fitsInRow(values.back())) {
            cutOff_.push_back(values.back());
            values.pop_back();
        }
        return values;
    }

    // Ticks between the labels, before the first and after the last, at multiples of a round
    // step that divides each space into at most maximumDivisions parts.
    std::vector<int64_t> ticks(const std::vector<int64_t>& labels) const {
        std::vector<int64_t> result(cutOff_.begin(), cutOff_.end());
        if (labels.size() < 2) {
            return result;
        }
        for (size_t i = 0; i + 1 < labels.size(); ++i) {
            const int64_t step = divisionOf(labels[i], labels[i + 1]);
            for (int64_t f = labels[i] + step; step != 0 && f < labels[i + 1]; f += step) {
                result.push_back(f);
            }
        }
        const int64_t below = divisionOf(labels[0], labels[1]);
        for (int64_t f = labels[0] - below; below != 0 && f >= lowest_; f -= below) {
            result.push_back(f);
        }
        const size_t n = labels.size();
        const int64_t above = divisionOf(labels[n - 2], labels[n - 1]);
        for (int64_t f = labels[n - 1] + above; above != 0 && f <= highest_; f += above) {
            // The log and mel scales crowd upwards: stop where the ticks would merge.
            if (column(f) - column(f - above) < minimumTickSpacing) {
                break;
            }
            result.push_back(f);
        }
        return result;
    }

    int column(int64_t hz) const {
        return static_cast<int>(std::floor(axis_.xOfFrequency(static_cast<double>(hz))));
    }
    int width(int64_t hz) const {
        return metrics_.horizontalAdvance(WidgetFrequencyRuler::labelText(hz));
    }

private:
    // Whether the label at a leaves room for the one at b.
    bool fits(int64_t a, int64_t b) const {
        return column(b) - column(a) >= width(a) + WidgetFrequencyRuler::labelGap;
    }
    bool allFit(const std::vector<int64_t>& values) const {
        for (size_t i = 0; i + 1 < values.size(); ++i) {
            if (!fits(values[i], values[i + 1])) {
                return false;
            }
        }
        return true;
    }

    // Multiples of the smallest round step whose labels all fit.
    std::vector<int64_t> evenLabels() const {
        const double pixelsPerHz = (axis_.width() - 1) / std::max(1.0, axis_.highestHz());
        const int narrowest = width(0) + WidgetFrequencyRuler::labelGap;
        std::vector<int64_t> values;
        for (int64_t step : steps_) {
            if (step * pixelsPerHz < narrowest) {
                continue;
            }
            values.clear();
            for (int64_t f = 0; f <= highest_; f += step) {
                values.push_back(f);
            }
            if (allFit(values)) {
                return values;
            }
        }
        return {0};
    }

    // 1, 2 and 5 of every decade; else the decades alone, every one, every second or third.
    std::vector<int64_t> decadeLabels() const {
        const std::vector<std::vector<int64_t>> sets = {{1, 2, 5}, {1}};
        for (const auto& set : sets) {
            for (int64_t every = 1; every <= (set.size() == 1 ? 3 : 1); ++every) {
                std::vector<int64_t> values;
                int64_t count = 0;
                for (int64_t decade = 1; decade <= highest_; decade *= 10, ++count) {
                    if (count % every != 0) {
                        continue;
                    }
                    for (int64_t m : set) {
                        const int64_t f = m * decade;
                        if (f >= lowest_ && f <= highest_) {
                            values.push_back(f);
                        }
                    }
                }
                if (!values.empty() && allFit(values)) {
                    return values;
                }
            }
        }
        int64_t top = 1;
        while (top * 10 <= highest_) {
            top *= 10;
        }
        return {top};
    }

    // From 0 upwards, each next label at a multiple of the smallest round step (never smaller
    // than the step before) that leaves room for the wider of the two labels and would leave room
    // again after it, so that the step widens at one of its own multiples.
    std::vector<int64_t> growingLabels() const {
        std::vector<int64_t> values = {std::max<int64_t>(0, lowest_)};
        size_t from = 0;
        while (true) {
            const int64_t v = values.back();
            int64_t next = 0;
            // Where no step can go on after its label (a row too short), the first that fits.
            int64_t fallback = 0;
            size_t fallbackFrom = 0;
            for (size_t i = from; i < steps_.size() && next == 0; ++i) {
                const int64_t t = steps_[i];
                const int64_t first = (v / t + 1) * t;
                if (first > highest_) {
                    break;
                }
                for (int64_t candidate : {first, first + t}) {
                    if (candidate > highest_ || !roomBetween(v, candidate) ||
                        !fitsInRow(candidate)) {
                        continue;
                    }
                    if (candidate + t > highest_ || roomBetween(candidate, candidate + t)) {
                        next = candidate;
                        from = i;
                        break;
                    }
                    if (fallback == 0 && candidate == first) {
                        fallback = candidate;
                        fallbackFrom = i;
                    }
                }
            }
            if (next == 0) {
                next = fallback;
                from = fallbackFrom;
            }
            if (next == 0) {
                return values;
            }
            values.push_back(next);
        }
    }
    bool fitsInRow(int64_t hz) const {
        return column(hz) + WidgetFrequencyRuler::textOffset + width(hz) <=
               static_cast<int>(axis_.width());
    }
    bool roomBetween(int64_t a, int64_t b) const {
        return column(b) - column(a) >=
               std::max(width(a), width(b)) + WidgetFrequencyRuler::labelGap;
    }

    // The round step that divides the space from a to b into the most parts (at most
    // maximumDivisions) with ticks at least minimumTickSpacing apart; 0 when none does.
    int64_t divisionOf(int64_t a, int64_t b) const {
        const int64_t d = b - a;
        for (int64_t step : steps_) {
            if (step >= d) {
                break;
            }
            if (d % step != 0 || d / step > maximumDivisions) {
                continue;
            }
            // The ticks crowd at the top on the log and mel scales, and are even on the linear.
            if (column(a + step) - column(a) >= minimumTickSpacing &&
                column(b) - column(b - step) >= minimumTickSpacing) {
                return step;
            }
        }
        return 0;
    }

    const Processor::FrequencyAxis& axis_;
    const QFontMetrics& metrics_;
    std::vector<int64_t> steps_;
    int64_t lowest_;
    int64_t highest_;
    std::vector<int64_t> cutOff_;
};

} // namespace

WidgetFrequencyRuler::WidgetFrequencyRuler(QWidget* parent, WidgetTrackSonogram* view)
    : QWidget(parent), view_(view) {
    QFont small = font();
    small.setPixelSize(10);
    setFont(small);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (view) {
        // The view paints whenever its axis changes (FFT size, scale, track) or it scrolls
        // sideways; the ruler follows it then.
        view->installEventFilter(this);
        connect(view->horizontalBar(), &QScrollBar::valueChanged, this,
                qOverload<>(&QWidget::update));
    }
}

WidgetFrequencyRuler::~WidgetFrequencyRuler() {
    if (view_) {
        view_->removeEventFilter(this);
    }
}

QString WidgetFrequencyRuler::labelText(int64_t hz) {
    if (hz == 0) {
        return QStringLiteral("0");
    }
    if (hz < 1000) {
        return QString::number(hz) + QStringLiteral(" Hz");
    }
    QString kilo = QString::number(hz / 1000);
    int64_t rest = hz % 1000;
    if (rest != 0) {
        QString digits = QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0'))) {
            digits.chop(1);
        }
        kilo += QLatin1Char('.') + digits;
    }
    return kilo + QStringLiteral(" kHz");
}

std::vector<WidgetFrequencyRuler::Mark>
WidgetFrequencyRuler::marksFor(const Processor::FrequencyAxis& axis, const QFontMetrics& metrics) {
    Layout layout(axis, metrics);
    const std::vector<int64_t> labels = layout.labels();
    std::vector<Mark> marks;
    for (int64_t hz : labels) {
        Mark mark;
        mark.hz = hz;
        mark.x = layout.column(hz);
        mark.labelled = true;
        mark.text = labelText(hz);
        mark.textWidth = metrics.horizontalAdvance(mark.text);
        marks.push_back(mark);
    }
    for (int64_t hz : layout.ticks(labels)) {
        Mark mark;
        mark.hz = hz;
        mark.x = layout.column(hz);
        marks.push_back(mark);
    }
    // Labels first among ticks of one frequency, so that the tick left is the label's.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Mark& a, const Mark& b) { return a.hz < b.hz; });
    marks.erase(std::unique(marks.begin(), marks.end(),
                            [](const Mark& a, const Mark& b) { return a.hz == b.hz; }),
                marks.end());
    return marks;
}

WidgetFrequencyRuler::Shown WidgetFrequencyRuler::current() const {
    Shown shown;
    if (!view_) {
        return shown;
    }
    const auto& track = view_->audioTrack;
    shown.rate = track && track->params.rate > 0 ? double(track->params.rate) : 0.0;
    shown.windowSize = view_->windowSize;
    shown.scale = static_cast<uint32_t>(view_->pictureOptions().scale);
    shown.firstBin = view_->firstBinShown();
    return shown;
}

const std::vector<WidgetFrequencyRuler::Mark>& WidgetFrequencyRuler::rowMarks() {
    Shown axisOnly = current();
    axisOnly.firstBin = 0;
    if (marksValid_ && axisOnly == marksFor_) {
        return marks_;
    }
    marks_.clear();
    if (view_ && axisOnly.rate > 0.0 && isValidFftWindow(axisOnly.windowSize)) {
        marks_ = marksFor(view_->frequencyAxis(), fontMetrics());
    }
    marksFor_ = axisOnly;
    marksValid_ = true;
    return marks_;
}

std::vector<WidgetFrequencyRuler::Mark> WidgetFrequencyRuler::shownMarks() {
    const int firstBin = current().firstBin;
    std::vector<Mark> shown;
    for (Mark mark : rowMarks()) {
        mark.x -= firstBin;
        if (mark.x < 0 || mark.x >= width()) {
            continue;
        }
        shown.push_back(mark);
    }
    return shown;
}

void WidgetFrequencyRuler::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int h = height();
    const int w = width();
    painter.fillRect(rect(), background);
    painter.setPen(ink);
    painter.drawLine(0, h - 1, w - 1, h - 1);
    painted_ = current();
    if (!view_) {
        return;
    }
    const QFontMetrics metrics = fontMetrics();
    const int baseline = h - 1 - majorTick - 2 - metrics.descent();
    for (const Mark& mark : shownMarks()) {
        const int tick = mark.labelled ? majorTick : minorTick;
        painter.drawLine(mark.x, h - 1 - tick, mark.x, h - 1);
        // A label cut by the right edge is left out; its tick stays.
        if (mark.labelled && mark.x + textOffset + mark.textWidth <= w) {
            painter.drawText(QPoint(mark.x + textOffset, baseline), mark.text);
        }
    }
}

void WidgetFrequencyRuler::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        marksValid_ = false;
    }
    QWidget::changeEvent(event);
}

bool WidgetFrequencyRuler::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.data() && event->type() == QEvent::Paint && !(current() == painted_)) {
        update();
    }
    return false;
}
