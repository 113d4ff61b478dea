#pragma once

#include "processor/Requests.h"
#include "processor/TaskAbstract.h"

#include <exception>
#include <functional>

namespace Processor {

// Runs one job request: asks the client whether the work is still wanted, does it if so and
// keeps what it threw. ran and error are the client's to read in taskDone.
class TaskJob : public TaskAbstract {
public:
    ~TaskJob() override;
    // Takes the request's work; the request is left without it.
    void copyFrom(RequestJob&& request);
    void run() override;

    // True when the client wanted the work and it was called.
    bool ran = false;
    // What the work threw; null when it returned or did not run.
    std::exception_ptr error;

private:
    std::function<void()> work_;
};

} // namespace Processor
