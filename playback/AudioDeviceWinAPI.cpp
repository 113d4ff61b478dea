/*
 * Plays the base class's ring buffers through the Windows waveOut interface. On the playback
 * thread writeDevice queues about a quarter of a buffer at a time, with at most two chunks at the
 * output, and waitDevice sleeps until one comes back. The driver reports a finished chunk through
 * waveOutProc to chunkDone, which sets bufferDone and lowers framesQueued_. deviceMutex guards
 * this bookkeeping; where the base class's mutex is held too, that one is taken first.
 */
#include "playback/AudioDeviceWinAPI.h"

#include <algorithm>
#include <chrono>

namespace {

// The longest waitDevice sleeps without a completion. A completion, a stop and a shutdown all
// wake it, and nothing else can be written before a completion, so this is only a safety net;
// shorter would wake the playback thread several times per chunk for nothing.
constexpr DWORD kWaitMilliseconds = 250;
// What finishDevice allows beyond the playing time of the queued chunks.
constexpr std::chrono::milliseconds kFinishMargin{250};

WAVEFORMATEX waveFormatOf(const AudioParams& params) {
    WAVEFORMATEX format{};
    format.wFormatTag = params.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(params.channels);
    format.nSamplesPerSec = params.rate;
    format.wBitsPerSample = static_cast<WORD>(params.bits);
    // Bytes per frame: 16 bits with 2 channels give 16 * 2 / 8 = 4.
    format.nBlockAlign = static_cast<WORD>(params.bits * params.channels / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * params.rate;
    format.cbSize = 0;
    return format;
}

} // namespace

AudioDeviceWinAPI::AudioDeviceWinAPI(IAudioDeviceOwner* owner) : AudioDevice(owner) {}

// shutdown must run here, while the overridden hooks still exist for the playback thread. It skips
// the reset when the state is idle, so resetDevice follows; without a handle that does nothing.
AudioDeviceWinAPI::~AudioDeviceWinAPI() {
    shutdown();
    resetDevice();
}

void CALLBACK AudioDeviceWinAPI::waveOutProc(HWAVEOUT, UINT message, DWORD_PTR instance,
                                             DWORD_PTR param1, DWORD_PTR) {
    if (instance == 0 || message != WOM_DONE) {
        return;
    }
    reinterpret_cast<AudioDeviceWinAPI*>(instance)->chunkDone(
        reinterpret_cast<const WAVEHDR*>(param1));
}

void AudioDeviceWinAPI::chunkDone(const WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    bufferDone = true;
    for (size_t i = 0; i < headers.size(); ++i) {
        if (header == &headers[i]) {
            framesQueued_ -= std::min(framesQueued_, headerFrames_[i]);
            headerFrames_[i] = 0;
        }
    }
    deviceCondition.notify_all();
}

bool AudioDeviceWinAPI::checkParams(const AudioParams&) {
    return true;
}

// The query opens no output and leaves no handle to close.
AudioDevice::FormatSupport AudioDeviceWinAPI::supportsFormat(const AudioParams& output) {
    const WAVEFORMATEX format = waveFormatOf(output);
    switch (waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY)) {
    case MMSYSERR_NOERROR:
        return FormatSupport::Accepted;
    case WAVERR_BADFORMAT:
        return FormatSupport::Refused;
    default:
        return FormatSupport::NoOutput;
    }
}

bool AudioDeviceWinAPI::openDevice() {
    if (handle != nullptr) {
        resetDevice();
    }
    const WAVEFORMATEX format = waveFormatOf(params);
    HWAVEOUT opened = nullptr;
    if (waveOutOpen(&opened, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&waveOutProc),
                    reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        return false;
    }
    handle = opened;
    nextHeader = 0;
    std::lock_guard<std::mutex> lock(deviceMutex);
    headerFrames_.fill(0);
    framesQueued_ = 0;
    return true;
}

bool AudioDeviceWinAPI::startDevice() {
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Lets the first write through and clears an earlier stop's interruption. A stop arriving just
    // before this is not lost, since threadProc then finds the state changed.
    bufferDone = true;
    interrupted_ = false;
    return true;
}

