/*
 * Reduces a stretch of a track to one low and one high 16-bit value per column, ready to be drawn
 * as a waveform. run() works on what copyFrom() stored: it reads the track column by column,
 * brings samples that are not 16-bit to that scale through floats, merges the chosen channels into
 * one value per frame and keeps the extremes. A last pass widens neighbouring rows until they
 * meet. Only the first columnsDone pairs of minMax belong to the current run.
 */
#include "processor/TaskWaveForm.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/AutoTaskFinisher.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Processor {

namespace {

// Division by a positive count rounding toward minus infinity.
int16_t floorDivide(int16_t sample, int32_t count) {
    // C++ division truncates toward zero, so a negative sample with a remainder needs one less: -7
    // / 2 gives -3, corrected to -4.
    int32_t q = sample / count;
    if (sample % count != 0 && sample < 0) {
        --q;
    }
    return static_cast<int16_t>(q);
}

// A sample at 16-bit scale as the 16-bit value below it, clipped to the 16-bit range.
int16_t toInt16(float value) {
    if (!(value > -32768.0f)) {
        // Also NaN, which has no place in the picture.
        return value == value ? int16_t(-32768) : int16_t(0);
    }
    // Clipping precedes the cast because converting a float outside the 16-bit range is undefined.
    if (value >= 32767.0f) {
        return 32767;
    }
    return static_cast<int16_t>(std::floor(value));
}

} // namespace

TaskWaveForm::~TaskWaveForm() = default;

// run() gives the track up, so each run needs a new copyFrom(); without one it finds no track and
// reports no rows.
void TaskWaveForm::copyFrom(const RequestWaveForm& request) {
    client = request.client;
    id = request.id;
    track = request.track;
    channel = request.channel;
    channelCount = request.channelCount;
    framesPerColumn = request.framesPerColumn;
    firstColumn = request.firstColumn;
    columns = request.columns;
}

void TaskWaveForm::run() {
    if (!isArmed()) {
        return;
    }
    // Locals are destroyed in reverse order, so the finisher, declared first, acts after the
    // track's release on every return path below.
    AutoTaskFinisher finisher(this, client);
    // The track is let go when the work ends, before taskDone: an idle task keeps nothing alive.
    struct Release {
        std::shared_ptr<TrackAudio>& track;
        ~Release() { track.reset(); }
    } release{track};
    columnsDone = 0;
    if (!track) {
        return;
    }
    AudioParams params;
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        params = track->params;
    }
    // Formats without a conversion report no rows, never a previous run's values.
    if (!SampleFormat::isSupported(params) || params.channels == 0) {
        return;
    }
    const int32_t trackChannels = static_cast<int32_t>(params.channels);
    // Channel -1 takes all channels and ignores channelCount. Otherwise the span must fit the
    // track: with 6 channels and channel 4, only counts 1 and 2 pass.
    if (channel < -1 || channel >= trackChannels ||
        (channel >= 0 && (channelCount < 1 || channelCount > trackChannels - channel))) {
        return;
    }
    // Other formats are seen at 16-bit scale, so full scale reaches the edges of the picture.
    const bool direct = params.isPcm16();

    rangeMin = -32768;
    rangeMax = 32767;
    const uint64_t frameSize = params.frameSize();
    if (samples.size() < framesPerColumn * frameSize) {
        samples.resize(framesPerColumn * frameSize);
    }
    // Buffers only grow, so entries beyond the rows done may be left from an earlier run.
    if (minMax.size() < 2 * columns) {
        minMax.resize(2 * columns);
    }
    const int32_t firstChannel = channel < 0 ? 0 : channel;
    const int32_t usedChannels = channel < 0 ? trackChannels : channelCount;
    const uint64_t values = framesPerColumn * params.channels;
    if (!direct && converted_.size() < values) {
        converted_.resize(values);
        floats_.resize(values);
    }
    // Taken after the resizes, which could move the storage it points to.
    const auto* frames =
        direct ? reinterpret_cast<const int16_t*>(samples.data()) : converted_.data();

    for (uint64_t i = 0; i < columns; ++i) {
        const uint32_t row = static_cast<uint32_t>(i + firstColumn);
        const uint32_t position = row * static_cast<uint32_t>(framesPerColumn);
        uint64_t got = 0;
        {
            // Held for the read alone; conversion and scanning work on this task's own buffers.
            std::lock_guard<std::mutex> lock(*track->mutex);
            got = track->readAt(samples.data(), framesPerColumn, static_cast<int32_t>(position));
        }
        if (got == 0) {
            break;
        }
        if (!direct) {
            SampleFormat::toFloat(samples.data(), params, got * params.channels, 32768.0f,
                                  floats_.data());
            std::transform(floats_.begin(), floats_.begin() + got * params.channels,
                           converted_.begin(), toInt16);
        }
        // Inverted extremes let the first frame set both; got is at least 1 here.
        int16_t low = 32767;
        int16_t high = -32768;
        for (uint64_t j = 0; j < got; ++j) {
            const int16_t* frame = frames + j * trackChannels + firstChannel;
            int16_t v = 0;
            if (usedChannels == 1) {
                v = frame[0];
            } else if (usedChannels == 2) {
                // Halving before adding keeps the sum within 16 bits: 32767 twice gives 16383 +
                // 16383 = 32766.
                v = static_cast<int16_t>((frame[0] >> 1) + (frame[1] >> 1));
            } else {
                for (int32_t k = 0; k < usedChannels; ++k) {
                    v = static_cast<int16_t>(v + floorDivide(frame[k], usedChannels));
                }
            }
            if (v < low) {
                low = v;
            }
            if (v > high) {
                high = v;
            }
        }
        minMax[2 * i] = low;
        minMax[2 * i + 1] = high;
        columnsDone = i + 1;
        // A short read ends the run, but its partial column still counts.
        if (got < framesPerColumn) {
            break;
        }
    }

    // Consecutive rows are made to touch, so the drawn waveform has no gaps.
    for (uint64_t i = 0; i + 1 < columnsDone; ++i) {
        const int32_t a = minMax[2 * i];
        const int32_t upper = minMax[2 * i + 1];
        const int32_t b = minMax[2 * i + 2];
        const int32_t nextUpper = minMax[2 * i + 3];
        // The gap is split between both rows: low 100 above a next high of 40 gives d = 30, and
        // both become 70. An odd gap leaves them one apart. The next step sees the widened values.
        if (a > nextUpper) {
            const int32_t d = (a - nextUpper) / 2;
            minMax[2 * i] = static_cast<int16_t>(a - d);
            minMax[2 * i + 3] = static_cast<int16_t>(nextUpper + d);
        } else if (upper < b) {
            const int32_t d = (b - upper) / 2;
            minMax[2 * i + 1] = static_cast<int16_t>(upper + d);
            minMax[2 * i + 2] = static_cast<int16_t>(b - d);
        }
    }
}

} // namespace Processor
