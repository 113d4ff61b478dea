/*
 * Renders a span of an edit's output as numbered pieces run by the processor's workers. The
 * constructor queues the first jobs; each one runs renderPiece on a worker, and taskDone then
 * frees its place and queues the next, so the render moves on without the driving thread. That
 * thread loops on wait, which also retries refused pushes, and then asks finish for the outcome.
 * Pieces write separate stretches of output_ without a lock, while the counts and the outcome are
 * guarded by mutex_ and stopped_ is an atomic the workers poll.
 */
#include "processor/PieceRenderer.h"

#include "core/SampleFormat.h"
#include "processor/Processor.h"
#include "processor/TaskJob.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Processor {

namespace {

// Job requests carry kind 4.
constexpr uint64_t jobKind = 4;
// The job queue's room: no render keeps more of it than this.
constexpr uint64_t queueRoom = 64;

} // namespace

// The piece count rounds up: 10 frames in pieces of 4 give (10 + 3) / 4 = 3 pieces, the last of 2
// frames. A piece size of zero becomes 1 so that the division is defined, and pieceFrames_ must
// stay declared before pieces_, which is computed from it. The in-flight limit is the worker count
// less one, kept within 1 … 64: 9 workers give 8, a single worker still gives 1.
PieceRenderer::PieceRenderer(Processor& processor, const AudioParams& format, uint64_t start,
                             uint64_t length, uint64_t pieceFrames, uint64_t reach,
                             std::vector<float> input, int64_t inputFirst, MakePiece makePiece)
    : processor_(processor), format_(format), start_(start), length_(length),
      pieceFrames_(std::max<uint64_t>(pieceFrames, 1)), reach_(reach),
      pieces_((length + pieceFrames_ - 1) / pieceFrames_), input_(std::move(input)),
      inputFirst_(inputFirst), makePiece_(std::move(makePiece)),
      inFlightLimit_(std::clamp<uint64_t>(processor.threadCount(), 2, queueRoom + 1) - 1) {
    if (format_.channels == 0 || format_.frameSize() == 0) {
        throw std::runtime_error("An edit needs samples of at least one channel.");
    }
    // Sized before the first push and not resized afterwards, because workers write through
    // pointers into it.
    output_.resize(length_ * format_.frameSize());
    // A worker may finish the first piece before this constructor returns; the lock makes its
    // taskDone wait until the counts are set.
    std::lock_guard<std::mutex> lock(mutex_);
    pushMore();
}

PieceRenderer::~PieceRenderer() {
    cancel();
}

// Rounds a quarter of a second up to whole stretches: at 44100 Hz with stretches of 1024, 11025
// frames become 11 stretches, 11264 frames.
uint64_t PieceRenderer::pieceFramesFor(uint64_t stretchFrames, uint32_t rate) {
    const uint64_t stretch = std::max<uint64_t>(stretchFrames, 1);
    const uint64_t wanted = std::max<uint64_t>(rate / 4, 1);
    return (wanted + stretch - 1) / stretch * stretch;
}

// The reader keeps the bare pointer, so samples must outlive it. Positions are absolute frame
// numbers, not offsets into the buffer.
PieceRenderer::Reader PieceRenderer::bufferReader(const float* samples, int64_t first,
                                                  uint64_t frames, uint32_t channels) {
    return [samples, first, frames, channels](int64_t from, uint64_t count, float* out) {
        const int64_t end = first + static_cast<int64_t>(frames);
        if (from < first || from + static_cast<int64_t>(count) > end) {
            throw std::runtime_error("An edit's piece read beyond the input it was given.");
        }
        const float* begin = samples + static_cast<uint64_t>(from - first) * channels;
        std::copy(begin, begin + count * channels, out);
    };
}

// The caller holds mutex_. A stopped render has not ended while a piece is in flight, since that
// piece may still be using input_ and output_.
bool PieceRenderer::endedLocked() const {
    return inFlight_ == 0 && (done_ == pieces_ || stopped_.load());
}

// Under mutex_. A piece per worker but one at most: one worker is always left to playback and
// drawing, and the others' requests keep their room in the queue.
void PieceRenderer::pushMore() {
    while (!stopped_.load() && nextPiece_ < pieces_ && inFlight_ < inFlightLimit_) {
        RequestJob request;
        request.client = this;
        request.id = nextPiece_;
        request.kind = jobKind;
        // The index is captured by value, as nextPiece_ moves on before the job runs.
        request.work = [this, index = nextPiece_] { renderPiece(index); };
        if (!processor_.pushTaskJob(request)) {
            // Nothing of ours left to come back: a processor that is shutting down never runs
            // another piece.
            if (inFlight_ == 0 && processor_.isStopping()) {
                stopped_ = true;
                error_ = std::make_exception_ptr(
                    std::runtime_error("The edit was stopped: the program is shutting down."));
            }
            return;
        }
        // Counted only once the queue has accepted the piece, so a refused one is offered again by
        // the next taskDone or wait.
        ++nextPiece_;
        ++inFlight_;
    }
}

