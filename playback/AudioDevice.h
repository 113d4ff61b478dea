#pragma once

#include "core/AudioParams.h"
#include "processor/BandSelection.h"
#include "processor/IProcessorClient.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IAudioDeviceOwner;
class TracksGroup;
namespace Processor {
class Processor;
}

// Plays a project: asks the processor for stretches of its mix, keeps them in four ring buffers
// and hands each buffer to the sound output in chunks from a playback thread of its own. The
// output is reached only through the hooks a concrete device implements.
class AudioDevice : public Processor::IProcessorClient {
public:
    // State values.
    static constexpr int32_t kStarting = 1;
    static constexpr int32_t kPlaying = 2;
    static constexpr int32_t kStopping = 3;
    static constexpr int32_t kIdle = 4;
    static constexpr int32_t kWaitingForData = 5;
    static constexpr int32_t kFinished = 6;

    // Starts the playback thread. The owner outlives the device.
    explicit AudioDevice(IAudioDeviceOwner* owner);
    ~AudioDevice() override;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    bool isTaskWanted(uint32_t id) override;
    // Worker thread: the answer of a data request; answers of an earlier playback are ignored.
    void taskDone(Processor::TaskAbstract* task) override;
    void taskProgress(int32_t kind, int32_t value) override;
    // Takes the parameters when checkParams accepts them and no playback is in progress.
    virtual bool setParams(const AudioParams& newParams);
    virtual double position();

    // GUI thread. Starts playing the group from each track's cursor; blocks until the first
    // buffer is filled. False when already playing, when there is nothing to play or when the
    // processor refuses the first request. The output format is chosen here: 16-bit when every
    // track is 16-bit, else 32-bit float, falling back to 32-bit integers and then 16 bits (and
    // to float for 16-bit tracks) when the output refuses; params then holds it. Throws
    // std::runtime_error when the output refuses every one of them. Tracks with a band in bands
    // play through its filter over its time span.
    bool play(const std::shared_ptr<TracksGroup>& playGroup,
              std::shared_ptr<const std::vector<Processor::BandSelection>> bands = nullptr);
    // GUI thread. Stops playback and returns once the output has been reset; at once when idle.
    // Lets go of the project played last.
    void stop();

    // Any thread: the state value, for callers that wait for a playback to end.
    int32_t currentState();

protected:
    enum class FormatSupport {
        Accepted,
        Refused,  // the output exists but does not take this format
        NoOutput, // there is no output at all: playback stays silent, as when it cannot open
    };

    // Output hooks, called on the playback thread (checkParams on the caller's of setParams,
    // supportsFormat on the caller's of play).
    virtual bool checkParams(const AudioParams& newParams) = 0;
    virtual FormatSupport supportsFormat(const AudioParams&) { return FormatSupport::Accepted; }
    virtual bool openDevice() = 0;
    virtual bool startDevice() = 0;
    virtual void resetDevice() = 0;
    virtual bool waitDevice() = 0;
    virtual void finishDevice() = 0;
    // Called with mutex held.
    virtual bool writeDevice() = 0;
    // Called with mutex held by stop and at destruction: a waitDevice or finishDevice in
    // progress should return soon.
    virtual void interruptDevice() {}

    // A concrete device calls this first in its destructor, while its hooks still work: ends
    // the playback thread, takes back the requests the processor still holds (waiting for
    // those being mixed), resets the output.
    void shutdown();

    void threadProc();

    std::shared_ptr<TracksGroup> group;
    // The band filters of the playback, handed to every request of it.
    std::shared_ptr<const std::vector<Processor::BandSelection>> bands_;
    IAudioDeviceOwner* controller = nullptr;
    AudioParams params;
    uint32_t playIndex = 0;
    int32_t state = kIdle;
    std::array<std::unique_ptr<uint8_t[]>, 4> buffers;
    uint64_t bufferBytes = 131072;
    std::array<uint64_t, 4> fill{};
    uint64_t requested = 0;
    bool requestPending = false;
    bool endOfData = false;
    uint64_t playOffset = 0;
    uint32_t chunksWritten = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wakeCondition;
    std::condition_variable stateCondition;
    bool stopThread = false;

private:
    bool submitRequest(uint32_t index);
    AudioParams chooseOutputFormat(TracksGroup& playGroup);
    void playTurn(std::unique_lock<std::mutex>& lock);

    uint64_t framesPerBuffer_ = 0;
    // The project's own format when its playback started; a change ends the playback.
    AudioParams projectParams_;
    // Each play takes a new number, carried as its requests' id.
    uint64_t playbackNumber_ = 0;
    // Requests pushed and not yet answered, of any playback.
    uint32_t outstanding_ = 0;
    // The processor the requests went to; at shutdown it takes back what it still holds.
    std::weak_ptr<Processor::Processor> processorUsed_;
    // What play reports: the first answer had frames, and the output did not fail to start.
    bool firstBufferFilled_ = false;
    bool openFailed_ = false;
    bool shutDown_ = false;
};
