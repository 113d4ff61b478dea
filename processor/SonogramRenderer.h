#pragma once

#include "processor/IProcessorClient.h"
#include "processor/PictureOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TrackAudio;

namespace Processor {

class Processor;

// What a whole-track sonogram picture shows and at what size. Row r of a track is the spectrum of
// windowSize frames from frame r · step, as the sonogram view lays its rows.
struct RenderSettings {
    uint32_t windowSize = 2048;
    uint64_t step = 256;
    // The channel pair from this channel on (the one channel when it is the track's last).
    uint32_t firstChannel = 0;
    PictureOptions picture;
    // The track's rows drawn: firstRow ... firstRow + rowCount - 1.
    uint64_t firstRow = 0;
    uint64_t rowCount = 0;
    // The picture's size: one pixel row per track row and one column per bin when 0. A smaller
    // size takes the largest value of each colour over the rows or bins a pixel covers, so short
    // events stay visible; a larger one repeats rows or bins.
    uint32_t timePixels = 0;
    uint32_t frequencyPixels = 0;
};

// Draws the sonogram of a track into one picture (0xFFRRGGBB, time downwards, bin 0 at the left)
// on the processor's workers, the rows split into requests of a few dozen rows each. With the
// same picture options every row is the view's row of the same track pixel for pixel, made by
// the same task. The owner pushes requests as the pool
// has room and reads the picture once finished() is true.
class SonogramRenderer : public IProcessorClient {
public:
    // settings.rowCount and windowSize must suit the track (see rowsOf); std::runtime_error else.
    SonogramRenderer(Processor& processor, std::shared_ptr<TrackAudio> track,
                     const RenderSettings& settings);
    // Takes back every request still queued and waits for those running.
    ~SonogramRenderer() override;
    SonogramRenderer(const SonogramRenderer&) = delete;
    SonogramRenderer& operator=(const SonogramRenderer&) = delete;

    // Rows of a track of this many frames: frames / step rounded up.
    static uint64_t rowsOf(uint64_t frames, uint64_t step);

    // Pushes up to budget more requests; returns how many the processor took (it stops at the
    // first refusal). Owner's thread.
    uint32_t pushRequests(uint32_t budget);
    uint64_t requestCount() const { return requestCount_; }
    uint64_t requestsDone() const { return done_.load(); }
    // Every request answered: the picture is whole.
    bool finished() const { return done_.load() >= requestCount_; }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // width() × height() pixels, row after row. Read once finished.
    const std::vector<uint32_t>& pixels() const { return pixels_; }

    // Called on a worker thread after each answered request, outside the renderer's locks.
    std::function<void()> onRequestDone;

    bool isTaskWanted(uint32_t id) override;
    void taskDone(TaskAbstract* task) override;
    void taskProgress(int32_t kind, int32_t value) override;

private:
    // Scales one row of bins to the picture's width.
    void scaleRow(const uint32_t* bins, uint32_t* out) const;
    // Merges scaled rows for track rows first ... first + count - 1 into the picture.
    void mergeRows(const uint32_t* rows, uint64_t first, uint64_t count);

    Processor& processor_;
    std::shared_ptr<TrackAudio> track_;
    RenderSettings settings_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint64_t requestCount_ = 0;
    uint64_t nextRequest_ = 0;
    std::atomic<uint64_t> done_{0};
    std::atomic<bool> cancelled_{false};
    std::vector<uint32_t> pixels_;
    // Where each bin goes (fewer pixels than bins) or where each pixel comes from (more).
    std::vector<uint32_t> columnMap_;
    // Rows next to each other may share a pixel row; merges lock the row's stripe.
    static constexpr uint32_t stripes = 64;
    std::mutex stripeMutex_[stripes];
};

} // namespace Processor
