// How the worker pool scales: a one-hour stereo 16-bit sound file analysed at N 2048, step 256
// through the processor's FFT requests, with one worker and with the full pool alternating in
// the same run so that the load of the machine weighs on both alike.
#include "audio/TrackAudio.h"
#include "core/AudioParams.h"
#include "processor/FFT.h"
#include "processor/IProcessorClient.h"
#include "processor/Processor.h"
#include "processor/RealFFT.h"
#include "processor/SonogramPixels.h"
#include "processor/TaskFFT.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t windowSize = 2048;
const uint64_t step = 256;
// Rows per request, as the sonogram view issues them.
const uint64_t rowsPerRequest = 32;

// Requests in flight per view, as the sonogram view keeps them: every worker and a backlog of 4,
// from 8 to 48.
uint32_t viewInFlight(uint32_t workers) {
    return std::min(48u, std::max(8u, workers + 4));
}
const uint64_t fileFrames = 44100ull * 3600;

std::string filePath() {
    return (std::filesystem::temp_directory_path() / "tembrix-bench-pool-hour.wav").string();
}

// The hour of noise, written once per run and read in place as the program reads a sound file.
const std::shared_ptr<TrackAudio>& hourTrack() {
    static const std::shared_ptr<TrackAudio> track = [] {
        const std::string path = filePath();
        SF_INFO info = {};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        std::vector<int16_t> chunk(2 * 65536);
        uint32_t state = 1;
        for (uint64_t written = 0; written < fileFrames;) {
            for (int16_t& s : chunk) {
                state = state * 1664525u + 1013904223u;
                s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
            }
            const uint64_t n = std::min<uint64_t>(65536, fileFrames - written);
            sf_writef_short(file, chunk.data(), static_cast<sf_count_t>(n));
            written += n;
        }
        sf_close(file);
        return std::make_shared<TrackAudio>(path);
    }();
    return track;
}

uint64_t rowsInFile() {
    return (fileFrames - windowSize) / step + 1;
}

uint64_t requestsInFile() {
    return (rowsInFile() + rowsPerRequest - 1) / rowsPerRequest;
}

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Stands in for the sonogram views of one file. Each view keeps at most its cap of requests in
// the pool; as in the program, an answer reaches the view's owner thread (here the feeding
// thread) before the next request goes out. Requests ask for blocks first, first + every, ...
class Views {
public:
    class View : public Processor::IProcessorClient {
    public:
        explicit View(Views& views) : views_(views) {}
        bool isTaskWanted(uint32_t) override { return true; }
        void taskDone(Processor::TaskAbstract* task) override {
            const uint64_t rows = static_cast<Processor::TaskFFT*>(task)->resultColumns;
            std::lock_guard<std::mutex> lock(views_.mutex_);
            views_.rows_ += rows;
            ++views_.answered_;
            --inFlight;
            views_.changed_.notify_one();
        }
        void taskProgress(int32_t, int32_t) override {}
        uint32_t inFlight = 0;

    private:
        Views& views_;
    };

