// Performance figures of the whole program, printed for the record:
//   tembrix-figures startup <sound>          ms from process start to the first fully drawn screen
//   tembrix-figures memory <sound>           resident memory after the first screen
//   tembrix-figures playback <sound> <secs>  CPU use while playing with follow-scrolling
// Runs on the platform Qt chooses (a real or virtual X display, or offscreen), in a temporary
// home directory; playback goes to the in-process sink, paced in real time.
#include "app/Controller.h"
#include "gui/ProjectManager.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/WindowMain.h"
#include "playback/WaveOutTestSink.h"
#include "tests/support/TestSupport.h"
#include "views/WidgetTrackSonogram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

// Milliseconds between the start of this process and now.
double msSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 22 (starttime) counts from the closing parenthesis of field 2.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i) {
        rest >> field;
    }
    unsigned long long ticks = 0;
    rest >> ticks;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Every 32-row block in sight of every sonogram is cached.
bool screenDrawn(WidgetTracksGroup* group) {
    for (WidgetTrackAbstract* view : group->views()) {
        auto* sonogram = dynamic_cast<WidgetTrackSonogram*>(view);
        if (!sonogram || sonogram->rows == 0) {
            continue;
        }
        const uint64_t first = sonogram->scroll;
        const uint64_t last = std::min<uint64_t>(sonogram->rows - 1,
                                                 first + static_cast<uint64_t>(view->height()) - 1);
        for (uint64_t block = first / 32; block <= last / 32; ++block) {
            if (!sonogram->isBlockShown(block)) {
                return false;
            }
        }
    }
    return true;
}

bool waitDrawn(WidgetTracksGroup* group, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!screenDrawn(group)) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // One more round paints the cached blocks.
    QApplication::processEvents();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s startup|memory|playback <sound> [seconds]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    testsupport::TempDir home;
    testsupport::ScopedEnv homeEnv("HOME", home.path().c_str());
    if (mode == "playback") {
        waveOutUseTestSink(std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::RealTime));
    }
    QApplication application(argc, argv);
    auto controller = std::make_unique<Controller>();
    auto window = std::make_unique<WindowMain>(controller.get());
    window->show();
    window->openStartupPaths({argv[2]});
    WidgetTracksGroup* group = window->projectManager().currentTracksGroup();
    if (!group || !waitDrawn(group, 30000)) {
        std::fprintf(stderr, "the first screen was not drawn\n");
        return 1;
    }
    if (mode == "startup") {
        std::printf("first fully drawn screen: %.0f ms after process start\n",
                    msSinceProcessStart());
    } else if (mode == "memory") {
        std::printf("resident memory after the first screen: %.1f MB\n", residentKb() / 1024.0);
    } else if (mode == "playback") {
        const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
        QTest::keyClick(window.get(), Qt::Key_Space);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
        loop.exec();
        const double used = cpuSeconds() - cpuBefore;
        const double wall = clock.elapsed() / 1000.0;
        std::printf("playing with follow-scrolling: %.2f s CPU in %.2f s (%.0f%% of one core), "
                    "scrolled to row %llu\n",
                    used, wall, 100.0 * used / wall,
                    static_cast<unsigned long long>(group->getScroll()));
        QTest::keyClick(window.get(), Qt::Key_Space);
    }
    window.reset();
    controller.reset();
    return 0;
}
