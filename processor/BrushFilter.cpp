/*
 * Erases the painted parts of a sonogram from a signal, or fills them in from the frames around
 * them. The constructor turns the mask into a table of weights from 0 to 1, one per transform
 * frame and bin, over the span the paint can affect. Erase scales each bin by one minus its
 * weight; Fill moves its magnitude towards a target interpolated over time. The targets need the
 * whole span analysed first, so render calls prepare before it filters. Fill uses first_ and
 * second_ as scratch in both steps, so one object must not run two renders at once.
 */
#include "processor/BrushFilter.h"

#include "processor/BandFilter.h"
#include "processor/BrushMask.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Processor {

namespace {

constexpr uint32_t smallestWindow = 256;

// The Pen keeps each frame's phase, which holds a click's place in time: a frame much longer
// than the click would squeeze the frame's filled-in energy into the click's few milliseconds.
// Its transforms are therefore at most about 25 ms long.
uint32_t windowFor(const BrushMask& mask, BrushMode mode, uint32_t rate) {
    uint32_t n = std::max(smallestWindow, mask.windowSize());
    if (mode == BrushMode::Fill) {
        // At 44100 Hz the limit is 1102 frames, so a 4096-frame window is halved twice, to 1024.
        while (n > smallestWindow && n > rate / 40) {
            n /= 2;
        }
    }
    return n;
}

// The painted time with the reach of a window and a half on each side: the frames a transform
// frame touching the smoothed mask can change.
uint64_t spanStart(const BrushMask& mask, BrushMode mode, uint32_t rate, uint32_t channels) {
    // These checks run while the arguments for transform_ are evaluated, so bad input throws
    // before the transform is built.
    if (channels == 0 || rate == 0) {
        throw std::runtime_error("A brush edit needs at least one channel and a sample rate.");
    }
    if (mask.empty()) {
        throw std::runtime_error("Nothing is painted.");
    }
    const double n = windowFor(mask, mode, rate);
    // A row stands for one step of time around its window's centre. With a 1024-frame window and a
    // step of 256, row 10 begins at 2560 + 512 - 128 = 2944, and the span 1536 frames earlier, at
    // 1408.
    const double painted = static_cast<double>(mask.firstRow()) * mask.step() +
                           mask.windowSize() / 2.0 - mask.step() / 2.0;
    return static_cast<uint64_t>(std::max(0.0, std::floor(painted - 1.5 * n)));
}

uint64_t spanEnd(const BrushMask& mask, BrushMode mode, uint32_t rate) {
    const double n = windowFor(mask, mode, rate);
    const double painted = static_cast<double>(mask.lastRow()) * mask.step() +
                           mask.windowSize() / 2.0 + mask.step() / 2.0;
    return static_cast<uint64_t>(std::ceil(painted + 1.5 * n));
}

// One pass of [1/4 1/2 1/4] over count values stride apart.
void smooth(float* values, size_t count, size_t stride, std::vector<float>& scratch) {
    // Results go through scratch because writing in place would feed smoothed values into the next
    // sum. Neighbours past either end count as 0, so a lone 1 becomes 0.25, 0.5, 0.25.
    scratch.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const float before = i > 0 ? values[(i - 1) * stride] : 0.0f;
        const float after = i + 1 < count ? values[(i + 1) * stride] : 0.0f;
        scratch[i] = 0.25f * before + 0.5f * values[i * stride] + 0.25f * after;
    }
    for (size_t i = 0; i < count; ++i) {
        values[i * stride] = scratch[i];
    }
}

} // namespace

BrushFilter::BrushFilter(const BrushMask& mask, BrushMode mode, uint32_t rate, uint32_t channels)
    : mode_(mode), channels_(channels),
      transform_(windowFor(mask, mode, rate), channels, spanStart(mask, mode, rate, channels),
                 spanEnd(mask, mode, rate) - spanStart(mask, mode, rate, channels),
                 BandFilter::fadeFrames(rate)) {
    firstFrame_ = transform_.firstFrame();
    frameCount_ = transform_.lastFrame() - firstFrame_ + 1;
    bins_ = transform_.size() / 2 + 1;
    weights_ = std::make_shared<std::vector<float>>();
    // Needs firstFrame_, frameCount_, bins_ and the allocated table, so it comes after them.
    buildWeights(mask);
    first_.resize(bins_);
    second_.resize(bins_);
}

size_t BrushFilter::cell(int64_t frame) const {
    // The caller checks the range first: a frame before firstFrame_ would wrap to a huge offset.
    return static_cast<size_t>(frame - firstFrame_) * bins_;
}