    // Returns the rows analysed.
    uint64_t run(Processor::Processor& processor, size_t viewCount, uint32_t cap, uint64_t first,
                 uint64_t every) {
        std::vector<std::unique_ptr<View>> views;
        for (size_t i = 0; i < viewCount; ++i) {
            views.push_back(std::make_unique<View>(*this));
        }
        const uint64_t total = requestsInFile();
        uint64_t next = first;
        uint64_t pushed = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        rows_ = 0;
        answered_ = 0;
        for (;;) {
            bool refused = false;
            for (auto& view : views) {
                while (!refused && view->inFlight < cap && next < total) {
                    Processor::RequestFFT request;
                    request.client = view.get();
                    request.id = next;
                    request.kind = 1;
                    request.track = hourTrack();
                    request.windowSize = windowSize;
                    request.step = step;
                    request.firstColumn = next * rowsPerRequest;
                    request.columns =
                        std::min(rowsPerRequest, rowsInFile() - next * rowsPerRequest);
                    request.output = Processor::FFTOutput::Pixels;
                    if (!processor.pushTaskFFT(request)) {
                        refused = true;
                        break;
                    }
                    ++view->inFlight;
                    ++pushed;
                    next += every;
                }
            }
            if (next >= total && answered_ == pushed) {
                break;
            }
            changed_.wait(lock);
        }
        return rows_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t rows_ = 0;
    uint64_t answered_ = 0;
};

std::unique_ptr<Processor::Processor> poolFor(unsigned processors) {
    Processor::setLogicalProcessorCountSource([processors] { return processors; });
    auto processor = std::make_unique<Processor::Processor>(nullptr);
    Processor::setLogicalProcessorCountSource(nullptr);
    return processor;
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Seconds of processor time this process has used, and seconds its threads have spent ready to
// run but waiting for a core (the second figure of each thread's schedstat): on a shared machine
// the second says how much of a shortfall is other programs' doing rather than the pool's.
struct Clocks {
    double cpu = 0;
    double waiting = 0;
    static Clocks now() {
        Clocks clocks;
        timespec t = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        clocks.cpu = static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream stat(entry.path() / "schedstat");
            unsigned long long running = 0;
            unsigned long long waiting = 0;
            if (stat >> running >> waiting) {
                clocks.waiting += 1e-9 * static_cast<double>(waiting);
            }
        }
        return clocks;
    }
    Clocks operator-(const Clocks& other) const {
        return {cpu - other.cpu, waiting - other.waiting};
    }
    Clocks operator+(const Clocks& other) const {
        return {cpu + other.cpu, waiting + other.waiting};
    }
};

// Each iteration runs one worker over every (2 * cores)-th request, then the full pool over the
// whole file. Argument: views issuing requests to the full pool (0: enough to keep it busy).
void BM_PoolScaling(benchmark::State& state) {
    hourTrack();
    const auto single = poolFor(1); // two workers; one request in flight keeps one busy
    const auto full = poolFor(cores());
    const uint32_t workers = full->threadCount();
    const uint32_t cap = viewInFlight(workers);
    const auto viewCount =
        state.range(0) > 0 ? static_cast<size_t>(state.range(0)) : (workers + cap - 1) / cap + 1;
    const uint64_t every = 2 * cores();
    uint64_t rows1 = 0;
    uint64_t rowsN = 0;
    double time1 = 0;
    double timeN = 0;
    Clocks clocks1;
    Clocks clocksN;
    uint64_t slice = 0;
    for (auto _ : state) {
        Views views;
        auto start = std::chrono::steady_clock::now();
        Clocks before = Clocks::now();
        rows1 += views.run(*single, 1, 1, slice++ % every, every);
        time1 += seconds(start);
        clocks1 = clocks1 + (Clocks::now() - before);
        start = std::chrono::steady_clock::now();
        before = Clocks::now();
        rowsN += views.run(*full, viewCount, cap, 0, 1);
        const double elapsed = seconds(start);
        clocksN = clocksN + (Clocks::now() - before);
        timeN += elapsed;
        state.SetIterationTime(elapsed);
    }
    const double rate1 = rows1 / time1;
    const double rateN = rowsN / timeN;
    // Processor time per row, full pool against one worker: above 1 when each core works slower
    // in company (caches, memory bandwidth, clock).
    state.counters["cpu/row N:1"] = (clocksN.cpu / rowsN) / (clocks1.cpu / rows1);
    // Workers' share of the wall clock spent working, and spent waiting for a core.
    state.counters["busy"] = clocksN.cpu / timeN / workers;
    state.counters["starved"] = clocksN.waiting / timeN / workers;
    state.counters["rows/s 1"] = rate1;
    state.counters["rows/s N"] = rateN;
    state.counters["workers"] = workers;
    state.counters["views"] = static_cast<double>(viewCount);
    state.counters["in flight"] = cap;
    state.counters["scaling"] = rateN / rate1 / cores();
    state.counters["hour s"] = rowsInFile() / rateN;
}
BENCHMARK(BM_PoolScaling)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The pool's own cost per request: FFT requests whose client wants none of them, so a worker
// only pops the request, asks and answers. Several views keep the FFT queue near full.
class UnwantedViews : public Processor::IProcessorClient {
public:
    bool isTaskWanted(uint32_t) override { return false; }
    void taskDone(Processor::TaskAbstract*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answered_;
        changed_.notify_one();
    }
    void taskProgress(int32_t, int32_t) override {}

