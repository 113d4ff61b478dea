#pragma once

#include "core/AudioParams.h"
#include "processor/IProcessorClient.h"
#include "processor/ShortTimeTransform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Processor {

class Processor;

// Renders an edit's output over a span on the processor's workers. The span is cut into pieces
// of pieceFrames frames (the last one shorter), each a job that renders its frames with a piece
// renderer of its own from the input read beforehand and stores them, in the output's sample
// format, in its own stretch of one buffer. The renderers are filters whose any stretch of
// output is bit-identical to the same frames of one long render, so the joined output is too.
//
// One thread (the GUI thread) drives it through wait, cancel and finish; the workers call it
// back. At most one piece per worker but one is in the job queue or running at a time, so an
// edit never holds every worker: playback's and drawing's requests always find one.
class PieceRenderer final : public IProcessorClient {
public:
    using Reader = ShortTimeTransform::Reader;
    using Progress = ShortTimeTransform::Progress;
    // Renders frames first ... first + count - 1 of the edit's output into out (count x channels
    // floats of full scale 1) from read; false when progress cancelled it.
    using Piece = std::function<bool(const Reader& read, uint64_t first, uint64_t count, float* out,
                                     const Progress& progress)>;
    // Makes a piece renderer for one piece; called on the workers, several at once.
    using MakePiece = std::function<Piece()>;

    // Pieces that each render with a copy of filter of their own (a class with render taking a
    // Piece's arguments), so that none shares a filter's working buffers with another.
    template <class Filter> static MakePiece copiesOf(const std::shared_ptr<Filter>& filter) {
        return [filter] {
            auto copy = std::make_shared<Filter>(*filter);
            return Piece([copy](const Reader& read, uint64_t first, uint64_t count, float* out,
                                const Progress& progress) {
                return copy->render(read, first, count, out, progress);
            });
        };
    }

    // input holds frames inputFirst ... of the edit's input as interleaved floats, at least
    // start - reach ... start + length + reach - 1; a piece reads only its own frames and reach
    // on either side. The output is in format's sample encoding and channels. Pushes the first
    // pieces at once. Throws std::runtime_error for a format without channels or samples.
    PieceRenderer(Processor& processor, const AudioParams& format, uint64_t start, uint64_t length,
                  uint64_t pieceFrames, uint64_t reach, std::vector<float> input,
                  int64_t inputFirst, MakePiece makePiece);
    // Cancels what still runs and waits for it.
    ~PieceRenderer() override;
    PieceRenderer(const PieceRenderer&) = delete;
    PieceRenderer& operator=(const PieceRenderer&) = delete;

    // Queues the pieces the job queue takes and waits up to timeout; true once the render has
    // ended (every piece done, cancelled or failed) and no piece runs.
    bool wait(std::chrono::milliseconds timeout);
    // Stops the render: queued pieces are withdrawn and running ones stop at their next stretch;
    // returns once none runs.
    void cancel();
    // After the render has ended: rethrows what a piece threw; false when it was cancelled;
    // true when output() holds the whole span.
    bool finish();
    // Waits for the whole render, calling progress with pieces done and pieces between waits and
    // once more at the end (false cancels, also then), then finishes it.
    bool run(const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

    uint64_t pieces() const { return pieces_; }
    uint64_t piecesDone();
    // length frames in the output's format, complete after finish() returned true.
    const std::vector<uint8_t>& output() const { return output_; }

    // Pieces of whole stretches of the transform, at least a quarter of a second long.
    static uint64_t pieceFramesFor(uint64_t stretchFrames, uint32_t rate);
    // Reads frames from the frames first ... first + frames - 1 held in samples; throws
    // std::runtime_error for frames outside them.
    static Reader bufferReader(const float* samples, int64_t first, uint64_t frames,
                               uint32_t channels);

    bool isTaskWanted(uint32_t id) override;
    void taskDone(TaskAbstract* task) override;
    void taskProgress(int32_t kind, int32_t value) override;

private:
    void pushMore();
    bool endedLocked() const;
    void renderPiece(uint64_t index);

    Processor& processor_;
    AudioParams format_;
    uint64_t start_;
    uint64_t length_;
    uint64_t pieceFrames_;
    uint64_t reach_;
    uint64_t pieces_;
    std::vector<float> input_;
    int64_t inputFirst_;
    MakePiece makePiece_;
    std::vector<uint8_t> output_;
    uint64_t inFlightLimit_;

    // Set once the render is cancelled or has failed: pieces not begun are skipped, running
    // ones stop. Read by the workers without the lock.
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_.
    uint64_t nextPiece_ = 0;
    uint64_t inFlight_ = 0;
    uint64_t done_ = 0;
    bool cancelled_ = false;
    std::exception_ptr error_;
};

} // namespace Processor
