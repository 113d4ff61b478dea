// Speed of the audio storage, each figure beside a baseline measured in the same run:
// - reading a 10-minute stereo WAV (16-bit, 24-bit and float) through TrackAudio::readAt against
//   libsndfile's own reads of that file (sf_readf_short, sf_readf_int, sf_readf_float);
// - the cost of one read request of the kind spectral analysis makes (overlapping windows);
// - reads at random places of a track after 1000 pastes against the same reads of the plain file;
// - insertAudio after 1000 edits into a one-hour track against a one-minute track;
// - opening a one-hour WAV as a track against reading all of its audio.
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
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
    // A stereo WAV of the given minutes and sample encoding (16 or 24 bits, or 32 for float),
    // written in pieces.
    std::string wav(int minutes, int bits = 16) {
        const fs::path path =
            dir_ / (std::to_string(minutes) + "min" + std::to_string(bits) + ".wav");
        if (fs::exists(path)) {
            return path.string();
        }
        SF_INFO info = {};
        info.channels = 2;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | (bits == 16   ? SF_FORMAT_PCM_16
                                       : bits == 24 ? SF_FORMAT_PCM_24
                                                    : SF_FORMAT_FLOAT);
        SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
        std::vector<int> buffer(65536 * 2);
        const sf_count_t total = sf_count_t(minutes) * 60 * rate;
        for (sf_count_t done = 0; done < total;) {
            const sf_count_t n = std::min<sf_count_t>(65536, total - done);
            for (sf_count_t i = 0; i < n * 2; ++i) {
                buffer[i] = int(((done * 2 + i) * 7919 % 65536 - 32768) * 65536);
            }
            sf_writef_int(file, buffer.data(), n);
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

// libsndfile's own read of the whole file in pieces, into samples of the width it delivers;
// the file is open already, as the track's is.
double readWithSndfile(SNDFILE* file, int bits, std::vector<uint8_t>& buffer) {
    const auto start = Clock::now();
    sf_seek(file, 0, SEEK_SET);
    sf_count_t got = 0;
    do {
        if (bits == 16) {
            got = sf_readf_short(file, reinterpret_cast<short*>(buffer.data()), piece);
        } else if (bits == 24) {
            got = sf_readf_int(file, reinterpret_cast<int*>(buffer.data()), piece);
        } else {
            got = sf_readf_float(file, reinterpret_cast<float*>(buffer.data()), piece);
        }
        benchmark::DoNotOptimize(buffer.data());
    } while (got > 0);
    return secondsSince(start);
}

double readWithTrack(TrackAudio& track, std::vector<uint8_t>& buffer) {
    const auto start = Clock::now();
    std::lock_guard<std::mutex> lock(*track.mutex);
    for (int32_t at = 0; track.readAt(buffer.data(), piece, at) > 0; at += piece) {
        benchmark::DoNotOptimize(buffer.data());
    }
    return secondsSince(start);
}

// Throughput of TrackAudio::readAt relative to libsndfile's plain read of the same file in the
// same pieces (1.0: as fast). The argument is the sample encoding: 16, 24, or 32 for float.
void BM_ReadTenMinutes(benchmark::State& state) {
    const int bits = int(state.range(0));
    const std::string path = files().wav(10, bits);
    TrackAudio track(path);
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Wide enough for the ints libsndfile delivers 24-bit samples in.
    std::vector<uint8_t> buffer(piece * 2 * 4);
    readWithSndfile(file, bits, buffer); // warm the page cache
    double plain = 0;
    double through = 0;
    for (auto _ : state) {
        plain += readWithSndfile(file, bits, buffer);
        const double t = readWithTrack(track, buffer);
        through += t;
        state.SetIterationTime(t);
    }
    sf_close(file);
    const double bytes =
        double(track.params.frames) * track.params.frameSize() * double(state.iterations());
    state.counters["track_MBps"] = bytes / through / 1e6;
    state.counters["sndfile_MBps"] = bytes / plain / 1e6;
    state.counters["ratio"] = plain / through;
}
BENCHMARK(BM_ReadTenMinutes)
    ->ArgName("bits")
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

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

// One read request as spectral analysis makes them: a 4096-frame window read under the track's
// lock, each window a quarter of its length after the one before, so every read goes back into
// what the last one read. Reported per request, on the plain file (argument 0) and after 1000
// pastes (argument 1000: a chain of 2001 blocks).
void BM_OverlappingWindowRead(benchmark::State& state) {
    std::unique_ptr<AudioBlock> clip;
    std::unique_ptr<TrackAudio> edited =
        state.range(0) > 0 ? editedTrack(10, clip) : std::make_unique<TrackAudio>(files().wav(10));
    TrackAudio& track = *edited;
    const int32_t window = int32_t(piece);
    const int32_t hop = window / 4;
    const int32_t last = int32_t(track.params.frames) - window;
    std::vector<uint8_t> buffer(size_t(window) * track.params.frameSize());
    int32_t at = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(*track.mutex);
        benchmark::DoNotOptimize(track.readAt(buffer.data(), uint64_t(window), at));
        at = at + hop > last ? 0 : at + hop;
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OverlappingWindowRead)
    ->ArgName("edits")
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

// 4096-frame reads at random places of a 10-minute track after 1000 pastes (a chain of 2001
// blocks) against the same reads of the unedited track, taking turns in the same run. The ratio is
// the edited track's reads per second over the plain track's (1.0: the chain costs nothing).
void BM_ReadAfterThousandPastes(benchmark::State& state) {
    std::unique_ptr<AudioBlock> clip;
    std::unique_ptr<TrackAudio> edited = editedTrack(10, clip);
    TrackAudio plain(files().wav(10));
    std::vector<uint8_t> buffer(size_t(piece) * plain.params.frameSize());
    const uint64_t span = std::min(plain.params.frames, edited->params.frames) - uint64_t(piece);
    std::mt19937_64 random(3);
    std::vector<int32_t> places(256);
    const auto readAll = [&](TrackAudio& track) {
        const auto start = Clock::now();
        std::lock_guard<std::mutex> lock(*track.mutex);
        for (int32_t at : places) {
            benchmark::DoNotOptimize(track.readAt(buffer.data(), uint64_t(piece), at));
        }
        return secondsSince(start);
    };
    double plainSeconds = 0;
    double editedSeconds = 0;
    for (auto _ : state) {
        for (int32_t& at : places) {
            at = int32_t(random() % span);
        }
        plainSeconds += readAll(plain);
        const double t = readAll(*edited);
        editedSeconds += t;
        state.SetIterationTime(t);
    }
    const double reads = double(places.size()) * double(state.iterations());
    state.counters["edited_reads_per_s"] = reads / editedSeconds;
    state.counters["plain_reads_per_s"] = reads / plainSeconds;
    state.counters["ratio"] = plainSeconds / editedSeconds;
}
BENCHMARK(BM_ReadAfterThousandPastes)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    std::vector<uint8_t> buffer(piece * 2 * 2);
    const auto start = Clock::now();
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    readWithSndfile(file, 16, buffer);
    sf_close(file);
    const double whole = secondsSince(start);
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
