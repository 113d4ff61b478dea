#pragma once

#include <cstdint>

namespace Processor {

// Thread entry that calls object->threadProc(index) when the thread starts.
template <class Object> class BinderBoostThread {
public:
    BinderBoostThread(Object* target, int32_t threadIndex) : object(target), index(threadIndex) {}
    void operator()() const { object->threadProc(index); }

    Object* object;
    int32_t index;
};

} // namespace Processor
