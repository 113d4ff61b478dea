#pragma once

#include "playback/WaveOut.h"

#include <cstdint>

// What the waveOut layer feeds the audio of one open handle to: a sound card, or a test sink.
// One backend per handle. open and checkWrite run on the caller's thread of waveOutOpen and
// waveOutWrite; everything else on the handle's own thread, one call at a time.
class WaveOutBackend {
public:
    virtual ~WaveOutBackend() = default;

    // Opens the output for a format the layer has validated already.
    virtual MMRESULT open(const WAVEFORMATEX& format) = 0;
    // Whether open would take the format, leaving nothing open; on the caller's thread.
    virtual MMRESULT query(const WAVEFORMATEX& format) {
        const MMRESULT opened = open(format);
        if (opened == MMSYSERR_NOERROR) {
            close();
        }
        return opened;
    }
    // Lets a backend refuse a write (a test sink that simulates a driver error).
    virtual MMRESULT checkWrite(const WAVEHDR&) { return MMSYSERR_NOERROR; }
    // Takes up to frames frames, waiting a short, bounded time for room; returns the frames taken.
    // 0 is allowed (no room yet). Frames that can never be played count as taken.
    virtual uint64_t write(const char* data, uint64_t frames) = 0;
    // Frames taken and not yet played.
    virtual uint64_t pendingFrames() = 0;
    // Everything taken so far has been handed over: start playing even if the output would
    // rather wait for more.
    virtual void flush() {}
    // Discards what is taken and not yet played; the output stays open for more.
    virtual void drop() = 0;
    virtual void close() = 0;
};
