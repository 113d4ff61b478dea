#pragma once

#include "processor/IProcessorOwner.h"
#include "processor/Requests.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AudioBlock;

class TrackAudio;
class TracksGroup;

namespace Processor {

class TaskData;
class TaskFFT;
class TaskJob;
class TaskWaveForm;

// Number of logical processors (0 when unknown). Tests may replace the source.
unsigned logicalProcessorCount();
void setLogicalProcessorCountSource(std::function<unsigned()> source);
// Worker threads for a processor count: 2 for 0, n + 1 up to 64, 65 above.
uint32_t workerCountFor(unsigned processors);

// The background engine: a fixed pool of workers fed by four bounded queues (data 4, FFT 64,
// waveform 16, job 64), popped in that fixed order, so that jobs never hold up playback or
// drawing. Also holds the audio clipboard and its edit commands,
// which run on the GUI thread.
class Processor {
public:
    explicit Processor(IProcessorOwner* owner);
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Any thread. False when that queue is full or the processor is shutting down (the request
    // is dropped).
    bool pushTaskData(const RequestData& request);
    bool pushTaskFFT(const RequestFFT& request);
    bool pushTaskWaveForm(const RequestWaveForm& request);
    bool pushTaskJob(const RequestJob& request);

    // Drops every queued request of client and returns once no worker runs one of its tasks;
    // from then on the processor never calls it nor touches what its requests named, until it
    // pushes again. Returns the number of requests dropped (they get no taskDone). A client
    // calls this before it goes away. Any thread, but never with a lock its taskDone takes;
    // from inside one of the client's own callbacks it does not wait for that task.
    size_t withdraw(const IProcessorClient* client);

    // Body of worker thread index.
    void threadProc(int32_t index);
    uint32_t threadCount() const { return threadCount_; }
    // Workers waiting for a request at this moment.
    uint32_t idleWorkerCount();
    // True once destruction has begun. Any thread.
    bool isStopping();

    // Edit commands on the group's active audio track (GUI thread; each holds the track's mutex).
    bool copy(const std::shared_ptr<TracksGroup>& group);
    bool paste(const std::shared_ptr<TracksGroup>& group, bool insertMode);
    bool remove(const std::shared_ptr<TracksGroup>& group);
    bool cut(const std::shared_ptr<TracksGroup>& group);
    // Appends frames read from the track's readPosition on; returns the frames appended. The
    // caller holds the source track's mutex.
    uint64_t copyFrames(AudioBlock& destination, TrackAudio& source, uint64_t frames);

    // Empty until the first copy.
    std::shared_ptr<AudioBlock> clipboard;

private:
    template <class Request> struct RingQueue;
    // Implementation detail, defined in Processor.cpp.
    struct Queues;

    IProcessorOwner* owner_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    uint32_t threadCount_ = 0;
    std::unique_ptr<Queues> queues_;
    // One per worker: its four tasks and the client it is running, each worker's on cache
    // lines of its own.
    struct Worker;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex queueMutex_;
    // Workers waiting for a request, the last to fall idle at the back. Under queueMutex_.
    std::vector<Worker*> idle_;
    // Queues a request and wakes one worker; false when the queue is full or shutdown has begun.
    template <class Queue, class Request> bool push(Queue& queue, const Request& request);
    // Wakes the worker that fell idle last, if one waits. Called with queueMutex_ held.
    void wakeIdleWorker();
    // Wakes every worker, for shutdown.
    void wakeAllWorkers();
    // Signalled when a worker finishes a request while a withdraw waits.
    std::condition_variable finishedCondition_;
    // Calls of withdraw waiting for running tasks. Under queueMutex_.
    uint32_t withdrawing_ = 0;
};

} // namespace Processor
