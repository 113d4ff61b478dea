// The sonogram's first picture with all workers against the same spectra on one thread, the
// pixel rows of a view with and without picture options, and painting a full view from the
// cache (original picture; viridis on the log axis with a band selected) against a plain fill. The
// first picture of the run is also timed from the start of the process, set-up included, beside the
// share of it spent writing the test sound.
#include "ViewsBenchSupport.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "processor/IProcessorClient.h"
#include "processor/Processor.h"
#include "processor/TaskFFT.h"
#include "project/TracksGroup.h"
#include "views/SonogramRendering.h"
#include "views/WidgetTrackSonogram.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <time.h>
#include <unistd.h>

using namespace viewsbench;

namespace {

// Milliseconds since the kernel started this process (its start time in /proc/self/stat), so that
// loading the program and its libraries counts too; -1 where that is not known.
double msSinceProcessStart() {
    // Where the file cannot be opened the text stays empty, no parenthesis is found below and the
    // result is -1.
    std::ifstream stat("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // Field 2 is the program's name in parentheses and may itself hold spaces or a closing
    // parenthesis, so the search runs from the end of the text. Splitting the whole line at spaces
    // could miscount the fields.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Field 22 (starttime) counts from the closing parenthesis of field 2.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Reads 19 words, fields 3 to 21, and drops them, which leaves the stream in front of field
    // 22.
    for (int i = 3; i < 22; ++i) {
        rest >> field;
    }
    unsigned long long ticks = 0;
    rest >> ticks;
    // The start time is counted from boot, so the present time is taken from the boot clock as
    // well; a clock with another origin would make the difference meaningless.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + now.tv_nsec / 1e6;
    // Ticks become milliseconds through the system's tick rate. At 100 ticks per second a start
    // time of 12345 is 123450 ms, and the result is no finer than 10 ms.
    return nowMs - static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr int viewWidth = 1024;
constexpr int viewHeight = 768;
// Half a window is 1024 bins, the same number as the view's width in pixels.
constexpr uint32_t window = 2048;
constexpr uint32_t step = 256;

// Everything the benchmarks share. The session is declared before the track, so it exists when the
// constructor body writes the sound into its home directory, and it outlives the track on
// destruction.
struct Fixture {
    Fixture() {
        const std::string sound = (session.home / "ten-minutes.wav").string();
        // The clock covers only the writing of the ten-minute sound. Opening it as a track comes
        // after the reading and is not part of writingMs.
        const auto begin = std::chrono::steady_clock::now();
        writeDemoSound(sound, 600.0, 44100);
        writingMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
        track = session.data->openTrackAudio(sound);
    }
    Session session;
    std::shared_ptr<TrackAudio> track;
    double writingMs = 0;
};

// Built by the first call and kept for the whole run, so that first call pays for writing the
// sound. In this program it comes from firstPictureSinceProcessStart, after main has created the
// QApplication.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Seconds per iteration of every benchmark, for the ratios printed at the end.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> values;
    return values;
}

// Tells whether every visible block of 32 rows is shown. At scroll 0 and height 768 the last row
// is 767, so blocks 0 to 23 are checked; the second loop condition leaves out blocks beyond the
// track's last row. With no rows at all the loop checks nothing, and a zero extentX still gives
// false.
bool visibleDrawn(WidgetTrackSonogram& view) {
    const uint64_t last = (view.scroll + view.height() - 1) / 32;
    for (uint64_t b = view.scroll / 32; b <= last && b * 32 < view.rows; ++b) {
        if (!view.isBlockShown(b)) {
            return false;
        }
    }
    return view.extentX != 0;
}

// Makes a shown view whose step is not yet set: callers start their clock or set options first and
// then call setStep. The view has no parent, so the returned pointer owns it. Callers put its raw
// pointer into the group's views and must clear that list before the view is destroyed.
std::unique_ptr<WidgetTrackSonogram> newView() {
    Fixture& f = fixture();
    auto view = std::make_unique<WidgetTrackSonogram>(nullptr, f.session.group.get(),
                                                      f.session.controller.get(), f.track);
    view->resize(viewWidth, viewHeight);
    view->show();
    view->setWindowSize(window);
    return view;
}

// Takes the seconds of all iterations together and must be called after the loop, when the
// iteration count is complete. 0.5 s over 5 iterations is stored as 0.1 and shown as 100 ms. A
// repeated run under the same name replaces the earlier figure, and main looks the names up again
// for its ratios.
void record(benchmark::State& state, const char* name, double seconds) {
    figures()[name] = seconds / static_cast<double>(state.iterations());
    state.counters["ms"] = 1000.0 * figures()[name];
}

void BM_SonogramFirstPictureAllWorkers(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        // Building and destroying the view stay outside both the library's timing and the separate
        // stopwatch, so the figure runs from setStep to the last visible block.
        state.PauseTiming();
        auto view = newView();
        fixture().session.group->views = {view.get()};
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        view->setStep(step);
        waitFor([&] { return visibleDrawn(*view); }, 60000);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.PauseTiming();
        // The list holds a raw pointer, so it is emptied before the view goes.
        fixture().session.group->views.clear();
        view.reset();
        state.ResumeTiming();
    }
    state.counters["workers"] = fixture().session.controller->processor()->threadCount();
    record(state, "all", total);
}

// Runs the FFT task and renders its spectra on the calling thread, as one worker would.
class OneWorker : public Processor::IProcessorClient {
public:
    bool isTaskWanted(uint32_t) override { return true; }
    // The cast relies on this client being given to FFT requests only, as blockRequest does.
    // Copying or rendering into the image happens here, so it counts in the time of the run that
    // delivers the result.
    void taskDone(Processor::TaskAbstract* task) override {
        auto* fft = static_cast<Processor::TaskFFT*>(task);
        if (fft->output == Processor::FFTOutput::Pixels) {
            copyPixelRows(fft->pixels.data(), fft->resultColumns, fft->windowSize / 2, image);
        } else {
            renderSpectra(fft->spectra.data(), fft->resultColumns, fft->windowSize, 2, image);
        }
    }
    void taskProgress(int32_t, int32_t) override {}
    // Room for one block, 1024 by 32 pixels; each finished block overwrites the one before.
    QImage image{int(window / 2), 32, QImage::Format_RGB32};
};

// The FFT request of one 32-row block of the fixture's track.
Processor::RequestFFT blockRequest(Processor::IProcessorClient& client, uint64_t block) {
    // The output kind and picture options keep their defaults here; pixelRowsOneWorker sets both
    // on the returned request.
    Processor::RequestFFT request;
    request.client = &client;
    request.id = block;
    request.kind = 1;
    request.track = fixture().track;
    request.windowSize = window;
    request.step = step;
    // Columns of the request are rows of the picture: block 3 starts at column 96 and ends with
    // column 127.
    request.firstColumn = 32 * block;
    request.columns = 32;
    return request;
}

void BM_SameSpectraOneWorker(benchmark::State& state) {
    OneWorker worker;
    Processor::TaskFFT task;
    // Rounds up to whole blocks: 768 rows give 24, the same blocks a view at scroll 0 shows, while
    // 770 rows would give 25.
    const uint64_t blocks = (viewHeight + 31) / 32;
    double total = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (uint64_t b = 0; b < blocks; ++b) {
            Processor::RequestFFT request = blockRequest(worker, b);
            task.copyFrom(request);
            task.run();
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    record(state, "one", total);
}

// Paints a full view from a filled cache; with picture options and a band selected, drawn
// through the frequency axis, when pictured is set.
void paintFromCache(benchmark::State& state, bool pictured, const char* name) {
    auto view = newView();
    fixture().session.group->views = {view.get()};
    // The options are set before the step, so the wait below also covers the work they cause and
    // the timed loop starts with finished blocks.
    if (pictured) {
        Processor::PictureOptions options;
        options.brightnessDb = 12.0;
        options.contrastDb = 90.0;
        options.colours = Processor::ColourMap::Viridis;
        options.scale = Processor::FrequencyScale::Log;
        view->setPictureOptions(options);
        TrackAudio& track = *fixture().track;
        // Selection positions are in frames, so this covers rows 100 to 499, well inside the 768
        // rows of the view.
        track.selectionStart = 100 * step;
        track.selectionLength = 400 * step;
        track.bandStart = 40;
        track.bandLength = 300;
    }
    view->setStep(step);
    // Visible blocks alone are not enough: requests still in flight would keep workers busy and
    // deliver results during the timed painting.
    waitFor([&] { return visibleDrawn(*view) && !view->hasRequestsInFlight(); }, 60000);
    QImage target(viewWidth, viewHeight, QImage::Format_RGB32);
    double total = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // render paints the widget into the image before it returns, so the stopwatch sees the
        // whole paint without waiting for a window system.
        view->render(&target);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    fixture().session.group->views.clear();
    // The track is shared through the fixture, so a selection or band left on it would be drawn in
    // later benchmarks. The picture options need no reset, since they were set on this view alone.
    fixture().track->selectionLength = 0;
    fixture().track->bandLength = 0;
    record(state, name, total);
}

void BM_PaintFullViewFromCache(benchmark::State& state) {
    paintFromCache(state, false, "paint");
}

void BM_PaintFullViewFromCacheViridisLogBand(benchmark::State& state) {
    paintFromCache(state, true, "paint pictured");
}

// The pixel rows of the visible blocks on this thread, with the original picture or with
// viridis on the log axis at another brightness.
void pixelRowsOneWorker(benchmark::State& state, bool pictured, const char* name) {
    OneWorker worker;
    Processor::TaskFFT task;
    const uint64_t blocks = (viewHeight + 31) / 32;
    Processor::PictureOptions options;
    if (pictured) {
        options.brightnessDb = 12.0;
        options.contrastDb = 90.0;
        options.colours = Processor::ColourMap::Viridis;
        options.scale = Processor::FrequencyScale::Log;
    }
    double total = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (uint64_t b = 0; b < blocks; ++b) {
            Processor::RequestFFT request = blockRequest(worker, b);
            // Asks the task itself for finished pixels, so the colour and axis work is done inside
            // run and OneWorker only copies the rows.
            request.output = Processor::FFTOutput::Pixels;
            request.picture = options;
            task.copyFrom(request);
            task.run();
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    record(state, name, total);
}

void BM_PixelRowsOneWorker(benchmark::State& state) {
    pixelRowsOneWorker(state, false, "rows");
}

void BM_PixelRowsOneWorkerViridisLog(benchmark::State& state) {
    pixelRowsOneWorker(state, true, "rows pictured");
}

void BM_PlainFillBaseline(benchmark::State& state) {
    QImage target(viewWidth, viewHeight, QImage::Format_RGB32);
    double total = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        QPainter painter(&target);
        painter.fillRect(target.rect(), Qt::black);
        // Ended before the clock is read, so that finishing the painter is counted too.
        painter.end();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    record(state, "fill", total);
}

// Wall-clock time is used because the work is done on worker threads, which the calling thread's
// CPU time would miss. The count is fixed because each iteration needs a fresh view.
BENCHMARK(BM_SonogramFirstPictureAllWorkers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_SameSpectraOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PixelRowsOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PixelRowsOneWorkerViridisLog)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// With no fixed count the library picks one and may call the function several times, each call
// filling a new view's cache before its loop; the last call's figure is kept.
BENCHMARK(BM_PaintFullViewFromCache)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PaintFullViewFromCacheViridisLogBand)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainFillBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

// The first picture of the process: set-up, the first view and all its visible blocks.
void firstPictureSinceProcessStart() {
    // The first call of newView also builds the fixture, so this has to run before any benchmark
    // for the set-up to be part of the figure.
    auto view = newView();
    fixture().session.group->views = {view.get()};
    view->setStep(step);
    const bool drawn = waitFor([&] { return visibleDrawn(*view); }, 60000);
    // Read straight after the wait, before the clean-up, so that only the way to the picture is
    // counted.
    const double ms = msSinceProcessStart();
    fixture().session.group->views.clear();
    if (!drawn || ms < 0) {
        std::printf("first picture since process start: not measured\n");
        return;
    }
    std::printf("first picture: %.0f ms after process start, %.0f ms of it writing the test "
                "sound\n",
                ms, fixture().writingMs);
}

int main(int argc, char** argv) {
    // The platform is read when QApplication is constructed, so the default has to be in place
    // before that. A value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Runs ahead of the benchmark library's own set-up, which would otherwise be added to the time
    // since process start.
    firstPictureSinceProcessStart();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    auto& f = figures();
    // A filter on the command line can leave benchmarks out. count is asked first because
    // operator[] would insert a zero for a missing name. With 0.4 s on one worker and 0.1 s with
    // all, the speed-up is 4.00.
    if (f.count("all") && f.count("one") && f["all"] > 0) {
        std::printf("first picture: %.1f ms with all workers, %.1f ms of spectra on one worker, "
                    "speed-up %.2f\n",
                    1000 * f["all"], 1000 * f["one"], f["one"] / f["all"]);
    }
    if (f.count("paint") && f.count("fill") && f["fill"] > 0) {
        std::printf("paint from cache: %.3f ms (goal under 2 ms), %.1f times a plain fill\n",
                    1000 * f["paint"], f["paint"] / f["fill"]);
    }
    if (f.count("paint pictured") && f.count("paint") && f["paint"] > 0) {
        std::printf("paint from cache, viridis on the log axis with a band selected: %.3f ms "
                    "(goal under 2 ms), %.2f times the original picture's\n",
                    1000 * f["paint pictured"], f["paint pictured"] / f["paint"]);
    }
    if (f.count("rows pictured") && f.count("rows") && f["rows"] > 0) {
        std::printf("pixel rows of a view on one worker: %.1f ms original, %.1f ms viridis on "
                    "the log axis (%.2f times)\n",
                    1000 * f["rows"], 1000 * f["rows pictured"], f["rows pictured"] / f["rows"]);
    }
    benchmark::Shutdown();
    return 0;
}
