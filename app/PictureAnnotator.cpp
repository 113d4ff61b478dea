/*
 * Draws marks and rulers on a finished picture, with PictureLayout turning frames and frequencies
 * into pixels. The tick methods choose round steps that leave room for the labels, and withRulers
 * draws them around a copy of the picture. drawMarks paints into the image it is given and adds no
 * margins, so it has to be used on the bare picture, before withRulers shifts it.
 */
#include "app/PictureAnnotator.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor markColour(0x42, 0xAA, 0xFF);
const QColor rulerBackground(0x20, 0x20, 0x20);
const QColor rulerText(0xD0, 0xD0, 0xD0);

QString timeLabel(double seconds, double tickSeconds) {
    // The decimals follow the distance between ticks, not the time itself: ticks 0.5 s apart get
    // one decimal, ticks 0.05 s apart two.
    const int decimals = tickSeconds >= 1.0    ? 0
                         : tickSeconds >= 0.1  ? 1
                         : tickSeconds >= 0.01 ? 2
                                               : 3;
    if (seconds < 60.0) {
        return QString::number(seconds, 'f', decimals);
    }
    // The small allowance makes a time that repeated addition left a hair below a whole second
    // count as that second.
    const auto whole = static_cast<long long>(std::floor(seconds + 1e-9));
    const double fraction = seconds - double(whole);
    // 3725 s gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as "1:02:05". Without hours
    // the minutes aren't padded.
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    QString text = hours > 0 ? QString("%1:%2:").arg(hours).arg(minutes, 2, 10, QChar('0'))
                             : QString("%1:").arg(minutes);
    QString rest = QString::number(double(whole % 60) + fraction, 'f', decimals);
    // One digit before the point, or one digit alone, means fewer than ten seconds, so "5.5"
    // becomes "05.5".
    if (rest.indexOf('.') == 1 || rest.size() == 1) {
        rest.prepend('0');
    }
    return text + rest;
}

QString frequencyLabel(double hz) {
    if (hz < 1000.0) {
        return QString::number(std::round(hz));
    }
    return QString::number(hz / 1000.0, 'g', 4) + "k";
}

// The smallest of 1, 2, 5 times a power of ten (and, from a minute on, whole minutes and hours)
// that is at least the given value.
double niceStep(double atLeast, bool clock) {
    // Above 30 s decimal steps would fall on odd clock times, so 45 gives 60 and not 50. Past two
    // hours the value is rounded up to whole hours: 8000 s gives 10800.
    if (clock && atLeast > 30.0) {
        for (const double s : {60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0}) {
            if (s >= atLeast) {
                return s;
            }
        }
        return 3600.0 * std::ceil(atLeast / 3600.0);
    }
    // The value must be above zero for the logarithm. For 0.03 the decade is 0.01; 0.01 and 0.02
    // are too small, so the step is 0.05.
    const double decade = std::pow(10.0, std::floor(std::log10(atLeast)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * decade >= atLeast) {
            return m * decade;
        }
    }
    return 10.0 * decade;
}

} // namespace

PictureAnnotator::PictureAnnotator(const PictureLayout& layout) : layout_(layout) {
    font_.setFamily("DejaVu Sans");
    // A size in pixels keeps the text in proportion to the margins and tick spacings, which are in
    // pixels too.
    font_.setPixelSize(10);
}

std::vector<PictureAnnotator::Tick> PictureAnnotator::timeTicks(double minimumSpacing) const {
    std::vector<Tick> ticks;
    const double first = layout_.frameOfPixel(0.0) / layout_.rate;
    const double last = layout_.frameOfPixel(layout_.timePixels) / layout_.rate;
    // The lower bound avoids a division by zero when the picture spans no time. With 800 pixels
    // for 10 s there are 80 pixels per second, so a spacing of 80 asks for a step of 1 s.
    const double pixelsPerSecond = layout_.timePixels / std::max(last - first, 1e-9);
    const double step = niceStep(minimumSpacing / pixelsPerSecond, true);
    // Starts at the first multiple of the step inside the picture: from 2.3 s with a step of 1 s,
    // that is 3 s. The allowances keep a tick that lies on either end from being lost to rounding.
    for (double t = std::ceil(first / step - 1e-9) * step; t <= last + 1e-9; t += step) {
        ticks.push_back({layout_.pixelOfFrame(t * layout_.rate), timeLabel(t, step)});
    }
    return ticks;
}

std::vector<PictureAnnotator::Tick> PictureAnnotator::frequencyTicks(double minimumSpacing) const {
    const double low = layout_.axis.lowestHz();
    const double high = layout_.axis.highestHz();
    std::vector<double> candidates;
    if (layout_.axis.scale() == Processor::FrequencyScale::Linear) {
        const double pixelsPerHz = layout_.frequencyPixels / std::max(high - low, 1e-9);
        const double step = niceStep(minimumSpacing / pixelsPerHz, false);
        // Counting from 0 Hz and not from the axis's low end keeps the labels on round multiples
        // of the step. withRulers skips ticks that fall outside the picture.
        for (double f = 0.0; f <= high + 1e-9; f += step) {
            candidates.push_back(f);
        }
    } else {
        // Uneven scales: 1, 2 and 5 of every decade, kept where there is room for their labels.
        for (double decade = 1.0; decade <= high; decade *= 10.0) {
            for (const double m : {1.0, 2.0, 5.0}) {
                if (m * decade >= low && m * decade <= high) {
                    candidates.push_back(m * decade);
                }
            }
        }
    }
    std::vector<Tick> ticks;
    // Far enough below any position that the first candidate is kept.
    double lastPosition = -1e9;
    for (const double f : candidates) {
        const double position = layout_.pixelOfFrequency(f);
        // The distance is measured from the last tick kept, not from the last candidate. With a
        // spacing of 16, candidates at 0, 10 and 20 leave 0 and 20.
        if (position - lastPosition >= minimumSpacing) {
            ticks.push_back({position, frequencyLabel(f)});
            lastPosition = position;
        }
    }
    return ticks;
}