    void run(Processor::Processor& processor, uint64_t requests, uint64_t inFlight) {
        std::unique_lock<std::mutex> lock(mutex_);
        answered_ = 0;
        uint64_t pushed = 0;
        while (answered_ < requests) {
            while (pushed < requests && pushed - answered_ < inFlight) {
                Processor::RequestFFT request;
                request.client = this;
                request.id = pushed;
                request.kind = 1;
                request.track = track_;
                if (!processor.pushTaskFFT(request)) {
                    break;
                }
                ++pushed;
            }
            changed_.wait(lock);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t answered_ = 0;
    const std::shared_ptr<TrackAudio> track_ = [] {
        AudioParams params;
        params.bits = 16;
        params.isSigned = true;
        params.channels = 2;
        params.rate = 44100;
        return std::make_shared<TrackAudio>(params);
    }();
};

void BM_PoolOverhead(benchmark::State& state) {
    const auto full = poolFor(cores());
    UnwantedViews views;
    const uint64_t requests = 20000;
    for (auto _ : state) {
        views.run(*full, requests, 48);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * requests));
}
BENCHMARK(BM_PoolOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The most requests per second the track's mutex lets through when every core does nothing but
// the read an FFT request makes under it: the ceiling of the pool on one track however fast the
// transform becomes. "hour s" is the time an hour would take at that ceiling.
void BM_TrackReadCeiling(benchmark::State& state) {
    TrackAudio& track = *hourTrack();
    const uint64_t frames = (rowsPerRequest - 1) * step + windowSize;
    const uint64_t perThread = 2000;
    const unsigned threads = cores();
    for (auto _ : state) {
        std::vector<std::thread> readers;
        for (unsigned t = 0; t < threads; ++t) {
            readers.emplace_back([&, t] {
                std::vector<int16_t> samples(frames * 2);
                for (uint64_t i = 0; i < perThread; ++i) {
                    const uint64_t block = (i * threads + t) * 97 % (requestsInFile() - 1);
                    std::lock_guard<std::mutex> lock(*track.mutex);
                    track.readAt(samples.data(), frames,
                                 static_cast<int32_t>(block * rowsPerRequest * step));
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
    }
    const double requests = static_cast<double>(state.iterations() * perThread * threads);
    state.SetItemsProcessed(static_cast<int64_t>(requests));
    state.counters["hour s"] =
        benchmark::Counter(requests / static_cast<double>(requestsInFile()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrackReadCeiling)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where one request's time goes on one thread: the read under the track's mutex, and the rest
// as the sonogram's requests do it (conversion, window, transform, pixel rows). Counters are
// microseconds per request.
void BM_RequestParts(benchmark::State& state) {
    TrackAudio& track = *hourTrack();
    const uint64_t n = windowSize;
    const uint64_t frames = (rowsPerRequest - 1) * step + n;
    std::vector<int16_t> samples(frames * 2);
    std::vector<float> floats(frames * 2);
    std::vector<float> window;
    Processor::hannWindow(window, n);
    Processor::RealFFT plan(windowSize);
    std::vector<double> power0(n / 2);
    std::vector<double> power1(n / 2);
    std::vector<uint32_t> pixels(n / 2 * rowsPerRequest);
    double readTime = 0;
    double transformTime = 0;
    uint64_t request = 0;
    for (auto _ : state) {
        const uint64_t first = (request++ * 97) % (requestsInFile() - 1) * rowsPerRequest;
        auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(*track.mutex);
            track.readAt(samples.data(), frames, static_cast<int32_t>(first * step));
        }
        readTime += seconds(start);
        start = std::chrono::steady_clock::now();
        std::copy(samples.begin(), samples.end(), floats.begin());
        for (uint64_t c = 0; c < rowsPerRequest; ++c) {
            plan.powerSpectra(floats.data() + c * step * 2, 2, 2, window.data(), power0.data(),
                              power1.data());
            Processor::spectrumPixels(power0.data(), power1.data(), windowSize / 2, true,
                                      pixels.data() + c * (n / 2));
        }
        benchmark::DoNotOptimize(pixels.data());
        transformTime += seconds(start);
    }
    const double requests = static_cast<double>(state.iterations());
    state.counters["read us"] = 1e6 * readTime / requests;
    state.counters["transform us"] = 1e6 * transformTime / requests;
    state.counters["transform share"] = transformTime / (readTime + transformTime);
}
BENCHMARK(BM_RequestParts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(filePath());
    std::printf("logical processors %u\n", cores());
    return 0;
}
