/*
 * Measures what playback costs: the delay from starting to play until the output gets its first
 * chunk, and the process's CPU time while a mix plays, each set against baselines. The benchmarks
 * that need tracks build a Project, which writes tones as WAV files into a temporary home and
 * opens them in one group. Which output plays is state shared by the whole process, so benchmarks
 * that install a test sink put the system output back before they return. The program also serves
 * as its own helper: started with the reader flag, main drains a FIFO for the ALSA benchmark.
 */
#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "playback/AudioDevice.h"
#include "playback/WaveOut.h"
#include "playback/WaveOutTestSink.h"
#include "processor/IProcessorClient.h"
#include "processor/TaskData.h"
#include "project/TracksGroup.h"
#include "tests/support/PacedAlsaFifo.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn below, so the child gets this process's environment, including the HOME
// set by benchHome().
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kTracks = 4;

constexpr const char* readerFlag = "--read-fifo-at-playing-rate";

// A home directory for the controller's settings file, and the tracks' sound files.
const std::filesystem::path& benchHome() {
    // The static initialiser runs once, on the first call; later calls return the same directory.
    // mkdtemp replaces the X's inside pattern itself, so it needs a writable string.
    static const std::filesystem::path home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-bench-XXXXXX");
        const char* made = mkdtemp(pattern.data());
        setenv("HOME", made != nullptr ? made : "/tmp", 1);
        return std::filesystem::path(made != nullptr ? made : "/tmp");
    }();
    return home;
}

// Track index sounds at 220 * (index + 1) Hz, so four tracks give 220, 440, 660 and 880 Hz. With
// peaks of 6000 their plain sum stays within 24000, inside the 16-bit range. The name depends on
// the index alone, so a later Project rewrites the files of an earlier one.
std::string writeTrack(int index, size_t frames) {
    const std::string path = (benchHome() / ("track" + std::to_string(index) + ".wav")).string();
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double v = 6000.0 * std::sin(2.0 * M_PI * (220.0 * (index + 1)) * i / kRate);
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(v);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // Counts frames, not samples: one frame is a left and right pair, so samples holds twice this
    // number.
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return path;
}

