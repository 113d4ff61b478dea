#include "playback/AudioDevice.h"

#include "playback/IAudioDeviceOwner.h"
#include "processor/Processor.h"
#include "processor/Requests.h"
#include "processor/TaskData.h"
#include "project/TracksGroup.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// How long the playback thread waits, per turn, for a buffer the processor has not yet
// delivered while the output still holds audio.
constexpr std::chrono::milliseconds kDataWait{50};

} // namespace

AudioDevice::AudioDevice(IAudioDeviceOwner* owner) : controller(owner) {
    for (auto& buffer : buffers) {
        buffer = std::make_unique<uint8_t[]>(bufferBytes);
    }
    thread = std::thread([this] { threadProc(); });
}

AudioDevice::~AudioDevice() {
    shutdown();
}

void AudioDevice::shutdown() {
    std::unique_lock<std::mutex> lock(mutex);
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    stopThread = true;
    wakeCondition.notify_all();
    interruptDevice();
    lock.unlock();
    if (thread.joinable()) {
        thread.join();
    }
    // No worker may call this device or write into its buffers once it is gone: its queued
    // requests are taken back and the running ones finish first, however long they take. A
    // processor already destroyed has joined its workers and answers nothing more.
    lock.lock();
    const std::shared_ptr<Processor::Processor> processor = processorUsed_.lock();
    lock.unlock();
    if (processor) {
        processor->withdraw(this);
    }
    Processor::forgetPlayback(this);
    lock.lock();
    outstanding_ = 0;
    const bool outputInUse = state != kIdle && state != kWaitingForData;
    state = kIdle;
    lock.unlock();
    if (outputInUse) {
        resetDevice();
    }
}

bool AudioDevice::isTaskWanted(uint32_t) {
    return true;
}

void AudioDevice::taskDone(Processor::TaskAbstract* task) {
    auto* data = static_cast<Processor::TaskData*>(task);
    uint64_t frames = data->framesOut;
    const uint64_t id = data->id;
    const void* output = data->request.output;

    std::lock_guard<std::mutex> lock(mutex);
    if (outstanding_ > 0) {
        --outstanding_;
    }
    stateCondition.notify_all();
    if (state == kIdle || id != playbackNumber_) {
        return;
    }
    // A project whose tracks were replaced by ones of another format is not the one whose
    // playback was started: that ends the playback.
    if (group && !sameFormat(group->getAudioParams(), projectParams_)) {
        frames = 0;
    }
    requestPending = false;
    if (frames == 0) {
        endOfData = true;
        if (state == kWaitingForData) {
            state = kIdle;
            stateCondition.notify_all();
        }
        wakeCondition.notify_all();
        return;
    }
    requested += frames;
    uint32_t index = (playIndex + 1) % 4;
    for (uint32_t i = 0; i < 4; ++i) {
        if (buffers[i].get() == output) {
            index = i;
        }
    }
    fill[index] = frames;
    if (state == kWaitingForData) {
        state = kStarting;
        firstBufferFilled_ = true;
        stateCondition.notify_all();
    }
    wakeCondition.notify_all();
}

void AudioDevice::taskProgress(int32_t, int32_t) {}

bool AudioDevice::setParams(const AudioParams& newParams) {
    if (!checkParams(newParams)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (state != kIdle) {
        return false; // a playback's format cannot change under it
    }
    params = newParams;
    return true;
}

double AudioDevice::position() {
    return 0;
}

int32_t AudioDevice::currentState() {
    std::lock_guard<std::mutex> lock(mutex);
    return state;
}

bool AudioDevice::play(const std::shared_ptr<TracksGroup>& playGroup,
                       std::shared_ptr<const std::vector<Processor::BandSelection>> bands) {
    if (!playGroup) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != kIdle || stopThread || params.frameSize() == 0) {
            return false;
        }
    }
    const AudioParams project = playGroup->getAudioParams();
    const AudioParams output = chooseOutputFormat(*playGroup);
    if (output.frameSize() == 0) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // Answers of an earlier playback still on their way would write into the buffers.
    stateCondition.wait(lock, [this] { return outstanding_ == 0 || stopThread; });
    if (state != kIdle || stopThread || params.frameSize() == 0) {
        return false;
    }
    group = playGroup;
    bands_ = std::move(bands);
    params = output;
    projectParams_ = project;
    framesPerBuffer_ = bufferBytes / params.frameSize();
    ++playbackNumber_;
    playIndex = 0;
    playOffset = 0;
    chunksWritten = 0;
    endOfData = false;
    fill.fill(0);
    requested = 0;
    requestPending = false;
    firstBufferFilled_ = false;
    openFailed_ = false;
    state = kWaitingForData;
    if (!submitRequest(0)) {
        state = kIdle;
        return false;
    }
    requestPending = true;
    stateCondition.wait(lock, [this] { return state != kWaitingForData; });
    // A short mix may already have played out completely; that is still a started playback.
    return firstBufferFilled_ && !openFailed_;
}

