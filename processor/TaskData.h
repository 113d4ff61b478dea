#pragma once

#include "core/AudioParams.h"
#include "processor/Requests.h"
#include "processor/TaskAbstract.h"

#include <cstdint>
#include <memory>
#include <vector>

class TrackAudio;
class TracksGroup;

namespace Processor {

class IProcessorClient;

// The playback mix of a project's audio tracks into the request's output, in the request's
// output format. framesOut is the largest count any track delivered; 0 means no more audio.
//
// A 16-bit output of tracks in that very format is the plain sum of their samples, clamped to
// -32767 ... 32767. Everything else is mixed in floating point (full scale 1) and clipped to
// -1 ... 1 before it is stored. Each track is taken from its own sample format; a track of
// another rate is resampled, the filter running on from one request of a playback (same client
// and id) to the next unless the position jumps. Channels: a mono track plays on both sides,
// stereo into a mono output is averaged; a 6-channel track (L R C LFE Ls Rs) folds down as
// L + 0.707 C + 0.707 Ls and R + 0.707 C + 0.707 Rs, scaled back to full scale, LFE left out;
// any other track of more channels sends channels 1, 3, 5 ... to the left and 2, 4, 6 ... to
// the right, each side averaged. A track named in the request's band filters plays through its
// filter (in the track's own rate and channels, before anything else) inside the filter's span.
class TaskData : public TaskAbstract {
public:
    TaskData();
    ~TaskData() override;
    void copyFrom(const RequestData& request);
    void run() override;

    RequestData request;
    std::vector<uint8_t> mixBuffer;
    uint64_t framesOut = 0;

private:
    struct Scratch;

    void mixSixteenBit(const AudioParams& output, uint64_t frames);
    void mixFloat(const AudioParams& output, uint64_t frames);
    // The track's frames from the request's position on, in the output's channels and rate, as
    // floats of full scale 1 into the scratch's track buffer. Track mutex held.
    uint64_t trackFrames(const std::shared_ptr<TrackAudio>& track, const AudioParams& output,
                         uint64_t frames);
    // The request's band filter for the track, or null.
    const BandSelection* bandOf(const TrackAudio* track) const;

    // The project's audio list of the current run; kept for its capacity, emptied after each run.
    std::vector<std::shared_ptr<TrackAudio>> tracks_;
    std::unique_ptr<Scratch> scratch_;
};

// The output format a project's mix asks for: the project's rate, its channels (more than 2
// become 2), 16-bit signed when every audio track is 16-bit signed, else 32-bit float. No bits
// when the project has no usable format.
AudioParams preferredMixFormat(TracksGroup& group);

// Drops what the mixes kept for the client's playbacks (the resamplers' state).
void forgetPlayback(const IProcessorClient* client);

// Adds source into destination, clamping each sample to -32767 ... 32767 (16-bit signed
// little-endian parameters only; nothing otherwise).
void mixInto(void* destination, const void* source, uint64_t frames, const AudioParams& params);

} // namespace Processor