double BrushFilter::weight(int64_t frame, uint32_t bin) const {
    if (frame < firstFrame_ || frame >= firstFrame_ + frameCount_ || bin >= bins_) {
        return 0.0;
    }
    return (*weights_)[cell(frame) + bin];
}

void BrushFilter::buildWeights(const BrushMask& mask) {
    const auto frames = static_cast<size_t>(frameCount_);
    const double n = transform_.size();
    const double hop = transform_.hop();
    const double viewSize = mask.windowSize();
    const double lastViewBin = static_cast<double>(mask.bins()) - 1.0;
    weights_->assign(frames * bins_, 0.0f);
    // The sonogram's bins each bin overlaps (the nearest when it lies inside one), the same for
    // every frame.
    std::vector<std::pair<double, double>> overlapped(bins_);
    for (uint32_t k = 0; k < bins_; ++k) {
        // Bin k reaches half a bin to each side, rescaled to the sonogram's bins. With n = 1024
        // and a 4096-frame view, bin 3 covers 10 to 14 around 12.
        const auto cells = BrushMask::cellsOverlapping((k - 0.5) / n * viewSize,
                                                       (k + 0.5) / n * viewSize, k / n * viewSize);
        // The outermost bins reach past the sonogram's edges; the clamp keeps b a valid index into
        // painted.
        overlapped[k] = {std::max(cells.first, 0.0), std::min(cells.second, lastViewBin)};
    }
    std::vector<uint8_t> painted;
    for (size_t f = 0; f < frames; ++f) {
        const double centre = static_cast<double>(transform_.start()) +
                              static_cast<double>(firstFrame_ + static_cast<int64_t>(f)) * hop +
                              n / 2.0;
        // Each frame answers for half a hop on either side of its centre, so neighbouring frames'
        // intervals meet without a gap.
        mask.binsPaintedWithin(centre - hop / 2.0, centre + hop / 2.0, painted);
        if (std::none_of(painted.begin(), painted.end(), [](uint8_t p) { return p != 0; })) {
            continue;
        }
        float* row = weights_->data() + f * bins_;
        for (uint32_t k = 0; k < bins_; ++k) {
            for (double b = overlapped[k].first; b <= overlapped[k].second; b += 1.0) {
                // One painted bin in the overlap is enough for full weight.
                if (painted[static_cast<size_t>(b)] != 0) {
                    row[k] = 1.0f;
                    break;
                }
            }
        }
    }
    // A little smoothing in time and frequency; what was painted stays whole.
    std::vector<float> smoothed = *weights_;
    std::vector<float> scratch;
    for (size_t f = 0; f < frames; ++f) {
        smooth(smoothed.data() + f * bins_, bins_, 1, scratch);
    }
    for (uint32_t k = 0; k < bins_; ++k) {
        smooth(smoothed.data() + k, frames, bins_, scratch);
    }
    // A lone painted cell smooths to 0.25 and is restored to 1 here; its direct neighbours keep
    // 0.125 and the diagonal ones 0.0625.
    for (size_t i = 0; i < weights_->size(); ++i) {
        (*weights_)[i] = std::max((*weights_)[i], smoothed[i]);
    }
}

// Works over the whole span, not just the stretch being rendered, because a masked run may have
// its unmasked neighbours outside that stretch.
void BrushFilter::prepareFill(const Reader& read) {
    const auto frames = static_cast<size_t>(frameCount_);
    const uint32_t channels = channels_;
    const uint32_t n = transform_.size();
    // Magnitudes of every frame, channel by channel.
    targets_ = std::make_shared<std::vector<float>>();
    targets_->assign(frames * channels * bins_, 0.0f);
    transform_.analyse(read, firstFrame_, firstFrame_ + frameCount_ - 1,
                       [&](std::complex<double>* z, int64_t frame, uint32_t channel) {
                           ShortTimeTransform::unpack(z, n, first_.data(), second_.data());
                           const size_t f = static_cast<size_t>(frame - firstFrame_);
                           float* a = targets_->data() + (f * channels + channel) * bins_;
                           for (uint32_t k = 0; k < bins_; ++k) {
                               a[k] = static_cast<float>(std::abs(first_[k]));
                           }
                           // With an odd channel count the last channel comes alone; writing a
                           // second row for it would land in the next frame's data.
                           if (channel + 1 < channels) {
                               float* b = a + bins_;
                               for (uint32_t k = 0; k < bins_; ++k) {
                                   b[k] = static_cast<float>(std::abs(second_[k]));
                               }
                           }
                       });
    // Each masked run of a bin gets the line between the unmasked frames on either side (the
    // one side alone at an end of the span).
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t k = 0; k < bins_; ++k) {
            auto magnitude = [&](size_t f) -> float& {
                return (*targets_)[(f * channels + c) * bins_ + k];
            };
            size_t f = 0;
            while (f < frames) {
                // Any nonzero weight counts as masked, the smoothed rim included, so the line
                // starts and ends on frames the brush leaves alone.
                if ((*weights_)[f * bins_ + k] == 0.0f) {
                    ++f;
                    continue;
                }
                size_t end = f;
                while (end < frames && (*weights_)[end * bins_ + k] != 0.0f) {
                    ++end;
                }
                const bool hasBefore = f > 0;
                const bool hasAfter = end < frames;
                const float before = hasBefore ? magnitude(f - 1) : 0.0f;
                const float after = hasAfter ? magnitude(end) : 0.0f;
                // A run of 3 frames gives a span of 4: between magnitudes 8 and 4 the frames get
                // 7, 6 and 5.
                const double span = static_cast<double>(end - f + 1);
                for (size_t i = f; i < end; ++i) {
                    // A bin masked in every frame has neither neighbour, so its target is 0.
                    float value = hasBefore ? before : after;
                    if (hasBefore && hasAfter) {
                        const double t = static_cast<double>(i - f + 1) / span;
                        value = static_cast<float>((1.0 - t) * before + t * after);
                    }
                    magnitude(i) = value;
                }
                f = end;
            }
        }
    }
    prepared_ = true;
}