// Every queued chunk comes back done before waveOutReset returns; then the headers are
// unprepared and the handle closed, so that no playback leaves one behind.
void AudioDeviceWinAPI::resetDevice() {
    if (handle == nullptr) {
        return;
    }
    // deviceMutex must not be held here: the completions the reset brings take it in chunkDone.
    waveOutReset(handle);
    for (WAVEHDR& header : headers) {
        if ((header.dwFlags & WHDR_PREPARED) != 0) {
            waveOutUnprepareHeader(handle, &header, sizeof(WAVEHDR));
        }
    }
    waveOutClose(handle);
    handle = nullptr;
    std::lock_guard<std::mutex> lock(deviceMutex);
    headerFrames_.fill(0);
    framesQueued_ = 0;
}

bool AudioDeviceWinAPI::waitDevice() {
    if (chunksWritten < 2) {
        return true;
    }
    std::unique_lock<std::mutex> lock(deviceMutex);
    const DWORD start = GetTickCount();
    while (!bufferDone && !interrupted_) {
        // Unsigned subtraction survives the tick counter's wrap: from 4294967290 to 4 it gives 10.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kWaitMilliseconds) {
            break;
        }
        deviceCondition.wait_for(lock, std::chrono::milliseconds(kWaitMilliseconds - elapsed));
    }
    // True after a timeout or an interruption as well: writeDevice writes nothing without a
    // completion, and threadProc checks the state again.
    return true;
}

void AudioDeviceWinAPI::finishDevice() {
    std::unique_lock<std::mutex> lock(deviceMutex);
    const uint64_t rate = std::max<uint64_t>(params.rate, 1);
    // 16384 queued frames at 44100 Hz give 371 ms, so the wait ends after 621 ms at the latest,
    // even if a completion never comes.
    const auto playing = std::chrono::milliseconds(framesQueued_ * 1000 / rate);
    const auto deadline = std::chrono::steady_clock::now() + playing + kFinishMargin;
    deviceCondition.wait_until(lock, deadline,
                               [this] { return framesQueued_ == 0 || interrupted_; });
}

bool AudioDeviceWinAPI::writeDevice() {
    // deviceMutex is held through the write, so that a completion arriving meanwhile is not
    // cleared by it.
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (!bufferDone && chunksWritten > 1) {
        return true;
    }
    const uint64_t total = fill[playIndex];
    const uint64_t left = total > playOffset ? total - playOffset : 0;
    // A fill of 11 frames goes out as five chunks of 2 and one of 1; a fill below 4 goes out frame
    // by frame.
    uint64_t frames = std::min(total / 4, left);
    if (frames == 0 && left >= 1) {
        frames = 1;
    }
    // Nothing is left while playTurn still waits for the next buffer to be mixed.
    if (frames == 0 || handle == nullptr) {
        return true;
    }
    const uint64_t frameSize = params.frameSize();
    WAVEHDR& header = headers[nextHeader];
    // The output reads the samples in place until the chunk is done. With at most two chunks
    // queued they lie in this buffer or the one before, so refilling the next one leaves them
    // alone.
    header.lpData = reinterpret_cast<LPSTR>(buffers[playIndex].get() + playOffset * frameSize);
    header.dwBufferLength = static_cast<DWORD>(frames * frameSize);
    header.dwBytesRecorded = 0;
    header.dwUser = 0;
    header.dwFlags = 0;
    header.dwLoops = 0;
    header.lpNext = nullptr;
    if (waveOutPrepareHeader(handle, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveOutWrite(handle, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        return false;
    }
    // Recorded before deviceMutex is released, so that chunkDone finds the frames to subtract.
    headerFrames_[nextHeader] = frames;
    framesQueued_ += frames;
    nextHeader = (nextHeader + 1) % 4;
    playOffset += frames;
    chunksWritten += 1;
    bufferDone = false;
    return true;
}

void AudioDeviceWinAPI::interruptDevice() {
    std::lock_guard<std::mutex> lock(deviceMutex);
    interrupted_ = true;
    deviceCondition.notify_all();
}