bool PieceRenderer::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With nothing in flight no taskDone would come to retry a push that a full queue refused, so
    // each wait tries again.
    pushMore();
    changed_.wait_for(lock, timeout, [this] { return endedLocked(); });
    return endedLocked();
}

void PieceRenderer::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A render that is already complete or has failed keeps that outcome.
        if (done_ != pieces_ && !error_) {
            cancelled_ = true;
        }
        stopped_ = true;
    }
    // Called without mutex_: withdraw waits for running pieces, and their taskDone needs that
    // mutex, so holding it here would deadlock.
    const size_t dropped = processor_.withdraw(this);
    std::lock_guard<std::mutex> lock(mutex_);
    // Withdrawn pieces never reach taskDone, so their places are given back here; the minimum
    // keeps the unsigned count from wrapping.
    inFlight_ -= std::min<uint64_t>(dropped, inFlight_);
    changed_.notify_all();
}

bool PieceRenderer::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) {
        std::rethrow_exception(error_);
    }
    return !cancelled_ && done_ == pieces_;
}

bool PieceRenderer::run(const std::function<bool(uint64_t done, uint64_t total)>& progress) {
    while (!wait(std::chrono::milliseconds(10))) {
        if (progress && !progress(piecesDone(), pieces_)) {
            // The loop goes on to one more wait, which sees the stopped render with nothing in
            // flight and ends it.
            cancel();
        }
    }
    // The last word is progress's also when the pieces were quicker than the first look.
    if (progress && finish() && !progress(pieces_, pieces_)) {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    return finish();
}

uint64_t PieceRenderer::piecesDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

// Runs on a worker. With start 1000, length 10 and pieces of 4, index 2 begins at frame 1008 and
// has min(4, 1010 - 1008) = 2 frames.
void PieceRenderer::renderPiece(uint64_t index) {
    const uint64_t first = start_ + index * pieceFrames_;
    const uint64_t count = std::min(pieceFrames_, start_ + length_ - first);
    const uint32_t channels = format_.channels;
    // The piece's own frames and the transform's reach on either side.
    const int64_t inputEnd = inputFirst_ + static_cast<int64_t>(input_.size() / channels);
    // The slice is clipped where the input ends, and the reader covers nothing else, so a renderer
    // reaching further gets an exception.
    const int64_t sliceFirst =
        std::max(inputFirst_, static_cast<int64_t>(first) - static_cast<int64_t>(reach_));
    const int64_t sliceEnd = std::min(inputEnd, static_cast<int64_t>(first + count + reach_));
    if (sliceFirst >= sliceEnd) {
        throw std::runtime_error("An edit's piece read beyond the input it was given.");
    }
    const Reader read =
        bufferReader(input_.data() + static_cast<uint64_t>(sliceFirst - inputFirst_) * channels,
                     sliceFirst, static_cast<uint64_t>(sliceEnd - sliceFirst), channels);
    std::vector<float> values(count * channels);
    const Piece piece = makePiece_();
    const bool rendered = piece(read, first, count, values.data(),
                                [this](uint64_t, uint64_t) { return !stopped_.load(); });
    if (!rendered) {
        // A stopped piece is not counted, which keeps done_ below pieces_ and finish from
        // reporting success.
        return;
    }
    SampleFormat::fromFloat(values.data(), 1.0f, values.size(), format_,
                            output_.data() + (first - start_) * format_.frameSize());
    // Counted after the samples are stored, so done_ == pieces_ means the whole buffer is written.
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
}

bool PieceRenderer::isTaskWanted(uint32_t) {
    return !stopped_.load();
}

void PieceRenderer::taskDone(TaskAbstract* task) {
    const auto* job = static_cast<const TaskJob*>(task);
    std::lock_guard<std::mutex> lock(mutex_);
    // The first error is the one kept and rethrown; it also stops the remaining pieces.
    if (job->error && !error_) {
        error_ = job->error;
        cancelled_ = false;
        stopped_ = true;
    }
    if (inFlight_ > 0) {
        --inFlight_;
    }
    pushMore();
    changed_.notify_all();
}

void PieceRenderer::taskProgress(int32_t, int32_t) {}

} // namespace Processor
