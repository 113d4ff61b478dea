// Figures of the processor's tasks, each with the baseline it is compared with measured in the
// same run; the ratios are printed after the table.
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/FFT.h"
#include "processor/IProcessorClient.h"
#include "processor/Processor.h"
#include "processor/SonogramPixels.h"
#include "processor/TaskData.h"
#include "processor/TaskFFT.h"
#include "processor/TaskWaveForm.h"
#include "project/TracksGroup.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sndfile.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

const uint32_t windowSize = 2048;
const uint64_t step = 256;
const uint64_t spectraPerRequest = 32;
const uint64_t trackFrames = 44100 * 30;

// Replaces the track's content by one block of random frames that stays in memory whatever its
// size (a track block would otherwise spill to a file).
void fillInMemory(TrackAudio& track, uint64_t frames, unsigned seed) {
    std::vector<int16_t> samples(frames * track.params.channels);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-20000, 20000);
    for (int16_t& s : samples) {
        s = static_cast<int16_t>(value(random));
    }
    // Other formats hold the same values at their own scale.
    std::vector<uint8_t> stored;
    const void* data = samples.data();
    if (!track.params.isPcm16()) {
        std::vector<float> unit(samples.size());
        AudioParams pcm16 = track.params;
        pcm16.bits = 16;
        pcm16.isFloat = false;
        pcm16.isSigned = true;
        SampleFormat::toFloat(samples.data(), pcm16, samples.size(), 1.0f, unit.data());
        stored.resize(frames * track.params.frameSize());
        SampleFormat::fromFloat(unit.data(), 1.0f, unit.size(), track.params, stored.data());
        data = stored.data();
    }
    AudioBlock* block = track.newBlock(nullptr);
    block->memoryLimit = std::numeric_limits<uint64_t>::max();
    block->write(data, frames);
    track.first = block;
    track.recountFrames();
}

std::shared_ptr<TrackAudio> memoryTrack(uint32_t channels, uint64_t frames, unsigned seed) {
    AudioParams params;
    params.bits = 16;
    params.isSigned = true;
    params.channels = channels;
    params.rate = 44100;
    auto track = std::make_shared<TrackAudio>(params);
    fillInMemory(*track, frames, seed);
    return track;
}

// A short sound file of one silent frame, opened as a track and then filled in memory.
std::shared_ptr<TrackAudio> openFilled(TracksGroup& group, int format, int rate, unsigned seed) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "tembrix-bench-mix.wav").string();
    SF_INFO info = {};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    const int16_t frame[2] = {0, 0};
    sf_writef_short(file, frame, 1);
    sf_close(file);
    auto track = group.openTrackAudio(path);
    fillInMemory(*track, 44100 * 10, seed);
    std::filesystem::remove(path);
    return track;
}

// A project of four stereo tracks held in memory. Its parameters come from a first track opened
// from a short sound file, as in the program. The tracks are 16-bit, 32-bit float, or float with
// the last one at 48000 Hz (resampled).
enum class MixKind { Pcm16, Float, FloatOneResampled };

std::shared_ptr<TracksGroup> mixProject(MixKind kind = MixKind::Pcm16) {
    auto group = std::make_shared<TracksGroup>();
    const int format = kind == MixKind::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT;
    openFilled(*group, format, 44100, 10);
    for (unsigned i = 1; i < 3; ++i) {
        fillInMemory(*group->newTrackAudio(), 44100 * 10, 10 + i);
    }
    if (kind == MixKind::FloatOneResampled) {
        openFilled(*group, format, 48000, 13);
    } else {
        fillInMemory(*group->newTrackAudio(), 44100 * 10, 13);
    }
    return group;
}

// The same random frames as a stereo track in another width (24-bit integer or 32-bit float).
std::shared_ptr<TrackAudio> memoryTrackIn(uint32_t bits, bool isFloat, uint64_t frames,
                                          unsigned seed) {
    const std::shared_ptr<TrackAudio> source = memoryTrack(2, frames, seed);
    std::vector<int16_t> samples(frames * 2);
    {
        std::lock_guard<std::mutex> lock(*source->mutex);
        source->readAt(samples.data(), frames, 0);
    }
    AudioParams params = source->params;
    params.bits = bits;
    params.isFloat = isFloat;
    params.frames = 0;
    std::vector<uint8_t> converted(frames * params.frameSize());
    SampleFormat::convert(samples.data(), source->params, samples.size(), params, converted.data());
    auto track = TrackAudio::inFormat(params);
    AudioBlock* block = track->newBlock(nullptr);
    block->memoryLimit = std::numeric_limits<uint64_t>::max();
    block->write(converted.data(), frames);
    track->first = block;
    track->recountFrames();
    return track;
}

