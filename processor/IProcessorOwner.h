#pragma once

namespace Processor {

// What the processor knows of the object that owns it. The processor asks nothing of its owner
// today; the pointer only says who outlives it.
class IProcessorOwner {
public:
    virtual ~IProcessorOwner() = default;
};

} // namespace Processor
