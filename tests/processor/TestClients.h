/*
 * Provides a client that records the calls made to it and can hold workers inside taskDone,
 * together with builders for minimal requests. One mutex guards the client's state and one
 * condition variable signals its changes in both directions: workers announce that they entered or
 * are leaving, and the test announces permits or an open gate. A typical gated test pushes
 * requests, calls waitDone to know that a worker is held, and then calls release or openGate to
 * let it go on.
 */
#pragma once

#include "processor/IProcessorClient.h"
#include "processor/Requests.h"
#include "processor/TaskAbstract.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace processortest {

// Records every callback; taskDone holds the worker until a permit is given, so tests can keep
// workers busy deterministically.
class GatedClient : public Processor::IProcessorClient {
public:
    explicit GatedClient(bool gated = false) : open_(!gated) {}

    bool isTaskWanted(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the throw, so asked also lists the calls that failed.
        asked_.push_back(id);
        if (throwInWanted_) {
            throw std::runtime_error("client failure");
        }
        return wanted_;
    }

    void taskDone(Processor::TaskAbstract* task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.push_back(task->id);
        // Stays false once a call has come with a task that was not armed; before the first call
        // it is true.
        armedInDone_ = armedInDone_ && task->isArmed();
        changed_.notify_all();
        // Waiting gives up the mutex, which lets release, openGate and the getters run meanwhile.
        // Several workers may wake for one permit, but the condition is tested again under the
        // lock, so one takes it and the others go on waiting.
        changed_.wait(lock, [this] { return open_ || permits_ > 0; });
        if (!open_) {
            --permits_;
        }
        ++returned_;
        changed_.notify_all();
    }

    void taskProgress(int32_t, int32_t) override {}

    void setWanted(bool wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = wanted;
    }
    void setThrowInWanted(bool value) {
        std::lock_guard<std::mutex> lock(mutex_);
        throwInWanted_ = value;
    }
    // Lets one waiting (or the next) taskDone return.
    void release(int count = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Permits add up, so those given before a taskDone arrives are kept for it.
        permits_ += count;
        changed_.notify_all();
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (bounded) until taskDone has been entered count times.
    bool waitDone(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // False means that 20 seconds passed without enough calls, which turns a hang into a
        // failed check.
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return done_.size() >= count; });
    }
    std::vector<uint64_t> done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    // taskDone calls that have returned.
    size_t returned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return returned_;
    }
    std::vector<uint32_t> asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    bool armedInDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        return armedInDone_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint64_t> done_;
    std::vector<uint32_t> asked_;
    bool open_;
    int permits_ = 0;
    size_t returned_ = 0;
    bool wanted_ = true;
    bool throwInWanted_ = false;
    bool armedInDone_ = true;
};

// Bare requests of each kind for a client, as the pool tests push them.
inline Processor::RequestData dataRequest(Processor::IProcessorClient* client, uint64_t id) {
    // The builders set client, id and their own kind (1 FFT, 2 wave form, 3 data, 4 job); the
    // remaining fields keep the defaults of the request type.
    Processor::RequestData request;
    request.client = client;
    request.id = id;
    request.kind = 3;
    return request;
}

inline Processor::RequestFFT fftRequest(Processor::IProcessorClient* client, uint64_t id) {
    Processor::RequestFFT request;
    request.client = client;
    request.id = id;
    request.kind = 1;
    return request;
}

inline Processor::RequestWaveForm waveFormRequest(Processor::IProcessorClient* client,
                                                  uint64_t id) {
    Processor::RequestWaveForm request;
    request.client = client;
    request.id = id;
    request.kind = 2;
    return request;
}

// A job whose work runs work (nothing when empty).
inline Processor::RequestJob jobRequest(
    Processor::IProcessorClient* client, uint64_t id, std::function<void()> work = [] {}) {
    Processor::RequestJob request;
    request.client = client;
    request.id = id;
    request.kind = 4;
    // The default argument is a callable that does nothing, not an empty std::function, which
    // would throw when called.
    request.work = std::move(work);
    return request;
}

} // namespace processortest
