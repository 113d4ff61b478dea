#pragma once

#include <memory>

namespace Processor {
class Processor;
}

// The one service the audio device needs from its owner: the processor that forms the mix.
// The owner outlives the device.
class IAudioDeviceOwner {
public:
    virtual ~IAudioDeviceOwner() = default;
    // Empty when there is no processor; the device then stays silent.
    virtual const std::shared_ptr<Processor::Processor>& processor() const = 0;
};
