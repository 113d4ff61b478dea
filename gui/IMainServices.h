#pragma once

#include "views/IViewServices.h"

#include <memory>
#include <vector>

class AudioDevice;
class TracksGroup;

// What the main window and the project manager need beyond the views' services: the playback
// device, the list of open projects' data, and playing. GUI thread only.
class IMainServices : public IViewServices {
public:
    virtual std::shared_ptr<AudioDevice> audioDevice() const = 0;
    virtual const std::vector<std::shared_ptr<TracksGroup>>& tracksGroups() const = 0;
    // A new empty project's data, kept in the list; empty when it cannot be made.
    virtual std::shared_ptr<TracksGroup> newTracksGroup() = 0;
    // Drops the reference to a project's data; false when it is not in the list.
    virtual bool releaseTracksGroup(const TracksGroup* group) = 0;
    // Stops any playback, offers the group's parameters to the device and starts it.
    virtual bool play(const std::shared_ptr<TracksGroup>& group) = 0;
    virtual void stop() = 0;
};
