#pragma once

#include "core/AudioParams.h"
#include "processor/BandSelection.h"
#include "processor/PictureOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TrackAudio;
class TracksGroup;

namespace Processor {

class IProcessorClient;

// Request records: small values copied into the queue and again into the task.
// kind: 1 FFT, 2 waveform, 3 data, 4 job (carried along, not consulted).
struct RequestHeader {
    IProcessorClient* client = nullptr;
    uint64_t id = 0;
    uint64_t kind = 0;
};

// What an FFT request leaves in its task: the complex spectra, or finished sonogram pixel rows.
enum class FFTOutput : uint32_t { Spectra, Pixels };

// Spectra firstColumn ... firstColumn + columns - 1 of a track, windowSize frames each, step apart,
// of the channel pair from firstChannel on (one channel when it is the track's last). Pixel rows
// are painted with the picture options; the spectra do not depend on them.
struct RequestFFT : RequestHeader {
    std::shared_ptr<TrackAudio> track;
    uint32_t windowSize = 0;
    uint64_t step = 0;
    uint64_t firstColumn = 0;
    uint64_t columns = 0;
    uint32_t firstChannel = 0;
    FFTOutput output = FFTOutput::Spectra;
    PictureOptions picture;
};

// Minimum and maximum per row of framesPerColumn frames; channel -1 averages all channels,
// otherwise channelCount channels from channel on are averaged.
struct RequestWaveForm : RequestHeader {
    std::shared_ptr<TrackAudio> track;
    int32_t channel = -1;
    int32_t channelCount = 1;
    uint64_t framesPerColumn = 0;
    uint64_t firstColumn = 0;
    uint64_t columns = 0;
};

// The mix of a project's audio tracks, frames frames from each track's cursor + position (frames
// at the project's rate), into output in the output format.
struct RequestData : RequestHeader {
    void* output = nullptr;
    // Sample format, channels and rate of what is written into output. Unset (no bits): the
    // project's rate, its channels up to 2, 16-bit when every track is 16-bit, else 32-bit float.
    AudioParams format;
    // Bytes output can hold, so that a project whose format has changed since the request was
    // sized cannot overrun it; 0 when frames in the project's format always fit.
    uint64_t outputBytes = 0;
    std::shared_ptr<TracksGroup> group;
    uint64_t position = 0;
    uint64_t frames = 0;
    // Band filters on the playback of some tracks, each over its time span; none when null or
    // empty.
    std::shared_ptr<const std::vector<BandSelection>> bands;
};

// Work of no fixed kind, such as one piece of an edit's render: work is called on a worker once
// the client's isTaskWanted has agreed. What it throws is kept in the task for taskDone. Jobs
// come last in the pop order, after data, FFT and waveform requests.
struct RequestJob : RequestHeader {
    std::function<void()> work;
};

} // namespace Processor
