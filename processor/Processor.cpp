#include "processor/Processor.h"

#include "processor/BinderBoostThread.h"
#include "processor/TaskData.h"
#include "processor/TaskFFT.h"
#include "processor/TaskJob.h"
#include "processor/TaskWaveForm.h"

#include <utility>

namespace Processor {

namespace {

std::mutex& countSourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<unsigned()>& countSource() {
    static std::function<unsigned()> source;
    return source;
}

// The processor and index of the worker running on this thread, if any.
struct WorkerIndex {
    const void* processor = nullptr;
    int32_t index = -1;
};
thread_local WorkerIndex workerIndex;

// A failing request must not end its worker: its client has had taskDone already.
void runTask(TaskAbstract& task) {
    try {
        task.run();
    } catch (...) {
    }
}

} // namespace

unsigned logicalProcessorCount() {
    std::function<unsigned()> source;
    {
        std::lock_guard<std::mutex> lock(countSourceMutex());
        source = countSource();
    }
    return source ? source() : std::thread::hardware_concurrency();
}

void setLogicalProcessorCountSource(std::function<unsigned()> source) {
    std::lock_guard<std::mutex> lock(countSourceMutex());
    countSource() = std::move(source);
}

uint32_t workerCountFor(unsigned processors) {
    if (processors == 0) {
        return 2;
    }
    if (processors > 64) {
        return 65;
    }
    return processors + 1;
}

// Bounded ring of preallocated slots. Taking a request empties its slot, so a queue never keeps
// a track or project alive once its request has left.
template <class Request> struct Processor::RingQueue {
    explicit RingQueue(uint64_t size) : slots(size), freeCount(size), capacity(size) {}

    bool empty() const { return freeCount == capacity; }
    uint64_t size() const { return capacity - freeCount; }
    uint64_t next(uint64_t index) const { return index + 1 == capacity ? 0 : index + 1; }

    bool push(const Request& request) {
        if (freeCount == 0) {
            return false;
        }
        slots[writeIndex] = request;
        --freeCount;
        writeIndex = next(writeIndex);
        return true;
    }

    // Moves the oldest request out; its slot holds nothing afterwards.
    Request take() {
        Request request = std::move(slots[readIndex]);
        slots[readIndex] = Request{};
        ++freeCount;
        readIndex = next(readIndex);
        return request;
    }

    // Drops the queued requests of client, keeping the order of the others; returns how many.
    size_t drop(const IProcessorClient* client) {
        const uint64_t queued = size();
        uint64_t from = readIndex;
        uint64_t to = readIndex;
        size_t dropped = 0;
        for (uint64_t i = 0; i < queued; ++i, from = next(from)) {
            if (slots[from].client == client) {
                ++dropped;
                continue;
            }
            if (to != from) {
                slots[to] = std::move(slots[from]);
            }
            to = next(to);
        }
        writeIndex = to;
        for (size_t i = 0; i < dropped; ++i, to = next(to)) {
            slots[to] = Request{};
        }
        freeCount += dropped;
        return dropped;
    }

    std::vector<Request> slots;
    uint64_t readIndex = 0;
    uint64_t writeIndex = 0;
    uint64_t freeCount;
    uint64_t capacity;
};

namespace {

// Size of the cache line that two workers' state must never share.
constexpr size_t cacheLine = 64;

} // namespace

// A worker writes its tasks' fields all through a run and reads them between runs; sharing a
// cache line with another worker's state would make every such access a transfer between cores.
struct alignas(cacheLine) Processor::Worker {
    TaskData data;
    TaskFFT fft;
    TaskWaveForm waveForm;
    TaskJob job;
    // Client of the request being run, null while the worker waits. Under queueMutex_.
    const IProcessorClient* running = nullptr;
    // Each worker waits on its own condition, so that a request can go to the one that fell
    // idle last. Under queueMutex_.
    std::condition_variable wake;
    bool woken = false;
};

struct Processor::Queues {
    RingQueue<RequestData> data{4};
    RingQueue<RequestFFT> fft{64};
    RingQueue<RequestWaveForm> waveForm{16};
    // Pieces of edits and other long work: room for a piece per worker of a large machine.
    RingQueue<RequestJob> job{64};

    bool empty() const { return data.empty() && fft.empty() && waveForm.empty() && job.empty(); }
};

Processor::Processor(IProcessorOwner* owner) : owner_(owner), queues_(std::make_unique<Queues>()) {
    // The tasks exist before any worker starts, so no worker can see a half-built array.
    const uint32_t count = workerCountFor(logicalProcessorCount());
    for (uint32_t i = 0; i < count; ++i) {
        workers_.push_back(std::make_unique<Worker>());
    }
    threads_.reserve(count);
    idle_.reserve(count);
    try {
        for (uint32_t i = 0; i < count; ++i) {
            threads_.emplace_back(BinderBoostThread<Processor>(this, static_cast<int32_t>(i)));
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stopping_ = true;
        }
        wakeAllWorkers();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        throw;
    }
    threadCount_ = count;
}

Processor::~Processor() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    wakeAllWorkers();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    clipboard.reset();
}

