/*
 * Draws a track's sonogram into one pixel buffer by cutting its rows into FFT requests and merging
 * the answers in whatever order they arrive. The constructor checks the settings and fixes the
 * picture size, the column mapping and the request count. pushRequests then hands requests to the
 * processor, and taskDone scales each answer with scaleRow and folds it in with mergeRows. The
 * workers share pixels_, guarded by striped locks where requests can meet in a pixel row, and
 * done_ tells the owner when the picture may be read.
 */
#include "processor/SonogramRenderer.h"

#include "audio/TrackAudio.h"
#include "core/TextConvert.h"
#include "processor/Processor.h"
#include "processor/TaskFFT.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Processor {

namespace {

// Also the neutral value of brighterOf: a buffer filled with it takes on the first colour merged
// into it.
constexpr uint32_t opaqueBlack = 0xFF000000u;
// Rows per request: enough to keep a worker busy for a while, few enough to share a short track
// among all workers.
constexpr uint32_t pixelRowsPerRequest = 128;

// Compares each colour in place, since masking alone keeps the order: 0xFF102030 and 0xFF201040
// give 0xFF202040. The order of merging therefore does not change the result.
uint32_t brighterOf(uint32_t a, uint32_t b) {
    const uint32_t red = std::max(a & 0xFF0000u, b & 0xFF0000u);
    const uint32_t green = std::max(a & 0xFF00u, b & 0xFF00u);
    const uint32_t blue = std::max(a & 0xFFu, b & 0xFFu);
    return opaqueBlack | red | green | blue;
}

} // namespace

// A last partial step still gets a row: 1000 frames at step 256 give (1000 + 255) / 256 = 4 rows.
// Zero frames or a zero step give none, which also avoids the division by zero.
uint64_t SonogramRenderer::rowsOf(uint64_t frames, uint64_t step) {
    if (frames == 0 || step == 0) {
        return 0;
    }
    return (frames + step - 1) / step;
}

SonogramRenderer::SonogramRenderer(Processor& processor, std::shared_ptr<TrackAudio> track,
                                   const RenderSettings& settings)
    : processor_(processor), track_(std::move(track)), settings_(settings) {
    // Must come before the channel check below, which reads the track's parameters.
    if (!track_) {
        throw std::runtime_error("SonogramRenderer: no track");
    }
    if (!isValidFftWindow(settings_.windowSize) || settings_.windowSize < 16) {
        throw std::runtime_error(
            "The transform size must be a power of two from 16 to 32768, not " +
            std::to_string(settings_.windowSize));
    }
    if (settings_.step == 0) {
        throw std::runtime_error("The step must be at least one frame");
    }
    const uint32_t channels = track_->params.channels;
    // The setting counts channels from 0, the message from 1.
    if (settings_.firstChannel >= channels) {
        throw std::runtime_error("The track has " + std::to_string(channels) +
                                 " channels; there is no channel " +
                                 std::to_string(settings_.firstChannel + 1));
    }
    // The task reads at 32-bit frame positions.
    const uint64_t lastFrame = (settings_.firstRow + settings_.rowCount) * settings_.step;
    // At step 256, firstRow + rowCount may reach 8388607; one more row gives 2147483648, just past
    // the limit.
    if (lastFrame > uint64_t(std::numeric_limits<int32_t>::max())) {
        throw std::runtime_error("The track is too long to draw: more than " +
                                 std::to_string(std::numeric_limits<int32_t>::max()) + " frames");
    }
    settings_.picture = settings_.picture.clamped();
    const uint32_t bins = settings_.windowSize / 2;
    height_ = settings_.timePixels != 0 ? settings_.timePixels
                                        : static_cast<uint32_t>(settings_.rowCount);
    width_ = settings_.frequencyPixels != 0 ? settings_.frequencyPixels : bins;
    // Without rows the picture is empty and requestCount_ stays 0, so finished() is true at once.
    if (settings_.rowCount == 0 || height_ == 0) {
        height_ = 0;
    }
    pixels_.assign(uint64_t{width_} * height_, opaqueBlack);
    // Narrower pictures map bin to pixel, wider ones pixel to bin; at equal width the map stays
    // empty and scaleRow copies. With 1024 bins and 512 pixels, bin 1023 goes to 1023 * 512 / 1024
    // = 511.
    if (width_ < bins) {
        columnMap_.resize(bins);
        for (uint32_t j = 0; j < bins; ++j) {
            columnMap_[j] = static_cast<uint32_t>(uint64_t{j} * width_ / bins);
        }
    } else if (width_ > bins) {
        columnMap_.resize(width_);
        for (uint32_t x = 0; x < width_; ++x) {
            columnMap_[x] = static_cast<uint32_t>(uint64_t{x} * bins / width_);
        }
    }
    const uint32_t perRequest = pixelRowsPerRequest;
    // Rounded up: 300 rows make 3 requests, of 128, 128 and 44 rows.
    requestCount_ = height_ == 0 ? 0 : (settings_.rowCount + perRequest - 1) / perRequest;
}

SonogramRenderer::~SonogramRenderer() {
    // Set before withdrawing, so that tasks still running find themselves unwanted and taskDone
    // skips the merge.
    cancelled_ = true;
    processor_.withdraw(this);
}

