/*
 * Stands in for a sound card: each open handle gets an Output that records the bytes it is given
 * and simulates their playing. The pacing decides when frames count as played: at once, by the
 * clock, or one chunk per credit that the test releases. There is no thread here; the simulated
 * position moves only when the handle's thread calls write, pendingFrames, drop or close. The
 * Outputs share the sink's mutex, records and totals, and tests read copies of these or wait on
 * the condition for a count.
 */
#include "playback/WaveOutTestSink.h"

#include "playback/WaveOutBackend.h"

#include <algorithm>
#include <chrono>
#include <deque>

using Clock = std::chrono::steady_clock;

// The backend of one open handle. Its counters are guarded by the sink's mutex.
struct WaveOutTestSink::Output : WaveOutBackend {
    explicit Output(std::shared_ptr<WaveOutTestSink> owner) : sink(std::move(owner)) {}

    MMRESULT open(const WAVEFORMATEX& f) override {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        if (sink->openFails_) {
            return MMSYSERR_NODRIVER;
        }
        if (sink->accepts_ && !sink->accepts_(f)) {
            return WAVERR_BADFORMAT;
        }
        format = f;
        // Numbers this output by the sink's count of successful opens, so chunks from different
        // handles can be told apart.
        serial = ++sink->opens_;
        sink->formats_.push_back(f);
        sink->changed_.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT query(const WAVEFORMATEX& f) override {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        // Recorded before the checks, so refused queries are listed too.
        sink->queries_.push_back(f);
        closed = true; // a backend made for a query is never opened, so never counts as closed
        if (sink->openFails_) {
            return MMSYSERR_NODRIVER;
        }
        return sink->accepts_ && !sink->accepts_(f) ? WAVERR_BADFORMAT : MMSYSERR_NOERROR;
    }

    MMRESULT checkWrite(const WAVEHDR&) override {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        // A negative limit turns the failure off, 0 refuses each write, and 2 lets two through and
        // refuses the rest. The count belongs to this output, so a newly opened handle starts
        // afresh.
        if (sink->writesBeforeFailure_ >= 0 && accepted >= sink->writesBeforeFailure_) {
            return MMSYSERR_ERROR;
        }
        ++accepted;
        return MMSYSERR_NOERROR;
    }

    // Takes all it is offered, so a header of at least one frame becomes exactly one chunk. The
    // bytes are copied because the client may reuse its buffer after WOM_DONE.
    uint64_t write(const char* data, uint64_t frames) override {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        Chunk chunk;
        chunk.bytes.assign(data, data + frames * format.nBlockAlign);
        chunk.handle = serial;
        chunk.time = Clock::now();
        sink->chunks_.push_back(std::move(chunk));
        ++sink->writes_;
        switch (sink->pacing_) {
        case Pacing::Immediate:
            sink->played_ += frames;
            played += frames;
            break;
        case Pacing::RealTime:
            // The position must be current before the test for running dry. Without a new start of
            // the clock, a second of silence at 44100 Hz would count as 44100 played frames and
            // the next chunk would seem to finish at once.
            advance();
            if (played == taken) { // ran dry: the clock starts again with this chunk
                runStart = Clock::now();
                runBase = played;
            }
            break;
        case Pacing::Held:
            // Credit released before the chunk came lets it play immediately.
            if (sink->credit_ > 0) {
                --sink->credit_;
                sink->played_ += frames;
                played += frames;
            } else {
                held.push_back(frames);
            }
            break;
        }
        // Added after the switch, because the real-time case compares played with the frames taken
        // before this chunk.
        taken += frames;
        sink->changed_.notify_all();
        return frames;
    }

    // The handle's thread polls this while it has headers waiting to be played, and this is what
    // moves the simulated playing on between writes.
    uint64_t pendingFrames() override {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        if (sink->pacing_ == Pacing::RealTime) {
            advance();
        } else if (sink->pacing_ == Pacing::Held) {
            releaseHeld();
        }
        return taken - played;
    }

    void drop() override {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        discard();
        ++sink->resets_;
        sink->changed_.notify_all();
    }

    void close() override {
        std::lock_guard<std::mutex> lock(sink->mutex_);
        // The handle's thread closes the backend and the destructor calls this again; the flag
        // keeps the second call from being counted.
        if (closed) {
            return;
        }
        closed = true;
        discard();
        ++sink->closes_;
        sink->changed_.notify_all();
    }

    ~Output() override { close(); }

    // Moves the play position on by the time passed since the run started.
    void advance() {
        // Call with the sink's mutex held, as with the two helpers below.
        const double seconds = std::chrono::duration<double>(Clock::now() - runStart).count();
        // Worked out afresh from the start of the run, so rounding does not build up: half a
        // second at 44100 Hz and speed 2 gives 44100 frames. The min below keeps the position from
        // passing what was taken.
        const auto byClock = static_cast<uint64_t>(seconds * format.nSamplesPerSec * sink->speed_);
        const uint64_t now = std::min(taken, runBase + byClock);
        if (now > played) {
            sink->played_ += now - played;
            played = now;
        }
    }

    // Plays held chunks that the test has released since.
    void releaseHeld() {
        // One credit plays one whole chunk, whatever its size: with 100, 200 and 300 frames held
        // and 2 credits, 300 frames play and the last chunk stays.
        while (!held.empty() && sink->credit_ > 0) {
            --sink->credit_;
            sink->played_ += held.front();
            played += held.front();
            held.pop_front();
        }
    }

    // Brings the position up to date first, so that only unplayed frames count as dropped: with
    // 3000 taken and 1000 played, 2000 are dropped. Setting played to taken leaves nothing pending
    // and makes the next real-time write restart the clock; the sink's own played total does not
    // include the dropped frames.
    void discard() {
        if (sink->pacing_ == Pacing::Held) {
            releaseHeld();
        } else if (sink->pacing_ == Pacing::RealTime) {
            advance();
        }
        sink->dropped_ += taken - played;
        held.clear();
        played = taken;
    }

    // Shared ownership keeps the sink alive while a handle still uses it.
    std::shared_ptr<WaveOutTestSink> sink;
    WAVEFORMATEX format{};
    int serial = 0;
    int accepted = 0;
    bool closed = false;
    // Counts over the output's whole life; a drop does not set them back, and only their
    // difference is reported.
    uint64_t taken = 0;
    uint64_t played = 0;
    Clock::time_point runStart = Clock::now();
    uint64_t runBase = 0;
    // Frame counts of the chunks waiting for credit, oldest first.
    std::deque<uint64_t> held;
};

// A speed of zero, below zero or NaN falls back to 1.0, so real-time playing always moves forward.
WaveOutTestSink::WaveOutTestSink(Pacing pacing, double speed)
    : pacing_(pacing), speed_(speed > 0 ? speed : 1.0) {}

void WaveOutTestSink::setOpenFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    openFails_ = fails;
}