const std::shared_ptr<TrackAudio>& stereoTrack() {
    static const std::shared_ptr<TrackAudio> track = memoryTrack(2, trackFrames, 1);
    return track;
}

uint64_t columnsInTrack() {
    return (trackFrames - windowSize) / step + 1 - spectraPerRequest;
}

class NullClient : public Processor::IProcessorClient {
public:
    bool isTaskWanted(uint32_t) override { return true; }
    void taskDone(Processor::TaskAbstract*) override {}
    void taskProgress(int32_t, int32_t) override {}
};

// Counts finished spectra and lets the benchmark wait for a number of requests.
class CountingClient : public Processor::IProcessorClient {
public:
    bool isTaskWanted(uint32_t) override { return true; }
    void taskDone(Processor::TaskAbstract* task) override {
        std::lock_guard<std::mutex> lock(mutex_);
        spectra_ += static_cast<Processor::TaskFFT*>(task)->resultColumns;
        ++done_;
        changed_.notify_all();
    }
    void taskProgress(int32_t, int32_t) override {}
    void waitDone(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_ >= count; });
    }
    uint64_t spectra() {
        std::lock_guard<std::mutex> lock(mutex_);
        return spectra_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t done_ = 0;
    uint64_t spectra_ = 0;
};

// A request as the sonogram view makes it: finished pixel rows.
Processor::RequestFFT fftRequest(Processor::IProcessorClient* client, uint64_t index) {
    Processor::RequestFFT request;
    request.client = client;
    request.id = index;
    request.kind = 1;
    request.track = stereoTrack();
    request.windowSize = windowSize;
    request.step = step;
    request.firstColumn = (index * spectraPerRequest) % columnsInTrack();
    request.columns = spectraPerRequest;
    request.output = Processor::FFTOutput::Pixels;
    return request;
}

// One worker's TaskFFT as the sonogram asks for it: read, convert, window, transform, and the
// pixel rows of both channels.
void BM_TaskFFT(benchmark::State& state) {
    NullClient client;
    Processor::TaskFFT task;
    uint64_t index = 0;
    uint64_t spectra = 0;
    for (auto _ : state) {
        task.copyFrom(fftRequest(&client, index++));
        task.run();
        spectra += task.resultColumns;
    }
    state.SetItemsProcessed(static_cast<int64_t>(spectra));
}
BENCHMARK(BM_TaskFFT)->Unit(benchmark::kMillisecond);

// The complex output other callers get: the plain radix-2 transform of both channels.
void BM_TaskFFTSpectra(benchmark::State& state) {
    NullClient client;
    Processor::TaskFFT task;
    uint64_t index = 0;
    uint64_t spectra = 0;
    for (auto _ : state) {
        Processor::RequestFFT request = fftRequest(&client, index++);
        request.output = Processor::FFTOutput::Spectra;
        task.copyFrom(request);
        task.run();
        spectra += task.resultColumns;
    }
    state.SetItemsProcessed(static_cast<int64_t>(spectra));
}
BENCHMARK(BM_TaskFFTSpectra)->Unit(benchmark::kMillisecond);

// The same requests on the same frames held as 24-bit integers (argument 24) or 32-bit floats
// (argument 32), converted to 16-bit scale on the fly.
void BM_TaskFFTWidth(benchmark::State& state) {
    const bool isFloat = state.range(0) == 32;
    static const std::shared_ptr<TrackAudio> packed = memoryTrackIn(24, false, trackFrames, 1);
    static const std::shared_ptr<TrackAudio> floats = memoryTrackIn(32, true, trackFrames, 1);
    NullClient client;
    Processor::TaskFFT task;
    uint64_t index = 0;
    uint64_t spectra = 0;
    for (auto _ : state) {
        Processor::RequestFFT request = fftRequest(&client, index++);
        request.track = isFloat ? floats : packed;
        task.copyFrom(request);
        task.run();
        spectra += task.resultColumns;
    }
    state.SetItemsProcessed(static_cast<int64_t>(spectra));
}
BENCHMARK(BM_TaskFFTWidth)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

