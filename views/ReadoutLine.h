#pragma once

#include "processor/PointReadout.h"

#include <QString>

#include <cstdint>
#include <vector>

class TrackAbstract;
class WidgetTrackAbstract;

// The text of the readout line for the pointer over a track view: the time of the row under it
// and, over a sonogram, the frequency of the bin under it and the level of every channel there;
// then the selection, when there is one: its start, length and band. Worked out when the pointer
// moves, never while painting; a level costs one transform of the row. GUI thread only.
class ReadoutLine {
public:
    ReadoutLine();
    ~ReadoutLine();

    // The pointer at x (the view's units across, as its pointer signal gives them) and view row y.
    // The selection is that of the view's track, else of the project's active audio track.
    QString textFor(WidgetTrackAbstract& view, int x, int y);

    // The time ruler's format, always with milliseconds: "00:01.250", "01:00.000".
    static QString timeText(uint64_t frames, double rate);
    // "861.3 Hz", "1.077 kHz".
    static QString frequencyText(double hz);
    // "-6.0 dBFS" for one channel, "L -6.0 dBFS  R -12.5 dBFS" for two, "1: -6.0 dBFS  2: …" for
    // more; "-inf dBFS" where the bin holds nothing.
    static QString levelsText(const std::vector<double>& dbfs);
    // "Selection 00:00.500, length 00:01.000" and, with a band in bins of windowSize-frame
    // transforms, ", band 861.3 Hz to 2.500 kHz"; empty without a time span or a rate.
    static QString selectionText(const TrackAbstract& track, double rate, uint32_t windowSize);

private:
    Processor::PointReadout levels_;
};
