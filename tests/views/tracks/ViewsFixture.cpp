/*
 * Lets tests run track views against a real controller and project, with a light group object in
 * place of the widget that would surround them. The fixture prepares a temporary home directory,
 * then builds controller, project and group on top of it, and tests write sound files there and
 * open them through the project. Views listed in the group receive its refreshes and scrolls,
 * while the free helpers pump events, generate samples and compare pixels.
 */
#include "tests/views/tracks/ViewsFixture.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace viewstest {

StandInGroup::StandInGroup(Controller* controller, std::shared_ptr<TracksGroup> data)
    : WidgetTrackAbstract(nullptr, nullptr, nullptr, controller), data(std::move(data)) {}

void StandInGroup::refresh() {
    ++refreshes;
    for (WidgetTrackAbstract* view : views) {
        view->refresh();
    }
}

void StandInGroup::setScroll(uint64_t row) {
    scroll = row;
    scrolls.push_back(row);
    for (WidgetTrackAbstract* view : views) {
        view->setScroll(row);
    }
}

// The old choice is dropped before view is looked at, so select being false, a null view or a view
// without a track all end with selectedView null.
void StandInGroup::selectTrack(WidgetTrackAbstract* view, bool select) {
    selectedView = nullptr;
    data->setTracksSelected(false);
    if (select && view && view->trackAbstract()) {
        selectedView = view;
        view->trackAbstract()->selected = true;
    }
}

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns without
    // processing an event. Events have to be pumped here because signals queued to this thread are
    // delivered only by its event loop.
    while (!condition()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

std::vector<int16_t> tones(size_t frames, int rate, const std::vector<double>& hzPerChannel,
                           double amplitude) {
    const size_t channels = hzPerChannel.size();
    std::vector<int16_t> out(frames * channels, 0);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const double hz = hzPerChannel[c];
            if (hz > 0) {
                // Samples are interleaved: frame 3 of channel 1 in a stereo buffer lands at 3 * 2
                // + 1 = 7. The cast does not clamp, so amplitude must stay within 32767.
                out[i * channels + c] = static_cast<int16_t>(
                    std::lround(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate)));
            }
        }
    }
    return out;
}

// Members are initialised in the order the class declares them, so the home directory and both
// environment variables are in place before the controller is built.
ViewsTest::ViewsTest()
    : homeVariable("HOME", home.path().c_str()), profileVariable("USERPROFILE", nullptr),
      controller(std::make_unique<Controller>()), data(controller->newTracksGroup()),
      group(std::make_unique<StandInGroup>(controller.get(), data)) {}

ViewsTest::~ViewsTest() {
    // The group goes first because it was built on the controller's raw pointer and shares the
    // project; the controller goes last.
    group.reset();
    data.reset();
    controller.reset();
}

std::shared_ptr<TrackAudio> ViewsTest::openTrack(const std::vector<int16_t>& samples, int channels,
                                                 int rate) {
    const std::string path = home.file("sound" + std::to_string(fileCount++) + ".wav");
    EXPECT_TRUE(testsupport::writeSoundFile(path, samples, channels, rate));
    return data->openTrackAudio(path);
}

QRgb pixelAt(const QImage& image, int x, int y) {
    // Forces the alpha to opaque, so that the result compares equal to a qRgb() value, whose alpha
    // is 255.
    return image.pixel(x, y) | 0xFF000000u;
}

int colourDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

QAction* findAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->findChildren<QAction*>()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

std::vector<int16_t> readSamples(TrackAudio& track) {
    std::vector<int16_t> out(track.params.frames * track.params.channels);
    std::lock_guard<std::mutex> lock(*track.mutex);
    track.readAt(out.data(), track.params.frames, 0);
    return out;
}

// The handler keeps a reference to messages, so the list must outlive the recorder. Nested
// recorders must end in reverse order for the right handler to come back.
ErrorRecorder::ErrorRecorder(std::vector<QString>& messages)
    : previous_(ErrorBox::setHandler(
          [&messages](QWidget*, const QString& message) { messages.push_back(message); })) {}

ErrorRecorder::~ErrorRecorder() {
    ErrorBox::setHandler(previous_);
}

} // namespace viewstest