void BrushFilter::eraseFrame(std::complex<double>* z, int64_t frame) const {
    if (frame < firstFrame_ || frame >= firstFrame_ + frameCount_) {
        return;
    }
    const uint32_t n = transform_.size();
    const float* w = weights_->data() + cell(frame);
    // A real gain symmetric about the Nyquist bin keeps both packed channels real.
    z[0] *= 1.0 - w[0];
    z[n / 2] *= 1.0 - w[n / 2];
    // Bins 0 and n / 2 have no mirror partner and were scaled above; including them here would
    // apply their gain twice.
    for (uint32_t k = 1; k < n / 2; ++k) {
        const double gain = 1.0 - w[k];
        z[k] *= gain;
        z[n - k] *= gain;
    }
}

void BrushFilter::fillFrame(std::complex<double>* z, int64_t frame, uint32_t channel) {
    if (frame < firstFrame_ || frame >= firstFrame_ + frameCount_) {
        return;
    }
    const uint32_t n = transform_.size();
    const float* w = weights_->data() + cell(frame);
    // Frames without weight skip the unpacking and repacking, so their spectrum stays exactly as
    // it was.
    if (std::none_of(w, w + bins_, [](float v) { return v != 0.0f; })) {
        return;
    }
    ShortTimeTransform::unpack(z, n, first_.data(), second_.data());
    const size_t f = static_cast<size_t>(frame - firstFrame_);
    const bool pair = channel + 1 < channels_;
    for (uint32_t part = 0; part < (pair ? 2u : 1u); ++part) {
        std::complex<double>* y = part == 0 ? first_.data() : second_.data();
        const float* target = targets_->data() + (f * channels_ + channel + part) * bins_;
        for (uint32_t k = 0; k < bins_; ++k) {
            if (w[k] == 0.0f) {
                continue;
            }
            const double now = std::abs(y[k]);
            // The weight blends old and target magnitude: at 0.5, a bin of 2 with target 6 gets 4,
            // so it is scaled by 2.
            const double wanted = (1.0 - w[k]) * now + w[k] * target[k];
            // The phase stays; a bin with none takes the new magnitude at phase 0.
            y[k] = now > 0.0 ? y[k] * (wanted / now) : std::complex<double>(wanted, 0.0);
        }
    }
    ShortTimeTransform::pack(first_.data(), second_.data(), n, z);
}

void BrushFilter::prepare(const Reader& read) {
    // The targets are computed once, from the first reader given. Later calls ignore read, so
    // every render of one Fill filter must be given the same signal.
    if (mode_ == BrushMode::Fill && !prepared_) {
        prepareFill(read);
    }
}

bool BrushFilter::render(const Reader& read, uint64_t first, uint64_t count, float* out,
                         const Progress& progress) {
    // Must precede the filtering, since fillFrame reads targets_. progress is not passed on to it,
    // so the first Fill render analyses the whole span before anything is reported or can be
    // cancelled.
    prepare(read);
    return transform_.render(
        read, first, count, out,
        [this](std::complex<double>* z, int64_t frame, uint32_t channel) {
            if (mode_ == BrushMode::Erase) {
                eraseFrame(z, frame);
            } else {
                fillFrame(z, frame, channel);
            }
        },
        progress);
}

} // namespace Processor