AudioParams AudioDevice::chooseOutputFormat(TracksGroup& playGroup) {
    const AudioParams preferred = Processor::preferredMixFormat(playGroup);
    if (preferred.frameSize() == 0) {
        return preferred;
    }
    auto withSamples = [&preferred](uint32_t bits, bool isFloat) {
        AudioParams format = preferred;
        format.bits = bits;
        format.isFloat = isFloat;
        format.isSigned = !isFloat;
        return format;
    };
    const AudioParams float32 = withSamples(32, true);
    const AudioParams int32 = withSamples(32, false);
    const AudioParams int16 = withSamples(16, false);
    const std::vector<AudioParams> candidates =
        preferred.isFloat ? std::vector<AudioParams>{float32, int32, int16}
                          : std::vector<AudioParams>{int16, float32, int32};
    for (const AudioParams& candidate : candidates) {
        switch (supportsFormat(candidate)) {
        case FormatSupport::Accepted:
            return candidate;
        case FormatSupport::NoOutput:
            return preferred; // nothing to choose between; the open will fail quietly
        case FormatSupport::Refused:
            break;
        }
    }
    throw std::runtime_error(
        "Cannot play: the sound output takes neither 32-bit float, 32-bit integer nor 16-bit "
        "samples at " +
        std::to_string(preferred.rate) + " Hz with " + std::to_string(preferred.channels) +
        (preferred.channels == 1 ? " channel." : " channels."));
}

void AudioDevice::stop() {
    std::unique_lock<std::mutex> lock(mutex);
    if (state == kStarting || state == kPlaying || state == kFinished) {
        state = kStopping;
        wakeCondition.notify_all();
        interruptDevice();
    }
    if (state == kStopping) {
        stateCondition.wait(lock, [this] { return state == kIdle || shutDown_; });
    }
    // A stopped device keeps no project alive (it may have just been closed); the last
    // reference goes here, on this thread and outside the lock.
    std::shared_ptr<TracksGroup> released;
    std::shared_ptr<const std::vector<Processor::BandSelection>> releasedBands;
    if (state == kIdle) {
        released = std::move(group);
        releasedBands = std::move(bands_);
    }
    lock.unlock();
    if (released) {
        Processor::forgetPlayback(this); // the resamplers of the playback just ended
    }
}

// Mutex held. The buffer is cleared first: a track shorter than the others leaves the rest of
// it untouched.
bool AudioDevice::submitRequest(uint32_t index) {
    if (controller == nullptr || !controller->processor()) {
        return false;
    }
    std::memset(buffers[index].get(), 0, bufferBytes);
    Processor::RequestData request;
    request.client = this;
    request.id = playbackNumber_;
    request.kind = 3;
    request.output = buffers[index].get();
    request.outputBytes = bufferBytes;
    request.format = params;
    request.group = group;
    request.bands = bands_;
    request.position = requested;
    request.frames = framesPerBuffer_;
    const std::shared_ptr<Processor::Processor>& processor = controller->processor();
    processorUsed_ = processor;
    if (!processor->pushTaskData(request)) {
        return false;
    }
    ++outstanding_;
    return true;
}

void AudioDevice::threadProc() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wakeCondition.wait(
            lock, [this] { return stopThread || (state != kIdle && state != kWaitingForData); });
        if (stopThread) {
            return;
        }
        const int32_t turn = state;
        lock.unlock();
        switch (turn) {
        case kStarting: {
            const bool opened = openDevice();
            const bool started = opened && startDevice();
            lock.lock();
            if (state == kStarting) {
                // An output opened but not started is reset (and closed) on the next turn.
                state = started ? kPlaying : (opened ? kStopping : kIdle);
                openFailed_ = !started;
                if (state == kIdle) {
                    stateCondition.notify_all();
                }
            }
            break;
        }
        case kPlaying: {
            const bool ready = waitDevice();
            lock.lock();
            if (state != kPlaying) {
                break;
            }
            if (!ready) {
                state = kStopping;
                break;
            }
            playTurn(lock);
            break;
        }
        case kStopping:
            resetDevice();
            lock.lock();
            state = kIdle;
            stateCondition.notify_all();
            break;
        case kFinished:
            finishDevice();
            lock.lock();
            if (state == kFinished) {
                state = kStopping;
            }
            break;
        default:
            lock.lock();
            break;
        }
    }
}

// Mutex held, state playing: one chunk out, the request ahead, and the buffer switch.
void AudioDevice::playTurn(std::unique_lock<std::mutex>& lock) {
    if (!writeDevice()) {
        state = kStopping;
        return;
    }
    uint32_t next = (playIndex + 1) % 4;
    if (playOffset > 0 && !requestPending && !endOfData && fill[next] == 0) {
        requestPending = submitRequest(next);
    }
    if (playOffset < fill[playIndex]) {
        return;
    }
    // The whole buffer is handed over. A buffer still being mixed is waited for a while (the
    // output keeps playing what it holds) rather than ending the playback early.
    if (fill[next] == 0 && requestPending) {
        wakeCondition.wait_for(lock, kDataWait, [this, next] {
            return fill[next] > 0 || !requestPending || state != kPlaying || stopThread;
        });
        if (state != kPlaying || (fill[next] == 0 && requestPending)) {
            return;
        }
    }
    playOffset = 0;
    fill[playIndex] = 0;
    if (fill[next] > 0) {
        playIndex = next;
    } else {
        state = kFinished;
    }
}