// The wake-up comes while the lock is held: a push racing with shutdown can then never touch a
// condition variable that the destructor has already released.
template <class Queue, class Request> bool Processor::push(Queue& queue, const Request& request) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Once shutdown has begun nothing more would run: the submitter must know at once.
    if (stopping_ || !queue.push(request)) {
        return false;
    }
    wakeIdleWorker();
    return true;
}

void Processor::wakeIdleWorker() {
    if (idle_.empty()) {
        return;
    }
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->woken = true;
    worker->wake.notify_one();
}

void Processor::wakeAllWorkers() {
    for (const std::unique_ptr<Worker>& worker : workers_) {
        worker->wake.notify_all();
    }
}

uint32_t Processor::idleWorkerCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return static_cast<uint32_t>(idle_.size());
}

bool Processor::isStopping() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return stopping_;
}

bool Processor::pushTaskData(const RequestData& request) {
    return push(queues_->data, request);
}

bool Processor::pushTaskFFT(const RequestFFT& request) {
    return push(queues_->fft, request);
}

bool Processor::pushTaskWaveForm(const RequestWaveForm& request) {
    return push(queues_->waveForm, request);
}

bool Processor::pushTaskJob(const RequestJob& request) {
    return push(queues_->job, request);
}

void Processor::threadProc(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= workers_.size()) {
        return;
    }
    Worker& worker = *workers_[index];
    TaskData& taskData = worker.data;
    TaskFFT& taskFFT = worker.fft;
    TaskWaveForm& taskWaveForm = worker.waveForm;
    TaskJob& taskJob = worker.job;
    Queues& queues = *queues_;

    struct {
        RequestData data;
        RequestFFT fft;
        RequestWaveForm waveForm;
        RequestJob job;
    } popped;
    workerIndex = {this, index};
    std::unique_lock<std::mutex> lock(queueMutex_);
    while (!stopping_) {
        if (queues.empty()) {
            // The last worker to fall idle is the first woken: its core's caches still hold the
            // code and tables of the request before, where a worker idle for long has lost them.
            worker.woken = false;
            idle_.push_back(&worker);
            worker.wake.wait(lock, [&] { return worker.woken || stopping_; });
            continue;
        }
        // One request per pass, in the fixed order data, FFT, waveform, job. The popped request is
        // let go only once the lock is free: dropping its reference to a track or project is
        // an atomic operation on a line every worker touches.
        if (!queues.data.empty()) {
            popped.data = queues.data.take();
            worker.running = popped.data.client;
            taskData.copyFrom(popped.data);
        } else if (!queues.fft.empty()) {
            popped.fft = queues.fft.take();
            worker.running = popped.fft.client;
            taskFFT.copyFrom(popped.fft);
        } else if (!queues.waveForm.empty()) {
            popped.waveForm = queues.waveForm.take();
            worker.running = popped.waveForm.client;
            taskWaveForm.copyFrom(popped.waveForm);
        } else {
            popped.job = queues.job.take();
            worker.running = popped.job.client;
            taskJob.copyFrom(std::move(popped.job));
        }
        lock.unlock();
        popped = {};
        runTask(taskData);
        runTask(taskFFT);
        runTask(taskWaveForm);
        runTask(taskJob);
        lock.lock();
        worker.running = nullptr;
        if (withdrawing_ > 0) {
            finishedCondition_.notify_all();
        }
    }
    workerIndex = {};
}

size_t Processor::withdraw(const IProcessorClient* client) {
    if (client == nullptr) {
        return 0;
    }
    // A client withdrawing from inside its own callback cannot wait for the task it is in.
    const int32_t self = workerIndex.processor == this ? workerIndex.index : -1;
    std::unique_lock<std::mutex> lock(queueMutex_);
    Queues& queues = *queues_;
    const size_t dropped = queues.data.drop(client) + queues.fft.drop(client) +
                           queues.waveForm.drop(client) + queues.job.drop(client);
    ++withdrawing_;
    finishedCondition_.wait(lock, [&] {
        for (size_t i = 0; i < workers_.size(); ++i) {
            if (workers_[i]->running == client && static_cast<int32_t>(i) != self) {
                return false;
            }
        }
        return true;
    });
    --withdrawing_;
    return dropped;
}

} // namespace Processor
