#pragma once

#include "playback/WaveOut.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An in-process stand-in for the sound card, for tests. It records every chunk that the waveOut
// layer hands it, with its boundaries, and plays chunks at once, paced by their playing time, or
// only when the test releases them. Select it with waveOutUseTestSink; any thread.
class WaveOutTestSink {
public:
    enum class Pacing {
        Immediate, // a chunk has played as soon as it is written
        RealTime,  // a chunk plays for its frames / (rate × speed)
        Held,      // a chunk plays only when release is called
    };

    struct Chunk {
        std::vector<char> bytes;
        int handle = 0; // serial number of the open that wrote it, from 1
        std::chrono::steady_clock::time_point time; // when the layer handed it over
    };

    explicit WaveOutTestSink(Pacing pacing = Pacing::Immediate, double speed = 1.0);

    // Failure injection: refuse the next opens, or fail every write after writesBeforeFailure.
    void setOpenFails(bool fails);
    // Formats the output takes (every valid one unless set); others are refused as a bad format,
    // both when opened and when queried.
    void setAcceptedFormats(std::function<bool(const WAVEFORMATEX&)> accepts);
    void setWriteFailsAfter(int writesBeforeFailure);

    // Lets count more chunks play (Held pacing).
    void release(int count = 1);

    std::vector<Chunk> chunks() const;
    // All bytes written, in order.
    std::vector<char> bytes() const;
    std::vector<WAVEFORMATEX> formats() const;
    // Formats asked about with WAVE_FORMAT_QUERY, in order, accepted or not.
    std::vector<WAVEFORMATEX> queries() const;
    int opens() const;
    int closes() const;
    int resets() const;
    int writes() const;
    // Frames that have finished playing, and frames thrown away unplayed by a reset or close.
    uint64_t playedFrames() const;
    uint64_t droppedFrames() const;
    // Blocks until writes() reaches count or the timeout passes; true when reached.
    bool waitForWrites(int count, int timeoutMs) const;
    // Blocks until resets() reaches count or the timeout passes.
    bool waitForResets(int count, int timeoutMs) const;

    // The backend of one open handle.
    struct Output;

private:
    Pacing pacing_;
    double speed_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool openFails_ = false;
    std::function<bool(const WAVEFORMATEX&)> accepts_;
    std::vector<WAVEFORMATEX> queries_;
    int writesBeforeFailure_ = -1;
    int credit_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<WAVEFORMATEX> formats_;
    int opens_ = 0;
    int closes_ = 0;
    int resets_ = 0;
    int writes_ = 0;
    uint64_t played_ = 0;
    uint64_t dropped_ = 0;
};

// Every handle opened from now on writes into sink.
void waveOutUseTestSink(const std::shared_ptr<WaveOutTestSink>& sink);
