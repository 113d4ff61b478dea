#pragma once

#include "processor/PictureOptions.h"
#include "processor/RealFFT.h"
#include "processor/Requests.h"
#include "processor/SonogramPicture.h"
#include "processor/TaskAbstract.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

class TrackAudio;

namespace Processor {

// Windowed spectra of consecutive frames of one track, of any sample format seen at 16-bit scale.
// After run(), spectrum c of channel k is the windowSize complex values from element
// (c * channels + k) * windowSize of spectra, for c < resultColumns; only the pair of channels
// from firstChannel on (the one channel when it is the last) is transformed, other planes are
// left as they were. Formats without a conversion, and a first channel the track lacks, give
// resultColumns 0. Pixel rows follow the picture options, with the frequency axis of the track's
// rate (44100 Hz standing in for a rate of 0).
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
    uint32_t firstChannel = 0;
    FFTOutput output = FFTOutput::Spectra;
    PictureOptions picture;
    // The track's rate, read with its other parameters by run().
    double sampleRate = 0;
    std::vector<uint32_t> pixels;

private:
    // The spectra of the pair for every column read (the complex output).
    void transformColumns(uint32_t channels, uint32_t pair);
    // The pixel rows of every column read.
    void pixelColumns(uint32_t channels, uint32_t pair, bool finite);
    // One pixel row from the frames of one column (frame: its first frame, channels floats
    // each), with the fast transform or the plain one. The one place the kernels are called.
    // picture: the mapping of rows that are not the original ones, else null.
    void pixelRow(const float* frame, uint32_t channels, uint32_t pair, bool fast, bool finite,
                  SonogramPicture* picture, uint32_t* row);

    // The samples read, as floats at 16-bit scale; grows like the other buffers.
    std::vector<float> floats_;
    // Hann weights of the last window size, kept across runs: most requests share one size.
    std::vector<float> window_;
    // The transform plan of the last size, and the powers of one row of each channel.
    std::unique_ptr<RealFFT> plan_;
    std::vector<double> power0_;
    std::vector<double> power1_;
    // The mapping of the last options, rate and size, for rows that are not the original ones.
    std::unique_ptr<SonogramPicture> picture_;
};

} // namespace Processor
