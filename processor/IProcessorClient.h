#pragma once

#include <cstdint>

namespace Processor {

class TaskAbstract;

// Everything that submits background work. Called on worker threads; implementations guard their
// own state and hand results to the GUI thread themselves.
class IProcessorClient {
public:
    virtual ~IProcessorClient() = default;
    // Asked by the FFT task before it reads audio; false skips the work (taskDone still follows).
    virtual bool isTaskWanted(uint32_t id) = 0;
    // Exactly once per popped request. Take what is needed before returning: the task is reused.
    virtual void taskDone(TaskAbstract* task) = 0;
    // Kind 1 carries a percentage.
    virtual void taskProgress(int32_t kind, int32_t value) = 0;
};

} // namespace Processor
