#include "processor/Processor.h"

#include "processor/BinderBoostThread.h"
#include "processor/TaskData.h"
#include "processor/TaskFFT.h"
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

// Bounded ring of preallocated slots; a popped slot keeps its copy until a push overwrites it.
template <class Request> struct Processor::RingQueue {
    explicit RingQueue(uint64_t size) : slots(size), freeCount(size), capacity(size) {}

    bool empty() const { return freeCount == capacity; }

    bool push(const Request& request) {
        if (freeCount == 0) {
            return false;
        }
        slots[writeIndex] = request;
        --freeCount;
        writeIndex = writeIndex + 1 == capacity ? 0 : writeIndex + 1;
        return true;
    }

    const Request& front() const { return slots[readIndex]; }

    void pop() {
        ++freeCount;
        readIndex = readIndex + 1 == capacity ? 0 : readIndex + 1;
    }

    std::vector<Request> slots;
    uint64_t readIndex = 0;
    uint64_t writeIndex = 0;
    uint64_t freeCount;
    uint64_t capacity;
};

namespace {

// Queues a request and wakes one worker; false when the queue is full.
template <class Queue, class Request>
bool pushRequest(std::mutex& mutex, std::condition_variable& condition, Queue& queue,
                 const Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!queue.push(request)) {
        return false;
    }
    condition.notify_one();
    return true;
}

} // namespace

struct Processor::Queues {
    RingQueue<RequestData> data{4};
    RingQueue<RequestFFT> fft{64};
    RingQueue<RequestWaveForm> waveForm{16};
};

Processor::Processor(IProcessorOwner* owner) : owner_(owner), queues_(std::make_unique<Queues>()) {
    // The tasks exist before any worker starts, so no worker can see a half-built array.
    const uint32_t count = workerCountFor(logicalProcessorCount());
    for (uint32_t i = 0; i < count; ++i) {
        tasksData_.push_back(std::make_unique<TaskData>());
        tasksFFT_.push_back(std::make_unique<TaskFFT>());
        tasksWaveForm_.push_back(std::make_unique<TaskWaveForm>());
    }
    threads_.reserve(count);
    try {
        for (uint32_t i = 0; i < count; ++i) {
            threads_.emplace_back(BinderBoostThread<Processor>(this, static_cast<int32_t>(i)));
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stopping_ = true;
        }
        queueCondition_.notify_all();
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
    queueCondition_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    clipboard.reset();
}

bool Processor::isStopping() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return stopping_;
}

bool Processor::pushTaskData(const RequestData& request) {
    return pushRequest(queueMutex_, queueCondition_, queues_->data, request);
}

bool Processor::pushTaskFFT(const RequestFFT& request) {
    return pushRequest(queueMutex_, queueCondition_, queues_->fft, request);
}

bool Processor::pushTaskWaveForm(const RequestWaveForm& request) {
    return pushRequest(queueMutex_, queueCondition_, queues_->waveForm, request);
}

void Processor::threadProc(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= tasksFFT_.size()) {
        return;
    }
    TaskData& taskData = *tasksData_[index];
    TaskFFT& taskFFT = *tasksFFT_[index];
    TaskWaveForm& taskWaveForm = *tasksWaveForm_[index];
    Queues& queues = *queues_;

    std::unique_lock<std::mutex> lock(queueMutex_);
    while (!stopping_) {
        if (queues.data.empty() && queues.fft.empty() && queues.waveForm.empty()) {
            queueCondition_.wait(lock);
            continue;
        }
        // One request per pass, in the fixed order data, FFT, waveform.
        if (!queues.data.empty()) {
            taskData.copyFrom(queues.data.front());
            queues.data.pop();
        } else if (!queues.fft.empty()) {
            taskFFT.copyFrom(queues.fft.front());
            queues.fft.pop();
        } else {
            taskWaveForm.copyFrom(queues.waveForm.front());
            queues.waveForm.pop();
        }
        lock.unlock();
        runTask(taskData);
        runTask(taskFFT);
        runTask(taskWaveForm);
        lock.lock();
    }
}

} // namespace Processor
