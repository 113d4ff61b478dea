#pragma once

#include "processor/IProcessorClient.h"
#include "processor/TaskAbstract.h"

namespace Processor {

// Scope guard made at the start of every run(): on leaving the scope, normally or while an
// exception passes, it hands the task to the client's taskDone and disarms the task.
class AutoTaskFinisher {
public:
    AutoTaskFinisher(TaskAbstract* finishedTask, IProcessorClient* taskClient)
        : task(finishedTask), client(taskClient) {}
    AutoTaskFinisher(const AutoTaskFinisher&) = delete;
    AutoTaskFinisher& operator=(const AutoTaskFinisher&) = delete;

    virtual ~AutoTaskFinisher() {
        if (task == nullptr || client == nullptr) {
            return;
        }
        client->taskDone(task);
        task->client = nullptr;
    }

    TaskAbstract* task;
    IProcessorClient* client;
};

} // namespace Processor
