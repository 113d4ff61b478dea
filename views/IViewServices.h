#pragma once

#include <memory>

namespace Processor {
class Processor;
}
namespace Settings {
class Settings;
}

// The services a track view reaches: the processor that analyses and edits its track, and the
// user's settings (tool states, defaults). GUI thread only; the provider outlives every view.
class IViewServices {
public:
    virtual ~IViewServices() = default;
    virtual const std::shared_ptr<Processor::Processor>& processor() const = 0;
    virtual Settings::Settings& settings() = 0;
};
