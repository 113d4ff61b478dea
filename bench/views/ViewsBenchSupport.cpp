/*
 * Gives the view tools a private home directory with a controller, a synthetic sound file and a
 * way to run the event loop until something becomes true. Session builds the directory, the
 * controller, its tracks group and a SoloGroup in that order and releases the objects in reverse
 * before deleting the directory. Views take the SoloGroup as their group, and it passes refresh
 * and scroll calls on to the views listed in it.
 */
#include "ViewsBenchSupport.h"

#include "app/Controller.h"
#include "project/TracksGroup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace viewsbench {

SoloGroup::SoloGroup(Controller* controller, std::shared_ptr<TracksGroup> data)
    : WidgetTrackAbstract(nullptr, nullptr, nullptr, controller), data(std::move(data)) {}

void SoloGroup::refresh() {
    for (WidgetTrackAbstract* view : views) {
        view->refresh();
    }
}

// The row is stored before the views are told, so one that reads the group's scroll during the
// call finds the new value.
void SoloGroup::setScroll(uint64_t row) {
    scroll = row;
    for (WidgetTrackAbstract* view : views) {
        view->setScroll(row);
    }
}

Session::Session() {
    std::mt19937_64 random(std::random_device{}());
    home = std::filesystem::temp_directory_path() /
           ("tembrix-views-bench-" + std::to_string(random() & 0xffffffffu));
    std::filesystem::create_directories(home);
    // This changes HOME for the whole process and must come before the Controller is built,
    // because the controller keeps its settings there.
    setenv("HOME", home.c_str(), 1);
    controller = std::make_unique<Controller>();
    data = controller->newTracksGroup();
    group = std::make_unique<SoloGroup>(controller.get(), data);
}

Session::~Session() {
    group.reset();
    data.reset();
    controller.reset();
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(home, error);
}

void writeDemoSound(const std::string& path, double seconds, int rate) {
    SF_INFO info = {};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    const auto frames = static_cast<uint64_t>(seconds * rate);
    const double top = rate / 4.0;
    const double low = 100.0;
    std::vector<int16_t> chunk;
    double phaseUp = 0;
    double phaseDown = 0;
    // At most 65536 frames are held at once: 9 seconds at 22050 Hz make 198450 frames, written as
    // three full chunks and one of 1842.
    for (uint64_t done = 0; done < frames;) {
        const uint64_t count = std::min<uint64_t>(65536, frames - done);
        chunk.assign(count * 2, 0);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t n = done + i;
            const double t = double(n) / rate;
            // Chirps sweep once every 8 seconds.
            const double cycle = std::fmod(t, 8.0) / 8.0;
            const double up = low + (top - low) * cycle;
            const double down = top - (top - low) * cycle;
            // The frequency changes with each sample, so the phase is summed step by step. It also
            // advances during the silence, where the zeros from assign stay in the chunk.
            phaseUp += 2 * M_PI * up / rate;
            phaseDown += 2 * M_PI * down / rate;
            const bool silent = std::fmod(t, 8.0) > 3.5 && std::fmod(t, 8.0) < 4.0;
            if (silent) {
                continue;
            }
            const double left = 6000 * std::sin(phaseUp) + 3000 * std::sin(2 * M_PI * 1000 * t);
            double right = 5000 * std::sin(phaseDown) + 2500 * std::sin(2 * M_PI * 440 * t) +
                           2500 * std::sin(2 * M_PI * 3000 * t);
            if (std::fmod(t, 8.0) > 6.5) {
                right *= 0.05;
            }
            chunk[2 * i] = static_cast<int16_t>(std::lround(left));
            chunk[2 * i + 1] = static_cast<int16_t>(std::lround(right));
        }
        sf_writef_short(file, chunk.data(), static_cast<sf_count_t>(count));
        done += count;
    }
    sf_close(file);
}

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    while (!condition()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(100);
    }
    return true;
}

} // namespace viewsbench
