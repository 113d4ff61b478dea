#include "app/Controller.h"

#include "audio/TrackAudio.h"
#include "playback/AudioDeviceWinAPI.h"
#include "processor/BandSelection.h"
#include "processor/Processor.h"
#include "processor/TaskData.h"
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

namespace {

// The band tool that is on (they exclude each other), if any.
bool bandTool(Settings::Settings& settings, Processor::BandMode& mode) {
    const struct {
        const char* name;
        Processor::BandMode mode;
    } tools[] = {{"bandbass", Processor::BandMode::Keep},
                 {"bandbass_zero", Processor::BandMode::ShiftDown},
                 {"bandsuppress", Processor::BandMode::Remove}};
    for (const auto& tool : tools) {
        if (settings.toolbar.stateOf(tool.name) != 0) {
            mode = tool.mode;
            return true;
        }
    }
    return false;
}

} // namespace

bool Controller::play(const std::shared_ptr<TracksGroup>& group) {
    stop();
    if (!group || !audioDevice_->setParams(group->getAudioParams())) {
        return false;
    }
    // Tracks with a time-and-frequency selection play through the band tool that is on; the
    // band is in bins of the size it was selected at (the default size when that is unknown).
    auto bands = std::make_shared<std::vector<Processor::BandSelection>>();
    Processor::BandMode mode = Processor::BandMode::Keep;
    if (bandTool(settings_, mode)) {
        std::vector<std::shared_ptr<TrackAudio>> tracks;
        group->getTracksAudio(tracks);
        for (const std::shared_ptr<TrackAudio>& track : tracks) {
            Processor::BandSelection band;
            const uint32_t window =
                track->bandWindowSize != 0 ? track->bandWindowSize : settings_.misc.default_fftwin;
            if (Processor::bandSelectionOf(*track, window, mode, band) &&
                band.start < track->params.frames) {
                // Clipped to the track's end, as an edit of the same selection is.
                band.length = std::min(band.length, track->params.frames - band.start);
                band.track = track.get();
                bands->push_back(band);
            }
        }
    }
    return audioDevice_->play(group, std::move(bands));
}

void Controller::stop() {
    audioDevice_->stop();
}
