#pragma once

#include "processor/ShortTimeTransform.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace Processor {

class BrushMask;

// What a brush does with the sound under its painted area.
enum class BrushMode : uint32_t {
    Erase, // the energy under the area is taken away
    Fill   // the area is filled from around it: each bin's magnitude goes in a straight line
           // from the last frame before the area to the first one after it, its phase kept
};

// The Eraser's and the Pen's edit of a painted area (a BrushMask) over interleaved float frames
// of any channel count. The area becomes a mask on the frames and bins of a ShortTimeTransform
// of the mask's own transform size (at least 256; for Fill at most about 25 ms), a cell of the
// transform counting when it overlaps a painted cell of the sonogram; the mask is then smoothed by
// one cell in time and frequency, the painted cells kept whole. Erase multiplies each spectrum by
// one minus the mask (real, so zero phase); Fill moves each masked magnitude towards the one
// interpolated between the nearest unmasked frames before and after, by the mask's weight. The
// edit's span is the painted time with a window and a half on each side; only its frames change,
// fading in and out over 10 ms at its ends, and any stretch of the output renders on its own.
// A filter renders on one thread at a time; copies made after prepare() share its mask and
// analysis and render side by side.
class BrushFilter {
public:
    using Reader = ShortTimeTransform::Reader;
    using Progress = ShortTimeTransform::Progress;

    // Throws std::runtime_error for 0 channels, a rate of 0 or an empty mask.
    BrushFilter(const BrushMask& mask, BrushMode mode, uint32_t rate, uint32_t channels);

    // The frames the edit changes: start() ... start() + length() - 1.
    uint64_t start() const { return transform_.start(); }
    uint64_t length() const { return transform_.length(); }
    BrushMode mode() const { return mode_; }
    uint32_t windowSize() const { return transform_.size(); }
    // Output frames one render takes at a time (see ShortTimeTransform::stretchFrames).
    uint64_t stretchFrames() const { return transform_.stretchFrames(); }
    // The smoothed mask (0 ... 1) at a transform frame (counted from start(), hop() apart) and
    // bin (0 ... windowSize() / 2); 0 outside the span.
    double weight(int64_t frame, uint32_t bin) const;

    // Fill analyses the whole span once, here or at the first render; Erase needs nothing.
    void prepare(const Reader& read);
    // Frames first ... first + count - 1 of the output into out (count x channels floats).
    // False when progress cancelled it.
    bool render(const Reader& read, uint64_t first, uint64_t count, float* out,
                const Progress& progress = {});

private:
    void buildWeights(const BrushMask& mask);
    void prepareFill(const Reader& read);
    void eraseFrame(std::complex<double>* z, int64_t frame) const;
    void fillFrame(std::complex<double>* z, int64_t frame, uint32_t channel);
    size_t cell(int64_t frame) const;

    BrushMode mode_;
    uint32_t channels_;
    ShortTimeTransform transform_;
    int64_t firstFrame_ = 0;
    int64_t frameCount_ = 0;
    uint32_t bins_ = 0; // windowSize / 2 + 1
    // Shared by copies: written only while the filter is built and prepared.
    std::shared_ptr<std::vector<float>> weights_;
    // Fill: per frame and channel, the magnitude each bin is moved towards.
    std::shared_ptr<std::vector<float>> targets_;
    bool prepared_ = false;
    std::vector<std::complex<double>> first_;
    std::vector<std::complex<double>> second_;
};

} // namespace Processor
