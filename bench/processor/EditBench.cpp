// A band edit's render: "Remove band" (4-6 kHz) over 60 s of stereo 44100 Hz sound, stored as
// 16-bit, by one filter on one thread in 131072-frame chunks as the single-thread edit renders,
// and in pieces on the processor's full pool, whole and in batches as the edit reads long spans,
// alternating in the same run so that the load of the machine weighs on all alike. All start
// from the input already read.
#include "core/AudioParams.h"
#include "core/SampleFormat.h"
#include "processor/BandFilter.h"
#include "processor/BandSelection.h"
#include "processor/PieceRenderer.h"
#include "processor/Processor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t rate = 44100;
constexpr uint32_t channels = 2;
constexpr uint64_t spanFrames = 60ull * rate;
// The single-thread edit's chunk.
constexpr uint64_t chunkFrames = 131072;

AudioParams format() {
    AudioParams params;
    params.bits = 16;
    params.isSigned = true;
    params.channels = channels;
    params.rate = rate;
    return params;
}

Processor::BandSelection band(uint32_t window) {
    Processor::BandSelection selection;
    selection.mode = Processor::BandMode::Remove;
    selection.low = 4000.0 / rate;
    selection.high = 6000.0 / rate;
    selection.start = window;
    selection.length = spanFrames;
    return selection;
}

// Tones at 1 and 5 kHz in white noise over the span and a window on either side.
const std::vector<float>& input(uint32_t window) {
    static const std::vector<float> samples = [window] {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        std::vector<float> out((spanFrames + 2 * window) * channels);
        for (size_t i = 0; i < out.size() / channels; ++i) {
            const double t = double(i) / rate;
            const float value =
                float(0.3 * std::sin(2 * M_PI * 1000 * t) + 0.3 * std::sin(2 * M_PI * 5000 * t));
            for (uint32_t c = 0; c < channels; ++c) {
                out[i * channels + c] = value + noise(random);
            }
        }
        return out;
    }();
    return samples;
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::vector<uint8_t> renderSingle(const Processor::BandFilter& prototype,
                                  const std::vector<float>& samples) {
    Processor::BandFilter filter(prototype);
    const uint64_t start = filter.band().start;
    const auto read = Processor::PieceRenderer::bufferReader(samples.data(), 0,
                                                             samples.size() / channels, channels);
    const AudioParams params = format();
    std::vector<uint8_t> out(spanFrames * params.frameSize());
    std::vector<float> values;
    for (uint64_t done = 0; done < spanFrames;) {
        const uint64_t chunk = std::min(spanFrames - done, chunkFrames);
        values.resize(chunk * channels);
        filter.render(read, start + done, chunk, values.data());
        SampleFormat::fromFloat(values.data(), 1.0f, values.size(), params,
                                out.data() + done * params.frameSize());
        done += chunk;
    }
    return out;
}

std::vector<uint8_t> renderPooled(Processor::Processor& processor,
                                  const std::shared_ptr<Processor::BandFilter>& prototype,
                                  const std::vector<float>& samples) {
    const uint32_t window = prototype->windowSize();
    Processor::PieceRenderer renderer(
        processor, format(), window, spanFrames,
        Processor::PieceRenderer::pieceFramesFor(prototype->stretchFrames(), rate), window, samples,
        0, Processor::PieceRenderer::copiesOf(prototype));
    renderer.run();
    return renderer.output();
}

// The pooled render a batch of batchFrames at a time, as the edit reads long spans.
std::vector<uint8_t> renderBatched(Processor::Processor& processor,
                                   const std::shared_ptr<Processor::BandFilter>& prototype,
                                   const std::vector<float>& samples, uint64_t batchFrames) {
    const uint32_t window = prototype->windowSize();
    const uint64_t piece =
        Processor::PieceRenderer::pieceFramesFor(prototype->stretchFrames(), rate);
    const uint64_t batch = std::max<uint64_t>(batchFrames / piece, 1) * piece;
    std::vector<uint8_t> out;
    for (uint64_t done = 0; done < spanFrames; done += batch) {
        const uint64_t count = std::min(batch, spanFrames - done);
        // The batch's input: its frames and a window on either side, from the span's window on.
        std::vector<float> input(samples.begin() + done * channels,
                                 samples.begin() + (done + count + 2 * window) * channels);
        Processor::PieceRenderer renderer(processor, format(), window + done, count, piece, window,
                                          std::move(input), static_cast<int64_t>(done),
                                          Processor::PieceRenderer::copiesOf(prototype));
        renderer.run();
        out.insert(out.end(), renderer.output().begin(), renderer.output().end());
    }
    return out;
}

void BM_RemoveBandSixtySeconds(benchmark::State& state) {
    const uint32_t window = Processor::BandFilter::windowSizeFor(rate);
    const auto prototype = std::make_shared<Processor::BandFilter>(band(window), rate, channels);
    const std::vector<float>& samples = input(window);
    Processor::setLogicalProcessorCountSource(nullptr);
    Processor::Processor processor(nullptr);
    double single = 0;
    double pooled = 0;
    double batched = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const std::vector<uint8_t> one = renderSingle(*prototype, samples);
        single += seconds(start);
        start = std::chrono::steady_clock::now();
        const std::vector<uint8_t> many = renderPooled(processor, prototype, samples);
        const double elapsed = seconds(start);
        pooled += elapsed;
        state.SetIterationTime(elapsed);
        start = std::chrono::steady_clock::now();
        const std::vector<uint8_t> inBatches =
            renderBatched(processor, prototype, samples, uint64_t(state.range(0)));
        batched += seconds(start);
        if (one != many || one != inBatches) {
            std::fprintf(stderr, "the pooled render differs from the single one\n");
            std::exit(1);
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["single s"] = single / iterations;
    state.counters["pool s"] = pooled / iterations;
    state.counters["speed-up"] = single / pooled;
    state.counters["batched s"] = batched / iterations;
    state.counters["workers"] = processor.threadCount();
    state.counters["cores"] = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t piece =
        Processor::PieceRenderer::pieceFramesFor(prototype->stretchFrames(), rate);
    state.counters["pieces"] = static_cast<double>((spanFrames + piece - 1) / piece);
}
// Argument: frames per batch of the batched render (the edit's own is 1 << 20).
BENCHMARK(BM_RemoveBandSixtySeconds)
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
