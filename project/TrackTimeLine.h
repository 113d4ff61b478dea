#pragma once

#include "audio/TrackAbstract.h"

// A time ruler: a track with no content of its own; its view computes everything.
class TrackTimeLine : public TrackAbstract {
public:
    TrackTimeLine() = default;
    virtual ~TrackTimeLine() = default;

    int type() override { return 3; }
    std::string hash() override { return std::string(); }
};
