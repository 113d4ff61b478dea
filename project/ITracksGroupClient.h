#pragma once

#include <memory>

class TrackAudio;
class TrackMarks;

// What a project's widget offers its data. Registered by the tracks group widget; nothing calls
// it yet, views are added directly.
class ITracksGroupClient {
public:
    virtual void tracksGroupChanged() {}
    virtual void addMarksView(const std::shared_ptr<TrackMarks>& track) = 0;
    virtual void addSonogramView(const std::shared_ptr<TrackAudio>& track) = 0;

protected:
    ~ITracksGroupClient() = default;
};
