#pragma once

#include "views/WidgetTrackAbstract.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Controller;
class TracksGroup;

namespace viewsbench {

// A group of one project for views shown outside a tracks group widget.
class SoloGroup : public WidgetTrackAbstract {
public:
    SoloGroup(Controller* controller, std::shared_ptr<TracksGroup> data);
    std::shared_ptr<TracksGroup> tracksGroup() override { return data; }
    void refresh() override;
    void setScroll(uint64_t row) override;

    std::shared_ptr<TracksGroup> data;
    std::vector<WidgetTrackAbstract*> views;
};

// A home directory of its own (the controller keeps its settings there) and a controller.
struct Session {
    Session();
    ~Session();
    std::filesystem::path home;
    std::unique_ptr<Controller> controller;
    std::shared_ptr<TracksGroup> data;
    std::unique_ptr<SoloGroup> group;
};

// A stereo 16-bit WAV file: left a rising chirp (100 Hz to a quarter of the rate) over a steady
// 1 kHz tone, right a falling chirp with tones at 440 Hz and 3 kHz; a short silence in the
// middle, a quieter stretch at the end on the right only.
void writeDemoSound(const std::string& path, double seconds, int rate);

// Processes events until the condition holds or the time (ms) runs out.
bool waitFor(const std::function<bool()>& condition, int milliseconds);

} // namespace viewsbench
