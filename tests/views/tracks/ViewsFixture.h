#pragma once

#include "tests/support/TestSupport.h"
#include "views/ErrorBox.h"
#include "views/WidgetTrackAbstract.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Controller;
class QAction;
class QMenu;
class TrackAudio;
class TracksGroup;

namespace viewstest {

// Stands in for the tracks group widget: passes refresh and scroll on to its views and marks the
// track of the selected view as the project's active one.
class StandInGroup : public WidgetTrackAbstract {
public:
    StandInGroup(Controller* controller, std::shared_ptr<TracksGroup> data);

    std::shared_ptr<TracksGroup> tracksGroup() override { return data; }
    void refresh() override;
    void setScroll(uint64_t row) override;
    void selectTrack(WidgetTrackAbstract* view, bool select) override;

    std::shared_ptr<TracksGroup> data;
    std::vector<WidgetTrackAbstract*> views;
    WidgetTrackAbstract* selectedView = nullptr;
    int refreshes = 0;
    std::vector<uint64_t> scrolls;
};

// Processes events until the condition holds or the time runs out; returns the condition.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000);

// Interleaved 16-bit samples: a sine per channel (0 Hz for silence) over the given frames.
std::vector<int16_t> tones(size_t frames, int rate, const std::vector<double>& hzPerChannel,
                           double amplitude = 10000.0);

// A fresh home directory, a real controller (processor with its workers) and one project.
class ViewsTest : public ::testing::Test {
protected:
    ViewsTest();
    ~ViewsTest() override;

    // Writes the samples as a WAV file and opens it as an audio track of the project.
    std::shared_ptr<TrackAudio> openTrack(const std::vector<int16_t>& samples, int channels,
                                          int rate);

    testsupport::TempDir home;
    testsupport::ScopedEnv homeVariable;
    testsupport::ScopedEnv profileVariable;
    std::unique_ptr<Controller> controller;
    std::shared_ptr<TracksGroup> data;
    std::unique_ptr<StandInGroup> group;
    int fileCount = 0;
};

QRgb pixelAt(const QImage& image, int x, int y);

// The largest difference of the red, green or blue parts of two colours.
int colourDifference(QRgb a, QRgb b);

// The action with this text anywhere in the menu or its submenus; null when there is none.
QAction* findAction(QMenu* menu, const QString& text);

// All of a track's interleaved samples, read under its mutex.
std::vector<int16_t> readSamples(TrackAudio& track);

// Records the error boxes shown while it lives in the given list instead of showing them, and
// then puts back the handler it found.
class ErrorRecorder {
public:
    explicit ErrorRecorder(std::vector<QString>& messages);
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

private:
    ErrorBox::Handler previous_;
};

} // namespace viewstest