void PictureAnnotator::drawMarks(QImage& picture, const std::vector<Mark>& marks) const {
    QPainter painter(&picture);
    painter.setFont(font_);
    QColor fill = markColour;
    fill.setAlpha(0x40);
    const double end = layout_.timePixels;
    for (const Mark& mark : marks) {
        const double t0 = layout_.pixelOfFrame(mark.pos);
        // A mark is at least one pixel long, so one without length, or shorter than a pixel, can
        // still be seen.
        const double t1 = std::max(layout_.pixelOfFrame(double(mark.pos) + mark.len), t0 + 1.0);
        if (t1 < 0.0 || t0 >= end) {
            continue;
        }
        // Without a band the mark covers the full range of frequencies.
        double f0 = 0.0;
        double f1 = layout_.frequencyPixels;
        if (mark.hasBand) {
            f0 = std::clamp(layout_.pixelOfFrequency(mark.lowHz), 0.0, f1);
            f1 = std::clamp(layout_.pixelOfFrequency(mark.highHz), f0 + 1.0, f1);
        }
        if (layout_.across) {
            // The two ends trade places on the way through shownFrequencyPixel. The old f0 is kept
            // because the next line overwrites it before it is needed.
            const double low = f0;
            f0 = layout_.shownFrequencyPixel(f1);
            f1 = layout_.shownFrequencyPixel(low);
        }
        const QRectF span = layout_.across ? QRectF(QPointF(t0, f0), QPointF(t1, f1))
                                           : QRectF(QPointF(f0, t0), QPointF(f1, t1));
        painter.fillRect(span, fill);
        painter.setPen(markColour);
        const QPointF from = layout_.across ? QPointF(t0, f0) : QPointF(f0, t0);
        const QPointF to = layout_.across ? QPointF(t0, f1) : QPointF(f1, t0);
        painter.drawLine(from, to);
        if (!mark.text.empty()) {
            const QString text =
                QString::fromUtf8(mark.text.data(), int(mark.text.size())).simplified();
            // drawText places the baseline here, so the 10-pixel text sits just inside the mark's
            // starting corner. The black copy one pixel off keeps the white text readable on
            // bright parts of the picture.
            const QPointF at = from + QPointF(3.0, 11.0);
            painter.setPen(Qt::black);
            painter.drawText(at + QPointF(1.0, 1.0), text);
            painter.setPen(Qt::white);
            painter.drawText(at, text);
        }
    }
}

QImage PictureAnnotator::withRulers(const QImage& picture) const {
    QImage out(picture.width() + leftMargin, picture.height() + topMargin, QImage::Format_RGB32);
    out.fill(rulerBackground);
    QPainter painter(&out);
    painter.drawImage(leftMargin, topMargin, picture);
    painter.setFont(font_);
    painter.setPen(rulerText);
    // Across, the top ruler is time and the left one frequency; downwards the other way round.
    const std::vector<Tick> top = layout_.across ? timeTicks(80.0) : frequencyTicks(48.0);
    // Labels along the top need room for their width, those stacked on the left just for their
    // height; hence 48 against 16 pixels for frequencies and 80 against 40 for times.
    const std::vector<Tick> left = layout_.across ? frequencyTicks(16.0) : timeTicks(40.0);
    for (const Tick& tick : top) {
        const double x = leftMargin + tick.position;
        if (tick.position < 0.0 || tick.position > picture.width()) {
            continue;
        }
        painter.drawLine(QPointF(x, topMargin - 5), QPointF(x, topMargin - 1));
        painter.drawText(QPointF(x + 2, topMargin - 7), tick.label);
    }
    // A copy, since its position may change. The conversion comes after frequencyTicks because
    // that method spaces its ticks by rising, unconverted positions.
    for (Tick tick : left) {
        if (layout_.across) {
            tick.position = layout_.shownFrequencyPixel(tick.position);
        }
        const double y = topMargin + tick.position;
        if (tick.position < 0.0 || tick.position > picture.height()) {
            continue;
        }
        painter.drawLine(QPointF(leftMargin - 5, y), QPointF(leftMargin - 1, y));
        // The box is 12 pixels high and centred on the tick. It ends 7 pixels before the picture,
        // which leaves 5 for the tick line and 2 as a gap.
        painter.drawText(QRectF(0, y - 6, leftMargin - 7, 12), Qt::AlignRight | Qt::AlignVCenter,
                         tick.label);
    }
    return out;
}
