#pragma once

#include "views/WidgetTrackAbstract.h"

#include <QStaticText>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>

class TrackTimeLine;

// A time ruler column: labels the elapsed time at readable intervals, at most 80 rows apart where
// the table of intervals allows, from the group's step, scroll and the project's sample rate. GUI
// thread only.
class WidgetTrackTimeLine : public WidgetTrackAbstract {
    Q_OBJECT
public:
    WidgetTrackTimeLine(QWidget* parent, WidgetTrackAbstract* group, IViewServices* controller,
                        std::shared_ptr<TrackTimeLine> timeLineTrack);
    ~WidgetTrackTimeLine() override;

    int viewType() override { return 5; }
    // Chooses the label interval; step 0 clears the ruler, a project rate of 0 keeps it.
    void setStep(uint32_t newStep) override;
    void setScroll(uint64_t newScroll) override;
    bool movesWithGroup(uint64_t) override { return labelInterval != 0; }
    void scrollMovedByGroup(uint64_t newScroll) override;
    void refresh() override;

    // "d:hh:mm:ss.mmm", leaving out zero days and hours and zero milliseconds.
    static QString formatTime(uint32_t milliseconds);
    // The largest label interval of the table that spans at most the given milliseconds.
    static uint32_t intervalFor(double milliseconds);

    std::shared_ptr<TrackTimeLine> timeLine;
    double millisecondsPerRow = 0.0;
    uint32_t labelInterval = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // After the picture has moved from oldScroll: the band under the top row when the first label
    // changes.
    void updateTopBand(uint64_t oldScroll);
    // Takes the label spacing from the project's rate and the step; whether it changed. A rate of
    // 0 keeps what was there.
    bool takeRate();
    // Labels at or above the given top row, the one at time 0 included; none of them is drawn.
    uint32_t labelsBefore(uint64_t row) const;
    // Rows a label's box takes below its line.
    int labelHeight();
    const QStaticText& labelText(uint32_t milliseconds);

    // Laid-out labels by time: a scroll brings few new ones, so shaping stays off the paint path.
    std::unordered_map<uint32_t, QStaticText> labels_;
    int labelHeight_ = -1;
};
