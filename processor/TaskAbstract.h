#pragma once

#include <cstdint>

namespace Processor {

class IProcessorClient;

// Base of the four tasks. A task is armed while it holds a client; run() does one request's
// work and, through AutoTaskFinisher, calls the client's taskDone and disarms. Each task belongs
// to one worker thread, which alone calls run(); its results are the client's to read only
// inside taskDone.
class TaskAbstract {
public:
    virtual ~TaskAbstract() = default;
    virtual void setRequest(IProcessorClient* requestClient, uint64_t requestId) {
        client = requestClient;
        id = requestId;
    }
    virtual bool isArmed() { return client != nullptr; }
    virtual void run() = 0;

    IProcessorClient* client = nullptr;
    uint64_t id = 0;
};

} // namespace Processor
