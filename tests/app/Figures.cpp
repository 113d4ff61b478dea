// Performance figures of the whole program, printed for the record:
//   tembrix-figures startup <sound>          ms from process start to the first fully drawn screen
//   tembrix-figures memory <sound>           resident memory after the first screen
//   tembrix-figures playback <sound> [secs] [tracks]
//                                            CPU use of the whole process while a project of
//                                            tracks copies of the sound (4 unless given) plays
//                                            with the view following, beside the same time idle,
//                                            and what each kind of widget painted meanwhile
//                                            (with the cost of each 5 s, the first ones before
//                                            the view starts to scroll);
//                                            TEMBRIX_FIGURES_SHOT=file.png saves the screen then
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another, in a temporary home
// directory. Playback goes through the real ALSA output: an ".asoundrc" there sends the default
// PCM to ALSA's file plugin writing into a FIFO, which a child process reads at the rate of
// 44100 frames of 4 bytes a second, as a sound card would.
#include "app/Controller.h"
#include "gui/ProjectManager.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/WindowMain.h"
#include "playback/AudioDevice.h"
#include "tests/support/PacedAlsaFifo.h"
#include "tests/support/TestSupport.h"
#include "views/WidgetTrackSonogram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Every 32-row block in sight of every sonogram is cached; views beyond the window show nothing.
bool screenDrawn(WidgetTracksGroup* group) {
    for (WidgetTrackAbstract* view : group->views()) {
        auto* sonogram = dynamic_cast<WidgetTrackSonogram*>(view);
        if (!sonogram || sonogram->rows == 0 || view->isOutOfSight()) {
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

// Sends ALSA's default PCM into a FIFO in home and starts the child that reads it; -1 when the
// FIFO cannot be made. Called before any thread is started, so the fork is safe.
pid_t startPacedOutput(const testsupport::TempDir& home) {
    const std::string fifo = home.file("output.fifo");
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        return -1;
    }
    testsupport::writeFileOutputConfig(home.file(".asoundrc"), fifo);
    const pid_t child = fork();
    if (child == 0) {
        testsupport::readFifoAtRate(fifo, 44100.0 * 4);
    }
    return child;
}

void stopPacedOutput(pid_t child) {
    if (child <= 0) {
        return;
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
}

// Runs the event loop for the given time; returns the CPU seconds the whole process used in it.
// With slices, also the share of a core used in each whole 5 s of it: following playback costs
// less before the view starts to scroll, which the whole-run figure mixes in.
double cpuWhileRunning(double seconds, std::vector<double>* slices = nullptr) {
    const double before = testsupport::processCpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
    constexpr double sliceSeconds = 5.0;
    QTimer slicer;
    double sliceStart = before;
    if (slices) {
        QObject::connect(&slicer, &QTimer::timeout, [&] {
            const double now = testsupport::processCpuSeconds();
            slices->push_back(100.0 * (now - sliceStart) / sliceSeconds);
            sliceStart = now;
        });
        slicer.start(static_cast<int>(sliceSeconds * 1000.0));
    }
    loop.exec();
    return testsupport::processCpuSeconds() - before;
}

// Blocks the sonograms have turned into pictures so far.
uint64_t blocksAnalysed(WidgetTracksGroup* group) {
    uint64_t blocks = 0;
    for (WidgetTrackAbstract* view : group->views()) {
        if (auto* sonogram = dynamic_cast<WidgetTrackSonogram*>(view)) {
            blocks += sonogram->pixmapConversions();
        }
    }
    return blocks;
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

// Paint events and painted pixels per widget class while installed.
class PaintTally : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto& entry = tally[object->metaObject()->className()];
            ++entry.first;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
                entry.second += static_cast<uint64_t>(r.width()) * r.height();
            }
        }
        return false;
    }
    std::map<std::string, std::pair<uint64_t, uint64_t>> tally;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s startup|memory|playback <sound> [seconds [tracks]]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    testsupport::TempDir home;
    testsupport::ScopedEnv homeEnv("HOME", home.path().c_str());
    pid_t reader = -1;
    if (mode == "playback") {
        reader = startPacedOutput(home);
        if (reader < 0) {
            std::fprintf(stderr, "the FIFO for the output could not be made\n");
            return 1;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int tracks = mode == "playback" && argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    std::vector<std::string> sounds(mode == "playback" ? static_cast<size_t>(tracks) : 1, argv[2]);
    QApplication application(argc, argv);
    auto controller = std::make_unique<Controller>();
    auto window = std::make_unique<WindowMain>(controller.get());
    window->show();
    window->openStartupPaths(sounds);
    WidgetTracksGroup* group = window->projectManager().currentTracksGroup();
    if (!group || !waitDrawn(group, 30000)) {
        std::fprintf(stderr, "the first screen was not drawn\n");
        stopPacedOutput(reader);
        return 1;
    }
    if (mode == "startup") {
        std::printf("first fully drawn screen: %.0f ms after process start\n",
                    msSinceProcessStart());
    } else if (mode == "memory") {
        std::printf("resident memory after the first screen: %.1f MB\n", residentKb() / 1024.0);
    } else if (mode == "playback") {
        const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
        // The baseline first: the same window for the same time, nothing playing.
        const double idle = cpuWhileRunning(seconds);
        const uint64_t blocksBefore = blocksAnalysed(group);
        PaintTally paints;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            widget->installEventFilter(&paints);
        }
        QTest::keyClick(window.get(), Qt::Key_Space);
        QElapsedTimer clock;
        clock.start();
        std::vector<double> slices;
        const double used = cpuWhileRunning(seconds, &slices);
        const double wall = clock.elapsed() / 1000.0;
        const bool stillPlaying =
            controller->audioDevice()->currentState() == AudioDevice::kPlaying;
        std::printf("playing %d tracks with the view following: %.3f s CPU in %.2f s (%.2f%% of "
                    "one core, goal under 2%%), scrolled to row %llu%s\n",
                    tracks, used, wall, 100.0 * used / wall,
                    static_cast<unsigned long long>(group->getScroll()),
                    stillPlaying ? "" : "; playback had ended before the time was up");
        std::printf("each 5 s of it, %% of one core:");
        for (double slice : slices) {
            std::printf(" %.2f", slice);
        }
        std::printf("\n");
        std::printf("idle baseline, same window and time: %.3f s CPU (%.2f%% of one core)\n", idle,
                    100.0 * idle / seconds);
        std::printf("32-row blocks analysed while playing, all views: %llu (step %u)\n",
                    static_cast<unsigned long long>(blocksAnalysed(group) - blocksBefore),
                    group->step);
        std::printf("painted while playing, %dx%d window:\n", window->width(), window->height());
        for (const auto& [name, counts] : paints.tally) {
            std::printf("  %s: %llu paints, %llu pixels\n", name.c_str(),
                        static_cast<unsigned long long>(counts.first),
                        static_cast<unsigned long long>(counts.second));
        }
        // What the screen holds after following (the moved pixels, not a fresh paint), to look at.
        if (const char* shot = std::getenv("TEMBRIX_FIGURES_SHOT")) {
            window->screen()->grabWindow(window->winId()).save(QString::fromLocal8Bit(shot));
        }
        QTest::keyClick(window.get(), Qt::Key_Space);
    }
    window.reset();
    controller.reset();
    stopPacedOutput(reader);
    return 0;
}
