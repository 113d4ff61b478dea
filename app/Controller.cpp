#include "app/Controller.h"

#include "playback/AudioDeviceWinAPI.h"
#include "processor/Processor.h"
#include "project/TracksBase.h"
#include "project/TracksGroup.h"

#include <algorithm>

Controller::Controller() {
    processor_ = std::make_shared<Processor::Processor>(this);
    audioDevice_ = std::make_shared<AudioDeviceWinAPI>(this);
    tracksBase_ = std::make_shared<TracksBase::TracksBase>();
    try {
        tracksBase_->openBaseFS("/ar/snd", "local");
    } catch (...) {
        // The base is optional: without it the program simply knows no tracks on disk.
    }
}

// Members go in reverse order: tracks base, projects, settings (written to its file), playback
// device (its thread joined), processor (its workers joined).
Controller::~Controller() = default;

std::shared_ptr<AudioDevice> Controller::audioDevice() const {
    return audioDevice_;
}

std::shared_ptr<TracksGroup> Controller::newTracksGroup() {
    try {
        auto group = std::make_shared<TracksGroup>();
        tracksGroups_.push_back(group);
        return group;
    } catch (...) {
        return {};
    }
}

bool Controller::releaseTracksGroup(const TracksGroup* group) {
    auto it = std::find_if(tracksGroups_.begin(), tracksGroups_.end(),
                           [group](const auto& g) { return g.get() == group; });
    if (it == tracksGroups_.end()) {
        return false;
    }
    tracksGroups_.erase(it);
    return true;
}

bool Controller::play(const std::shared_ptr<TracksGroup>& group) {
    stop();
    if (!group || !audioDevice_->setParams(group->getAudioParams())) {
        return false;
    }
    return audioDevice_->play(group);
}

void Controller::stop() {
    audioDevice_->stop();
}
