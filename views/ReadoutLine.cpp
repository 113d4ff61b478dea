/*
 * Builds the one-line text shown for a pointer position over a track view. textFor turns the view
 * row into a frame, chooses the sample rate that frame counts in, and collects the parts in a
 * fixed order: time, frequency, level, selection. The static helpers format one part each, and an
 * empty result from timeText or selectionText makes textFor leave that part out. Only levels_
 * lives on between calls; everything else is read anew from the view.
 */
#include "views/ReadoutLine.h"

#include "audio/TrackAudio.h"
#include "core/TextConvert.h"
#include "processor/FrequencyAxis.h"
#include "project/TracksGroup.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackTimeLine.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString separator = QStringLiteral("   ");
// The band of a selection made before its view's size was known counts bins of this size.
constexpr uint32_t defaultWindowSize = 2048;

// A level of zero power has a logarithm of minus infinity, which would not print usefully; any
// other non-finite value gets the same text.
QString decibelText(double db) {
    if (!std::isfinite(db)) {
        return QStringLiteral("-inf dBFS");
    }
    return QString::number(db, 'f', 1) + QStringLiteral(" dBFS");
}

} // namespace

ReadoutLine::ReadoutLine() = default;
ReadoutLine::~ReadoutLine() = default;

QString ReadoutLine::timeText(uint64_t frames, double rate) {
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (!(rate > 0.0)) {
        return QString();
    }
    // For example, 55125 frames at 44100 Hz are 1250 ms.
    const double ms = std::round(static_cast<double>(frames) * 1000.0 / rate);
    // The clamp must come before the cast, because converting a double beyond the range of
    // uint32_t is undefined; longer times stay at 4294967295 ms, about 49.7 days.
    const auto shown = static_cast<uint32_t>(
        std::min(ms, static_cast<double>(std::numeric_limits<uint32_t>::max())));
    QString text = WidgetTrackTimeLine::formatTime(shown);
    // The ruler leaves out a whole second's zero milliseconds; a readout keeps them.
    if (shown % 1000 == 0) {
        text += QStringLiteral(".000");
    }
    return text;
}

QString ReadoutLine::frequencyText(double hz) {
    if (hz < 1000.0) {
        return QString::number(hz, 'f', 1) + QStringLiteral(" Hz");
    }
    return QString::number(hz / 1000.0, 'f', 3) + QStringLiteral(" kHz");
}

QString ReadoutLine::levelsText(const std::vector<double>& dbfs) {
    if (dbfs.size() == 1) {
        return decibelText(dbfs[0]);
    }
    QStringList parts;
    for (size_t k = 0; k < dbfs.size(); ++k) {
        // Two channels are named by side, more are numbered from 1. An empty list skips the loop
        // and gives an empty string.
        const QString name = dbfs.size() == 2
                                 ? QString(k == 0 ? QStringLiteral("L") : QStringLiteral("R"))
                                 : QString::number(k + 1) + QLatin1Char(':');
        parts << name + QLatin1Char(' ') + decibelText(dbfs[k]);
    }
    return parts.join(QStringLiteral("  "));
}

QString ReadoutLine::selectionText(const TrackAbstract& track, double rate, uint32_t windowSize) {
    if (track.selectionLength == 0 || !(rate > 0.0)) {
        return QString();
    }
    QString text = QStringLiteral("Selection ") + timeText(track.selectionStart, rate) +
                   QStringLiteral(", length ") + timeText(track.selectionLength, rate);
    // The band's bins only mean something with the window size they were counted in, so the
    // track's own size goes before the caller's. At 44100 Hz and 2048 frames a bin is 21.53 Hz
    // wide: a band of 10 bins from bin 40 reads 861.3 Hz to 1.077 kHz.
    const uint32_t size = track.bandWindowSize != 0 ? track.bandWindowSize : windowSize;
    if (track.bandLength != 0 && size != 0) {
        const double binHz = rate / size;
        const double nyquist = rate / 2.0;
        // Both edges stop at half the rate, so a band reaching past the last bin does not name
        // frequencies the audio cannot hold.
        const double low = std::min(nyquist, static_cast<double>(track.bandStart) * binHz);
        const double high =
            std::min(nyquist, static_cast<double>(track.bandStart + track.bandLength) * binHz);
        text += QStringLiteral(", band ") + frequencyText(low) + QStringLiteral(" to ") +
                frequencyText(high);
    }
    return text;
}

QString ReadoutLine::textFor(WidgetTrackAbstract& view, int x, int y) {
    const std::shared_ptr<TrackAudio> audio = view.trackAudio();
    std::shared_ptr<TracksGroup> project = view.group ? view.group->tracksGroup() : nullptr;
    // Rows are frames of the view's own track; views without audio count in the project's rate.
    double rate = 0.0;
    if (audio) {
        rate = audio->params.rate;
    } else if (project) {
        rate = project->getAudioParams().rate;
    }
    // The sum is made in 64 bits and held at 0, so a pointer above the first row reads as frame 0.
    // With scroll 100, y 20 and step 512 the frame is 120 * 512 = 61440.
    const uint64_t row = static_cast<uint64_t>(std::max<int64_t>(0, int64_t(view.scroll) + y));
    const uint64_t frame = row * view.step;

    QStringList parts;
    const QString time = timeText(frame, rate);
    if (!time.isEmpty()) {
        parts << QStringLiteral("Time ") + time;
    }
    uint32_t windowSize = defaultWindowSize;
    auto* sonogram = qobject_cast<WidgetTrackSonogram*>(&view);
    // The window size is checked before it reaches the transform in levels_. For other views the
    // cast gives null, and they show only time and selection.
    if (sonogram && audio && isValidFftWindow(sonogram->windowSize) && rate > 0.0) {
        windowSize = sonogram->windowSize;
        const Processor::FrequencyAxis& axis = sonogram->frequencyAxis();
        // The sign is tested first, since a negative x would become a huge unsigned bin. Right of
        // the last bin, or of the view's extent, neither frequency nor level is shown.
        if (x >= 0 && static_cast<uint32_t>(x) < std::min(axis.width(), view.extentX)) {
            // A sonogram reports the pointer in bins, whatever its frequency axis.
            const auto bin = static_cast<uint32_t>(x);
            parts << QStringLiteral("Frequency ") + frequencyText(bin * axis.binWidthHz());
            const std::vector<double> levels = levels_.levels(*audio, frame, windowSize, bin);
            if (!levels.empty()) {
                parts << QStringLiteral("Level ") + levelsText(levels);
            }
        }
    }

    // Views without a selection of their own (a time ruler) show the project's.
    const TrackAbstract* selected = view.trackAbstract();
    double selectionRate = rate;
    // Declared outside the branch because selected may become a raw pointer into it and must stay
    // valid until selectionText has run.
    std::shared_ptr<TrackAudio> active;
    if ((!selected || selected->selectionLength == 0) && project) {
        active = project->activeTrackAudio();
        if (active) {
            selected = active.get();
            // The rate changes together with the track, because the selection's frames count in
            // the rate of the track that holds it.
            selectionRate = active->params.rate;
        }
    }
    if (selected) {
        const QString selection = selectionText(*selected, selectionRate, windowSize);
        if (!selection.isEmpty()) {
            parts << selection;
        }
    }
    return parts.join(separator);
}
