#pragma once

#include "playback/AudioDevice.h"
#include "playback/WaveOut.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The program's audio device: the output hooks over the waveOut interface. Chunks of a quarter
// buffer go out with one of four headers in turn; about two are queued at any time, the next
// written after each WOM_DONE.
class AudioDeviceWinAPI : public AudioDevice {
public:
    explicit AudioDeviceWinAPI(IAudioDeviceOwner* owner);
    ~AudioDeviceWinAPI() override;

    // The waveOut completion callback; instance is the device.
    static void CALLBACK waveOutProc(HWAVEOUT handle, UINT message, DWORD_PTR instance,
                                     DWORD_PTR param1, DWORD_PTR param2);

protected:
    bool checkParams(const AudioParams& newParams) override;
    // Asks waveOut with WAVE_FORMAT_QUERY; nothing is opened.
    FormatSupport supportsFormat(const AudioParams& output) override;
    bool openDevice() override;
    bool startDevice() override;
    void resetDevice() override;
    bool waitDevice() override;
    // Lets the chunks already written play out, for at most their playing time and a margin.
    void finishDevice() override;
    bool writeDevice() override;
    void interruptDevice() override;

    std::mutex deviceMutex;
    std::condition_variable deviceCondition;
    bool bufferDone = false;
    HWAVEOUT handle = nullptr;
    std::array<WAVEHDR, 4> headers{};
    uint32_t nextHeader = 0;

private:
    void chunkDone(const WAVEHDR* header);

    // Guarded by deviceMutex: frames of each header while it is queued, their sum, and
    // whether stop or destruction wants a wait to end.
    std::array<uint64_t, 4> headerFrames_{};
    uint64_t framesQueued_ = 0;
    bool interrupted_ = false;
};
