#pragma once

#include "audio/TrackAudio.h"
#include "core/AudioParams.h"
#include "project/TracksGroup.h"
#include "views/WidgetTrackAbstract.h"

#include "tests/support/TestSupport.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A group for views under test: holds a real project, refreshes its views and counts the refreshes
// it was asked for.
class StandInGroup : public WidgetTrackAbstract {
public:
    explicit StandInGroup(std::shared_ptr<TracksGroup> project)
        : WidgetTrackAbstract(nullptr, nullptr, nullptr, nullptr), project(std::move(project)) {}

    int viewType() override { return 1; }
    std::shared_ptr<TracksGroup> tracksGroup() override { return project; }
    void refresh() override {
        ++refreshes;
        for (WidgetTrackAbstract* view : views) {
            view->refresh();
        }
    }

    std::shared_ptr<TracksGroup> project;
    std::vector<WidgetTrackAbstract*> views;
    int refreshes = 0;
};

// Opens a one-second mono sound file at the given rate as an audio track of the project.
inline std::shared_ptr<TrackAudio> addAudioTrack(TracksGroup& project,
                                                 const testsupport::TempDir& dir, int rate) {
    const std::string path = dir.file("tone-" + std::to_string(rate) + ".wav");
    testsupport::writeSoundFile(path, testsupport::rampSamples(static_cast<size_t>(rate), 1), 1,
                                rate);
    return project.openTrackAudio(path);
}
