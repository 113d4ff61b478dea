// Speed of the audio storage, each figure beside a baseline measured in the same run:
// - reading a 10-minute stereo WAV through TrackAudio::readAt against sf_readf_short;
// - insertAudio after 1000 edits into a one-hour track against a one-minute track;
// - opening a one-hour WAV as a track against reading all of its audio.
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int rate = 44100;
const sf_count_t piece = 4096;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sound files shared by the benchmarks, made once and removed at exit.
class Files {
public:
    Files() {
        dir_ =
            fs::temp_directory_path() / ("tembrix-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(dir_);
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A stereo 16-bit WAV of the given minutes, written in pieces.
    std::string wav(int minutes) {
        const fs::path path = dir_ / (std::to_string(minutes) + "min.wav");
        if (fs::exists(path)) {
            return path.string();
        }
        SF_INFO info = {};
        info.channels = 2;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
        std::vector<short> buffer(65536 * 2);
        const sf_count_t total = sf_count_t(minutes) * 60 * rate;
        for (sf_count_t done = 0; done < total;) {
            const sf_count_t n = std::min<sf_count_t>(65536, total - done);
            for (sf_count_t i = 0; i < n * 2; ++i) {
                buffer[i] = short((done * 2 + i) * 7919 % 65536 - 32768);
            }
            sf_writef_short(file, buffer.data(), n);
            done += n;
        }
        sf_close(file);
        return path.string();
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

Files& files() {
    static Files instance;
    return instance;
}

double readWithSndfile(const std::string& path, std::vector<short>& buffer) {
    const auto start = Clock::now();
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    while (sf_readf_short(file, buffer.data(), piece) > 0) {
        benchmark::DoNotOptimize(buffer.data());
    }
    sf_close(file);
    return secondsSince(start);
}

double readWithTrack(TrackAudio& track, std::vector<short>& buffer) {
    const auto start = Clock::now();
    std::lock_guard<std::mutex> lock(*track.mutex);
    for (int32_t at = 0; track.readAt(buffer.data(), piece, at) > 0; at += piece) {
        benchmark::DoNotOptimize(buffer.data());
    }
    return secondsSince(start);
}

// Throughput of TrackAudio::readAt relative to plain sf_readf_short (1.0: as fast).
void BM_ReadTenMinutes(benchmark::State& state) {
    const std::string path = files().wav(10);
    TrackAudio track(path);
    std::vector<short> buffer(piece * 2);
    readWithSndfile(path, buffer); // warm the page cache
    double plain = 0;
    double through = 0;
    for (auto _ : state) {
        plain += readWithSndfile(path, buffer);
        const double t = readWithTrack(track, buffer);
        through += t;
        state.SetIterationTime(t);
    }
    const double bytes = double(track.params.frames) * 4 * double(state.iterations());
    state.counters["track_MBps"] = bytes / through / 1e6;
    state.counters["sndfile_MBps"] = bytes / plain / 1e6;
    state.counters["ratio"] = plain / through;
}
BENCHMARK(BM_ReadTenMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A track over a file of the given minutes after 1000 inserts of 1000 frames at random places.
std::unique_ptr<TrackAudio> editedTrack(int minutes, std::unique_ptr<AudioBlock>& clip) {
    auto track = std::make_unique<TrackAudio>(files().wav(minutes));
    AudioParams params = track->params;
    clip = std::make_unique<AudioBlock>(params, true, 4194304);
    std::vector<short> samples(2000, 1234);
    clip->write(samples.data(), 1000);
    std::mt19937_64 random(42);
    for (int i = 0; i < 1000; ++i) {
        track->insertAudio(random() % track->params.frames, *clip, true);
    }
    return track;
}

// One insert of 1000 frames, undone again outside the timing so the chain stays the same.
void BM_InsertAfterThousandEdits(benchmark::State& state) {
    const int minutes = int(state.range(0));
    std::unique_ptr<AudioBlock> clip;
    auto track = editedTrack(minutes, clip);
    std::mt19937_64 random(7);
    for (auto _ : state) {
        const uint64_t position = random() % track->params.frames;
        track->insertAudio(position, *clip, true);
        state.PauseTiming();
        track->undo();
        state.ResumeTiming();
    }
    state.counters["chain_blocks"] = double(2 * 1000 + 1);
    state.counters["track_minutes"] = minutes;
}
BENCHMARK(BM_InsertAfterThousandEdits)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);

// Opening a one-hour file as a track, against reading all its audio with libsndfile.
void BM_OpenOneHour(benchmark::State& state) {
    const std::string path = files().wav(60);
    std::vector<short> buffer(piece * 2);
    const double whole = readWithSndfile(path, buffer);
    double open = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        TrackAudio track(path);
        benchmark::DoNotOptimize(track.params.frames);
        const double t = secondsSince(start);
        open += t;
        state.SetIterationTime(t);
    }
    state.counters["read_all_ms"] = whole * 1e3;
    state.counters["open_over_read_all"] = open / double(state.iterations()) / whole;
}
BENCHMARK(BM_OpenOneHour)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