// A controller with one project of four stereo tracks of the given length.
struct Project {
    explicit Project(size_t frames) {
        // Called for its side effect: HOME has to point at the temporary directory before the
        // controller is constructed.
        benchHome();
        controller = std::make_unique<Controller>();
        group = controller->newTracksGroup();
        for (int i = 0; i < kTracks; ++i) {
            group->openTrackAudio(writeTrack(i, frames));
        }
    }
    ~Project() {
        group.reset();
        controller.reset();
    }
    // Polls every 20 ms, so a caller that measures wall time sees the end of playback up to about
    // 20 ms late.
    bool waitIdle() {
        while (controller->audioDevice()->currentState() != AudioDevice::kIdle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::unique_ptr<Controller> controller;
    std::shared_ptr<TracksGroup> group;
};

void BM_PlayToFirstChunk(benchmark::State& state) {
    Project project(200000);
    for (auto _ : state) {
        // A new sink for each iteration, so the front of its chunk list belongs to this start of
        // playback and not to an earlier one.
        auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::Held);
        waveOutUseTestSink(sink);
        const auto start = Clock::now();
        if (!project.controller->play(project.group) || !sink->waitForWrites(1, 5000)) {
            state.SkipWithError("playback did not start");
            break;
        }
        // Uses the time the sink recorded for the chunk, not the time this thread woke up, so the
        // wake-up delay stays out of the result.
        const auto first = sink->chunks().front().time;
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        // Runs after the iteration time is set; with manual time, neither stopping nor making the
        // next sink is counted.
        project.controller->stop();
    }
    // Also reached after the break above, so a failed start doesn't leave the test sink installed
    // for later benchmarks.
    waveOutUseSystemOutput();
}
BENCHMARK(BM_PlayToFirstChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Baseline: the output's own share, opening it and handing over one chunk directly.
void BM_OpenOutputAndWriteOneChunk(benchmark::State& state) {
    // 8192 frames of 4 bytes, 32768 bytes in all, or about 0.19 s of sound at 44100 Hz.
    std::vector<char> data(8192 * 4);
    for (auto _ : state) {
        auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::Held);
        waveOutUseTestSink(sink);
        const auto start = Clock::now();
        // In field order: PCM, 2 channels, 44100 frames per second, 176400 bytes per second, 4
        // bytes per frame, 16 bits per sample, no extra bytes. The byte rate and frame size must
        // agree with the channels and bits.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
        HWAVEOUT handle = nullptr;
        waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
        WAVEHDR header{};
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(data.size());
        waveOutPrepareHeader(handle, &header, sizeof(header));
        waveOutWrite(handle, &header, sizeof(header));
        sink->waitForWrites(1, 5000);
        const auto first = sink->chunks().front().time;
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        // The order matters: reset hands back the queued buffer, and only then can the header be
        // unprepared and the device closed. The header and data must outlive this step.
        waveOutReset(handle);
        waveOutUnprepareHeader(handle, &header, sizeof(header));
        waveOutClose(handle);
    }
    waveOutUseSystemOutput();
}
BENCHMARK(BM_OpenOutputAndWriteOneChunk)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// Accepts every task and ignores the answers, since the benchmark runs the task itself and reads
// nothing back through the client.
struct NullClient : Processor::IProcessorClient {
    bool isTaskWanted(uint32_t) override { return true; }
    void taskDone(Processor::TaskAbstract*) override {}
    void taskProgress(int32_t, int32_t) override {}
};

// Baseline: the first buffer's mix of the four tracks, computed on this thread.
void BM_MixOneBuffer(benchmark::State& state) {
    Project project(200000);
    NullClient client;
    // Room for exactly the 32768 frames requested below, at 4 bytes per stereo 16-bit frame; the
    // two numbers must change together.
    std::vector<uint8_t> output(131072);
    Processor::TaskData task;
    Processor::RequestData request;
    request.client = &client;
    request.kind = 3;
    request.output = output.data();
    request.group = project.group;
    request.frames = 32768;
    for (auto _ : state) {
        // Loads the task from the same request before every run, so each iteration mixes the same
        // frames.
        task.copyFrom(request);
        task.run();
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_MixOneBuffer)->Unit(benchmark::kMillisecond);

// CPU time of the whole process per second of audio while a 4-track mix plays in real time.
void BM_CpuPerSecondOfPlayback4Tracks(benchmark::State& state) {
    const double seconds = 3.0;
    Project project(static_cast<size_t>(seconds * kRate));
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::RealTime);
    waveOutUseTestSink(sink);
    double cpu = 0;
    for (auto _ : state) {
        const double before = testsupport::processCpuSeconds();
        project.controller->play(project.group);
        project.waitIdle();
        // Assigned, not summed, which fits the single iteration registered below; with more, the
        // counters would show just the last one.
        cpu = testsupport::processCpuSeconds() - before;
    }
    // For example, 0.06 s of CPU time over 3 s of sound gives 2 percent.
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
    state.counters["frames_played"] = static_cast<double>(sink->playedFrames());
    waveOutUseSystemOutput();
}
BENCHMARK(BM_CpuPerSecondOfPlayback4Tracks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The real ALSA output of the program, its default PCM sent by an ".asoundrc" in the home
// directory to ALSA's file plugin writing into a FIFO, which a child process (not counted) reads at
// the playing rate; the process's own reader is ended with the object.
class PacedAlsaOutput {
public:
    PacedAlsaOutput() {
        const std::string fifo = (benchHome() / "output.fifo").string();
        // Removes a FIFO left by an earlier object, because mkfifo fails when the path exists.
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            return;
        }
        testsupport::writeFileOutputConfig((benchHome() / ".asoundrc").string(), fifo);
        // The link resolves to the running executable, so the child is this same program and
        // reaches the flag check in main. The strings are local copies because argv needs writable
        // characters.
        std::string self = "/proc/self/exe";
        std::string flag = readerFlag;
        std::string path = fifo;
        char* argv[] = {self.data(), flag.data(), path.data(), nullptr};
        // posix_spawn returns an error number and may leave the pid unspecified, so a failure sets
        // it back to -1 for ready() and the destructor.
        if (posix_spawn(&reader_, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
            reader_ = -1;
        }
        waveOutUseSystemOutput();
    }
    ~PacedAlsaOutput() {
        // The guard matters: kill with a pid of -1 would signal every process this user may
        // signal. waitpid then reaps the child so that no zombie remains.
        if (reader_ > 0) {
            kill(reader_, SIGTERM);
            int status = 0;
            waitpid(reader_, &status, 0);
        }
    }
    bool ready() const { return reader_ > 0; }

private:
    pid_t reader_ = -1;
};

// CPU time of the whole process per second of audio while a 4-track mix plays through ALSA,
// paced by the reader of the FIFO.
void BM_CpuPerSecondOfAlsaPlayback4Tracks(benchmark::State& state) {
    const double seconds = 4.0;
    Project project(static_cast<size_t>(seconds * kRate));
    PacedAlsaOutput output;
    if (!output.ready()) {
        state.SkipWithError("the FIFO or its reader could not be made");
        return;
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double before = testsupport::processCpuSeconds();
        const auto start = Clock::now();
        if (!project.controller->play(project.group)) {
            state.SkipWithError("playback did not start");
            break;
        }
        project.waitIdle();
        // Read before the CPU clock, and includes the polling delay of waitIdle().
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = testsupport::processCpuSeconds() - before;
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
    // About the length of the mix when the output is paced (the FIFO's buffer aside).
    state.counters["seconds_playing"] = wall;
}
BENCHMARK(BM_CpuPerSecondOfAlsaPlayback4Tracks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Baseline: the same time with the controller's threads alive and nothing playing.
void BM_CpuPerSecondIdle(benchmark::State& state) {
    const double seconds = 3.0;
    // The tracks are short because they are never played; the project is there for its controller.
    // Sleeping costs this thread almost nothing, so the CPU time comes from the other threads.
    Project project(1000);
    double cpu = 0;
    for (auto _ : state) {
        const double before = testsupport::processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu = testsupport::processCpuSeconds() - before;
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
}
BENCHMARK(BM_CpuPerSecondIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments, since the flag is not one of its
    // options. The rate passed is 44100 * 4 = 176400 bytes per second.
    if (argc == 3 && std::strcmp(argv[1], readerFlag) == 0) {
        testsupport::readFifoAtRate(argv[2], kRate * 4.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
