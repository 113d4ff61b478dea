#pragma once

#include "processor/Requests.h"
#include "processor/TaskAbstract.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

class TrackAudio;

namespace Processor {

// Windowed spectra of consecutive frames of one track. After run(), spectrum c of channel k is
// the windowSize complex values from element (c * channels + k) * windowSize of spectra, for
// c < resultColumns; only channels 0 and 1 are transformed. Tracks that are not 16-bit signed
// little-endian give resultColumns 0.
class TaskFFT : public TaskAbstract {
public:
    ~TaskFFT() override;
    void copyFrom(const RequestFFT& request);
    void run() override;

    std::shared_ptr<TrackAudio> track;
    uint32_t windowSize = 0;
    uint64_t step = 0;
    uint64_t firstColumn = 0;
    uint64_t columns = 0;
    uint64_t resultColumns = 0;
    std::vector<std::complex<double>> spectra;
    std::vector<uint8_t> samples;
    uint64_t columnsRead = 0;
    uint64_t stride = 0;

private:
    // Hann weights of the last window size, kept across runs: most requests share one size.
    std::vector<float> window_;
};

} // namespace Processor
