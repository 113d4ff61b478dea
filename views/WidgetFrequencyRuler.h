#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QFontMetrics;
class WidgetTrackSonogram;
namespace Processor {
class FrequencyAxis;
}

// The frequency scale over a sonogram view: ticks at round frequencies with labels in Hz and kHz
// for the view's axis (track rate, FFT size and scale), moved with the view's horizontal scroll.
// Without a view it is an empty strip, which keeps the columns beside a ruler in line. GUI thread.
class WidgetFrequencyRuler : public QWidget {
    Q_OBJECT
public:
    static constexpr int rulerHeight = 20;
    // A label's text starts this far right of its tick and keeps labelGap clear of the next tick.
    static constexpr int textOffset = 2;
    static constexpr int labelGap = 8;
    static constexpr int majorTick = 6;
    static constexpr int minorTick = 3;

    // One tick. x is the column of its frequency across the whole row (the pixel the frequency's
    // bin is drawn in); labelled ticks carry their text and its width.
    struct Mark {
        int64_t hz = 0;
        int x = 0;
        bool labelled = false;
        QString text;
        int textWidth = 0;
    };

    // view may be null: an empty strip.
    WidgetFrequencyRuler(QWidget* parent, WidgetTrackSonogram* view);
    ~WidgetFrequencyRuler() override;

    WidgetTrackSonogram* view() const { return view_.data(); }

    // The ticks of a whole row, in rising frequency: labels at multiples of one 1-2-5 step on the
    // linear scale, at 1-2-5 decades on the log scale, in steps that grow with the frequency on the
    // mel scale; none reaching closer than labelGap to the next label's tick, none running past
    // the row's end. Unlabelled ticks divide the space between labels where there is room.
    static std::vector<Mark> marksFor(const Processor::FrequencyAxis& axis,
                                      const QFontMetrics& metrics);
    // "0", "200 Hz", "1 kHz", "1.25 kHz", "22 kHz".
    static QString labelText(int64_t hz);

    // The ticks in sight, x in the ruler's own pixels: the row's column less the view's first bin
    // shown.
    std::vector<Mark> shownMarks();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the ticks depend on, and the horizontal scroll.
    struct Shown {
        double rate = 0.0;
        uint32_t windowSize = 0;
        uint32_t scale = 0;
        int firstBin = 0;
        bool operator==(const Shown& other) const {
            return rate == other.rate && windowSize == other.windowSize && scale == other.scale &&
                   firstBin == other.firstBin;
        }
    };
    Shown current() const;
    // The ticks of the view's axis, laid out again only when the axis or the font changes.
    const std::vector<Mark>& rowMarks();

    QPointer<WidgetTrackSonogram> view_;
    std::vector<Mark> marks_;
    Shown marksFor_;
    bool marksValid_ = false;
    Shown painted_;
};
