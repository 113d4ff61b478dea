#pragma once

#include "core/Settings.h"
#include "gui/IMainServices.h"
#include "playback/IAudioDeviceOwner.h"
#include "processor/IProcessorOwner.h"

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
// data and the tracks base. GUI thread only. The libraries below reach these services only
// through the small interfaces they declare, which the controller implements.
class Controller : public IMainServices,
                   public Processor::IProcessorOwner,
                   public IAudioDeviceOwner {
public:
    Controller();
    ~Controller() override;

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const std::shared_ptr<Processor::Processor>& processor() const override { return processor_; }
    std::shared_ptr<AudioDevice> audioDevice() const override;
    Settings::Settings& settings() override { return settings_; }
    const std::shared_ptr<TracksBase::TracksBase>& tracksBase() const { return tracksBase_; }
    const std::vector<std::shared_ptr<TracksGroup>>& tracksGroups() const override {
        return tracksGroups_;
    }

    // A new empty project's data, kept in the list; empty when it cannot be made.
    std::shared_ptr<TracksGroup> newTracksGroup() override;
    // Drops the controller's reference to a project's data; false when it is not in the list.
    bool releaseTracksGroup(const TracksGroup* group) override;

    // Stops any playback, offers the group's parameters to the device and starts it.
    bool play(const std::shared_ptr<TracksGroup>& group) override;
    void stop() override;

private:
    // Declaration order is construction order.
    std::shared_ptr<Processor::Processor> processor_;
    std::shared_ptr<AudioDeviceWinAPI> audioDevice_;
    Settings::Settings settings_;
    std::vector<std::shared_ptr<TracksGroup>> tracksGroups_;
    std::shared_ptr<TracksBase::TracksBase> tracksBase_;
};