uint32_t SonogramRenderer::pushRequests(uint32_t budget) {
    uint32_t pushed = 0;
    const uint32_t perRequest = pixelRowsPerRequest;
    while (pushed < budget && nextRequest_ < requestCount_) {
        RequestFFT request;
        request.client = this;
        request.id = nextRequest_;
        request.kind = 1;
        request.track = track_;
        request.windowSize = settings_.windowSize;
        request.step = settings_.step;
        request.firstColumn = settings_.firstRow + nextRequest_ * perRequest;
        request.columns =
            std::min<uint64_t>(perRequest, settings_.rowCount - nextRequest_ * perRequest);
        request.firstChannel = settings_.firstChannel;
        // The view's own path: finished pixel rows in the picture's options.
        request.output = FFTOutput::Pixels;
        request.picture = settings_.picture;
        // A refused request leaves nextRequest_ as it is, so the next call builds and offers the
        // same one again.
        if (!processor_.pushTaskFFT(request)) {
            break;
        }
        ++nextRequest_;
        ++pushed;
    }
    return pushed;
}

// Cancelling concerns the whole picture, so the request's id plays no part.
bool SonogramRenderer::isTaskWanted(uint32_t) {
    return !cancelled_.load();
}

void SonogramRenderer::taskProgress(int32_t, int32_t) {}

void SonogramRenderer::taskDone(TaskAbstract* task) {
    // The cast holds because this client pushes nothing but FFT requests.
    auto* fft = static_cast<TaskFFT*>(task);
    const uint32_t bins = settings_.windowSize / 2;
    const uint64_t rows = fft->resultColumns;
    if (!cancelled_.load() && rows != 0) {
        // From a row of the track to a row of the picture, which starts at firstRow.
        const uint64_t first = fft->firstColumn - settings_.firstRow;
        std::vector<uint32_t> scaled(uint64_t{width_} * rows);
        for (uint64_t i = 0; i < rows; ++i) {
            scaleRow(fft->pixels.data() + i * bins, scaled.data() + i * width_);
        }
        mergeRows(scaled.data(), first, rows);
    }
    // Counted after the merge, because finished() lets the owner read the pixels. Cancelled and
    // empty answers count too, or the total would never be reached.
    ++done_;
    if (onRequestDone) {
        onRequestDone();
    }
}

void SonogramRenderer::scaleRow(const uint32_t* bins, uint32_t* out) const {
    const uint32_t count = settings_.windowSize / 2;
    if (width_ == count) {
        std::memcpy(out, bins, sizeof(uint32_t) * count);
    } else if (width_ < count) {
        // Several bins share a pixel here, so each starts black and keeps the largest value of
        // each colour.
        std::fill(out, out + width_, opaqueBlack);
        for (uint32_t j = 0; j < count; ++j) {
            out[columnMap_[j]] = brighterOf(out[columnMap_[j]], bins[j]);
        }
    } else {
        for (uint32_t x = 0; x < width_; ++x) {
            out[x] = bins[columnMap_[x]];
        }
    }
}

void SonogramRenderer::mergeRows(const uint32_t* rows, uint64_t first, uint64_t count) {
    const uint64_t total = settings_.rowCount;
    const uint64_t tall = height_;
    if (tall >= total) {
        // Every pixel row comes from one track row: plain copies, no two requests share one.
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t r = first + i;
            // Both bounds round up, so neighbouring rows meet without gap or overlap. With 3 track
            // rows on 5 pixel rows, they cover pixel rows 0-1, 2-3 and 4.
            const uint64_t begin = (r * tall + total - 1) / total;
            const uint64_t end = ((r + 1) * tall + total - 1) / total;
            for (uint64_t y = begin; y < end && y < tall; ++y) {
                std::memcpy(pixels_.data() + y * width_, rows + i * width_,
                            sizeof(uint32_t) * width_);
            }
        }
        return;
    }
    // Several track rows to a pixel row: each colour takes its largest value. Rows of one
    // request that meet in a pixel row are combined here first, then merged under its stripe.
    std::vector<uint32_t> combined(width_, opaqueBlack);
    uint64_t current = (first * tall) / total;
    auto flush = [&](uint64_t y) {
        // Pixel rows 64 apart share a mutex. Only one stripe is held at a time, so two merges
        // cannot block each other for good.
        std::lock_guard<std::mutex> lock(stripeMutex_[y % stripes]);
        uint32_t* target = pixels_.data() + y * width_;
        for (uint32_t x = 0; x < width_; ++x) {
            target[x] = brighterOf(target[x], combined[x]);
        }
    };
    for (uint64_t i = 0; i < count; ++i) {
        // With 300 track rows on 100 pixel rows, rows 126 to 128 all fall on pixel row 42,
        // although row 128 belongs to the second request. That is why flush merges into the
        // picture instead of overwriting it.
        const uint64_t y = ((first + i) * tall) / total;
        if (y != current) {
            flush(current);
            std::fill(combined.begin(), combined.end(), opaqueBlack);
            current = y;
        }
        const uint32_t* row = rows + i * width_;
        for (uint32_t x = 0; x < width_; ++x) {
            combined[x] = brighterOf(combined[x], row[x]);
        }
    }
    // The loop flushes only when the pixel row changes, so the last one is still pending here.
    flush(current);
}

} // namespace Processor