// The same work with FFTW's real-to-complex double transform, a precomputed window, the library
// logarithm and the plain pixel mapping: read, window, transform and pixel rows of both channels.
void BM_FFTWReference(benchmark::State& state) {
    const uint64_t frames = (spectraPerRequest - 1) * step + windowSize;
    std::vector<int16_t> samples(frames * 2);
    double* in = fftw_alloc_real(windowSize);
    fftw_complex* out = fftw_alloc_complex(windowSize / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(windowSize, in, out, FFTW_MEASURE);
    std::vector<double> window(windowSize);
    for (uint32_t i = 0; i < windowSize; ++i) {
        window[i] = 0.5 * (1.0 - std::cos(2.0 * M_PI * i / (windowSize - 1)));
    }
    std::vector<double> power0(windowSize / 2);
    std::vector<double> power1(windowSize / 2);
    std::vector<uint32_t> pixels(windowSize / 2 * spectraPerRequest);
    TrackAudio& track = *stereoTrack();
    uint64_t index = 0;
    uint64_t count = 0;
    for (auto _ : state) {
        const uint64_t first = (index++ * spectraPerRequest) % columnsInTrack();
        {
            std::lock_guard<std::mutex> lock(*track.mutex);
            track.readAt(samples.data(), frames, static_cast<int32_t>(first * step));
        }
        for (uint64_t c = 0; c < spectraPerRequest; ++c) {
            const int16_t* frame = samples.data() + c * step * 2;
            for (int k = 0; k < 2; ++k) {
                for (uint32_t i = 0; i < windowSize; ++i) {
                    in[i] = frame[2 * i + k] * window[i];
                }
                fftw_execute(plan);
                std::vector<double>& power = k == 0 ? power0 : power1;
                for (uint32_t j = 0; j < windowSize / 2; ++j) {
                    power[j] = out[j][0] * out[j][0] + out[j][1] * out[j][1];
                }
            }
            uint32_t* row = pixels.data() + c * (windowSize / 2);
            for (uint32_t j = 0; j < windowSize / 2; ++j) {
                row[j] = Processor::spectrumPixelReference(power0[j], power1[j], true);
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        count += spectraPerRequest;
    }
    state.SetItemsProcessed(static_cast<int64_t>(count));
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FFTWReference)->Unit(benchmark::kMillisecond);

// The whole pool kept busy with FFT requests, timed by the wall clock.
void BM_PoolFFT(benchmark::State& state) {
    Processor::Processor processor(nullptr);
    const uint64_t requests = 8 * processor.threadCount();
    uint64_t spectra = 0;
    for (auto _ : state) {
        CountingClient client;
        for (uint64_t i = 0; i < requests; ++i) {
            while (!processor.pushTaskFFT(fftRequest(&client, i))) {
                std::this_thread::yield();
            }
        }
        client.waitDone(requests);
        spectra += client.spectra();
    }
    state.SetItemsProcessed(static_cast<int64_t>(spectra));
    state.counters["workers"] = processor.threadCount();
}
BENCHMARK(BM_PoolFFT)->Unit(benchmark::kMillisecond)->UseRealTime();

const uint64_t mixFrames = 32768;

// TaskData mixing four stereo tracks into 32768-frame buffers: 16-bit tracks as 16-bit (the
// plain sum), float tracks in float, and float with one track resampled from 48000 Hz.
void mixBench(benchmark::State& state, MixKind kind) {
    auto group = mixProject(kind);
    NullClient client;
    Processor::TaskData task;
    std::vector<float> output(mixFrames * 2);
    uint64_t frames = 0;
    uint64_t index = 0;
    for (auto _ : state) {
        Processor::RequestData request;
        request.client = &client;
        request.output = output.data();
        request.group = group;
        // Consecutive stretches, as a playback asks for them, so a resampler runs on.
        request.position = (index++ * mixFrames) % (44100 * 9 - mixFrames);
        request.frames = mixFrames;
        task.copyFrom(request);
        task.run();
        frames += task.framesOut;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

void BM_TaskDataMix4(benchmark::State& state) {
    mixBench(state, MixKind::Pcm16);
}
BENCHMARK(BM_TaskDataMix4);

void BM_TaskDataMix4Float(benchmark::State& state) {
    mixBench(state, MixKind::Float);
}
BENCHMARK(BM_TaskDataMix4Float);

void BM_TaskDataMix4FloatOneResampled(benchmark::State& state) {
    mixBench(state, MixKind::FloatOneResampled);
}
BENCHMARK(BM_TaskDataMix4FloatOneResampled);

// Baseline: memcpy of the same bytes, the same stretch of four 10-second stereo buffers.
void BM_MemcpyMix4(benchmark::State& state) {
    const uint64_t sourceFrames = 44100 * 10;
    std::vector<std::vector<uint8_t>> sources(4, std::vector<uint8_t>(sourceFrames * 4, 1));
    std::vector<uint8_t> output(mixFrames * 4);
    uint64_t index = 0;
    for (auto _ : state) {
        const uint64_t position = (index++ * mixFrames) % (sourceFrames - mixFrames);
        for (const auto& source : sources) {
            std::memcpy(output.data(), source.data() + position * 4, mixFrames * 4);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mixFrames));
}
BENCHMARK(BM_MemcpyMix4);

// TaskWaveForm over a stereo track, 1024 rows of 256 frames per request.
void BM_TaskWaveForm(benchmark::State& state) {
    NullClient client;
    Processor::TaskWaveForm task;
    uint64_t rows = 0;
    uint64_t index = 0;
    const uint64_t rowsInTrack = trackFrames / 256 - 1024;
    for (auto _ : state) {
        Processor::RequestWaveForm request;
        request.client = &client;
        request.track = stereoTrack();
        request.channel = -1;
        request.framesPerColumn = 256;
        request.firstColumn = (index++ * 1024) % rowsInTrack;
        request.columns = 1024;
        task.copyFrom(request);
        task.run();
        rows += task.columnsDone;
    }
    state.SetItemsProcessed(static_cast<int64_t>(rows));
}
BENCHMARK(BM_TaskWaveForm)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's rate for the ratios printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) {
                rates[run.benchmark_name()] = rate->second.value;
            }
            const auto workers = run.counters.find("workers");
            if (workers != run.counters.end()) {
                poolWorkers = workers->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
    double poolWorkers = 0;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* baseline, const char* label) {
        const auto a = reporter.rates.find(name);
        const auto b = reporter.rates.find(baseline);
        if (a != reporter.rates.end() && b != reporter.rates.end() && b->second > 0) {
            std::printf("%-52s %8.3f\n", label, a->second / b->second);
        }
    };
    std::printf("\nRatios (same run)\n");
    ratio("BM_TaskFFT", "BM_FFTWReference", "TaskFFT pixel rows/s : FFTW r2c + log rows/s");
    ratio("BM_TaskFFTSpectra", "BM_TaskFFT", "TaskFFT complex spectra/s : pixel rows/s");
    ratio("BM_TaskFFTWidth/24", "BM_TaskFFT", "TaskFFT 24-bit rows/s : 16-bit rows/s");
    ratio("BM_TaskFFTWidth/32", "BM_TaskFFT", "TaskFFT float rows/s : 16-bit rows/s");
    ratio("BM_PoolFFT/real_time", "BM_TaskFFT", "pool rows/s : one worker rows/s");
    if (reporter.poolWorkers > 0) {
        std::printf("%-52s %8u\n", "logical processors", std::thread::hardware_concurrency());
    }
    ratio("BM_TaskDataMix4", "BM_MemcpyMix4", "TaskData frames/s : memcpy frames/s");
    ratio("BM_TaskDataMix4Float", "BM_TaskDataMix4", "float mix frames/s : 16-bit mix frames/s");
    ratio("BM_TaskDataMix4FloatOneResampled", "BM_TaskDataMix4",
          "float, one resampled : 16-bit mix frames/s");
    const auto rows = reporter.rates.find("BM_TaskWaveForm");
    if (rows != reporter.rates.end()) {
        std::printf("%-52s %8.3g\n", "waveform rows/s at step 256", rows->second);
    }
    benchmark::Shutdown();
    return 0;
}
