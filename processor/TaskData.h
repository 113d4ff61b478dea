#pragma once

#include "core/AudioParams.h"
#include "processor/Requests.h"
#include "processor/TaskAbstract.h"

#include <cstdint>
#include <memory>
#include <vector>

class TrackAudio;

namespace Processor {

// The playback mix of a project's audio tracks into the request's output. framesOut is the
// largest count any track delivered; 0 means no more audio.
class TaskData : public TaskAbstract {
public:
    ~TaskData() override;
    void copyFrom(const RequestData& request);
    void run() override;

    RequestData request;
    std::vector<uint8_t> mixBuffer;
    uint64_t framesOut = 0;

private:
    // The project's audio list of the current run; kept for its capacity, emptied after each run.
    std::vector<std::shared_ptr<TrackAudio>> tracks_;
};

// Adds source into destination, clamping each sample to -32767 ... 32767 (16-bit signed
// little-endian parameters only; nothing otherwise).
void mixInto(void* destination, const void* source, uint64_t frames, const AudioParams& params);

} // namespace Processor