// An empty function accepts each format. The function runs with the sink's mutex held, so it must
// not call the sink.
void WaveOutTestSink::setAcceptedFormats(std::function<bool(const WAVEFORMATEX&)> accepts) {
    std::lock_guard<std::mutex> lock(mutex_);
    accepts_ = std::move(accepts);
}

void WaveOutTestSink::setWriteFailsAfter(int writesBeforeFailure) {
    std::lock_guard<std::mutex> lock(mutex_);
    writesBeforeFailure_ = writesBeforeFailure;
}

// Only adds credit and wakes nobody: held chunks play at the handle thread's next poll. Credit not
// yet needed is kept for later chunks.
void WaveOutTestSink::release(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    credit_ += count;
}

std::vector<WaveOutTestSink::Chunk> WaveOutTestSink::chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

// Joins the chunks in order of arrival, across all handles that used the sink.
std::vector<char> WaveOutTestSink::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<char> all;
    for (const Chunk& chunk : chunks_) {
        all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    return all;
}

std::vector<WAVEFORMATEX> WaveOutTestSink::formats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return formats_;
}

std::vector<WAVEFORMATEX> WaveOutTestSink::queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

int WaveOutTestSink::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int WaveOutTestSink::closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}

int WaveOutTestSink::resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

int WaveOutTestSink::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

uint64_t WaveOutTestSink::playedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
}

uint64_t WaveOutTestSink::droppedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

// The count is a running total for the sink, not a number of further writes, so a total already
// reached returns at once. False means the time ran out.
bool WaveOutTestSink::waitForWrites(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return writes_ >= count; });
}

// A reset is counted when the backend drops its audio, which is before the handle's thread
// delivers the WOM_DONE calls for it.
bool WaveOutTestSink::waitForResets(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return resets_ >= count; });
}

void waveOutUseTestSink(const std::shared_ptr<WaveOutTestSink>& sink) {
    if (!sink) {
        waveOutUseSystemOutput();
        return;
    }
    // The factory holds the sink, so it lives at least until another output is chosen. Each open
    // or query gets an Output of its own.
    waveOutUseBackend([sink] { return std::make_unique<WaveOutTestSink::Output>(sink); });
}
