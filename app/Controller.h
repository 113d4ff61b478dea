#pragma once

#include "app/Settings.h"

#include <memory>
#include <vector>

namespace Processor {
class Processor;
}
namespace TracksBase {
class TracksBase;
}
class AudioDevice;
class AudioDeviceWinAPI;
class TracksGroup;

// Owns the long-lived services: the processor, the playback device, the settings, the projects'
// data and the tracks base. GUI thread only. The accessors are inline so that the libraries
// below the controller can reach the services without linking it.
class Controller {
public:
    Controller();
    virtual ~Controller();

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const std::shared_ptr<Processor::Processor>& processor() const { return processor_; }
    std::shared_ptr<AudioDevice> audioDevice() const;
    Settings::Settings& settings() { return settings_; }
    const std::shared_ptr<TracksBase::TracksBase>& tracksBase() const { return tracksBase_; }
    const std::vector<std::shared_ptr<TracksGroup>>& tracksGroups() const { return tracksGroups_; }

    // A new empty project's data, kept in the list; empty when it cannot be made.
    std::shared_ptr<TracksGroup> newTracksGroup();
    // Drops the controller's reference to a project's data; false when it is not in the list.
    bool releaseTracksGroup(const TracksGroup* group);

    // Stops any playback, offers the group's parameters to the device and starts it.
    bool play(const std::shared_ptr<TracksGroup>& group);
    void stop();

private:
    // Declaration order is construction order.
    std::shared_ptr<Processor::Processor> processor_;
    std::shared_ptr<AudioDeviceWinAPI> audioDevice_;
    Settings::Settings settings_;
    std::vector<std::shared_ptr<TracksGroup>> tracksGroups_;
    std::shared_ptr<TracksBase::TracksBase> tracksBase_;
};
