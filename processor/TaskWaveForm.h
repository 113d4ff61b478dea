#pragma once

#include "processor/Requests.h"
#include "processor/TaskAbstract.h"

#include <cstdint>
#include <memory>
#include <vector>

class TrackAudio;

namespace Processor {

// Minimum and maximum sample per row of a track: minMax holds (min, max) for the first
// columnsDone rows after run(), at 16-bit scale whatever the track's format; 0 rows for formats
// without a conversion.
class TaskWaveForm : public TaskAbstract {
public:
    ~TaskWaveForm() override;
    void copyFrom(const RequestWaveForm& request);
    void run() override;

    std::vector<uint8_t> samples;
    std::vector<int16_t> minMax;
    uint64_t columnsDone = 0;
    std::shared_ptr<TrackAudio> track;
    int32_t channel = -1;
    int32_t channelCount = 1;
    uint64_t firstColumn = 0;
    uint64_t framesPerColumn = 0;
    uint64_t columns = 0;
    int16_t rangeMin = -32768;
    int16_t rangeMax = 32767;

private:
    // One row of a format other than 16-bit, at 16-bit scale; grow like the other buffers.
    std::vector<float> floats_;
    std::vector<int16_t> converted_;
};

} // namespace Processor
