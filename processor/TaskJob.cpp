#include "processor/TaskJob.h"

#include "processor/AutoTaskFinisher.h"

#include <utility>

namespace Processor {

TaskJob::~TaskJob() = default;

void TaskJob::copyFrom(RequestJob&& request) {
    setRequest(request.client, request.id);
    work_ = std::move(request.work);
    request.work = nullptr;
}

void TaskJob::run() {
    if (!isArmed()) {
        return;
    }
    // The work leaves the task before taskDone: what it holds is let go on this worker while
    // the processor still counts the request as running.
    const std::function<void()> work = std::move(work_);
    work_ = nullptr;
    ran = false;
    error = nullptr;
    AutoTaskFinisher finisher(this, client);
    if (!work || !client->isTaskWanted(static_cast<uint32_t>(id))) {
        return;
    }
    ran = true;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace Processor
