#pragma once

#include "processor/PictureOptions.h"

#include <cstdint>
#include <vector>

namespace Processor {

// Where each frequency of a sonogram row sits across its pixels, for one scale, rate and
// transform size. A row is windowSize / 2 pixels wide whatever the scale. Positions are in pixels
// from the left edge: pixel x covers [x, x + 1). The centre of the first pixel is the lowest
// frequency shown (0 Hz; the first bin above 0 on the log scale) and the centre of the last is
// the highest bin's. On the linear scale pixel x is bin x, as the original picture has it.
class FrequencyAxis {
public:
    // sampleRate > 0 and windowSize a power of two from 16, else std::runtime_error.
    FrequencyAxis(FrequencyScale scale, double sampleRate, uint32_t windowSize);

    FrequencyScale scale() const { return scale_; }
    double sampleRate() const { return rate_; }
    uint32_t windowSize() const { return size_; }
    uint32_t width() const { return size_ / 2; }
    double binWidthHz() const { return rate_ / size_; }
    double lowestHz() const { return low_; }
    double highestHz() const { return high_; }

    // Position of a frequency (any value; below the lowest frequency the log scale gives -inf
    // for 0 Hz and positions below 0.5 otherwise) and the frequency at a position.
    double xOfFrequency(double hz) const;
    double frequencyOfX(double x) const;
    // The same in bins of the transform (bin b is at b · rate / windowSize Hz), continuous.
    double xOfBin(double bin) const;
    double binOfX(double x) const;
    // The bin a pixel shows best: the nearest to its centre, within 0 … width() - 1.
    uint32_t nearestBin(uint32_t pixel) const;

    // The bins pixel x draws from: those whose centres lie in [x, x + 1), or the nearest bin to
    // its centre when none does. first <= last.
    uint32_t firstBin(uint32_t pixel) const { return first_[pixel]; }
    uint32_t lastBin(uint32_t pixel) const { return last_[pixel]; }

    // width() values from the powers of width() bins: each pixel takes the largest power of its
    // bins, so every value is one of the powers given. On the linear scale a plain copy.
    void resample(const double* powers, double* out) const;

private:
    double position(double hz) const; // the scale's own coordinate of a frequency
    double inverse(double s) const;

    FrequencyScale scale_;
    double rate_;
    uint32_t size_;
    double low_;
    double high_;
    double sLow_;
    double sSpan_;
    std::vector<uint32_t> first_;
    std::vector<uint32_t> last_;
};

} // namespace Processor
