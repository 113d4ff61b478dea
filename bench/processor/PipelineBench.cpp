// Sonogram rows per second on one thread: our kernels (16-bit to float, window, transform,
// pixels) against the same work done with FFTW's real transform, the library logarithm and the
// plain pixel mapping, both measured in the same run.
#include "processor/FFT.h"
#include "processor/RealFFT.h"
#include "processor/SonogramPixels.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

const uint64_t step = 256;
const uint64_t rowsPerRun = 32; // one request's worth of rows

// Interleaved left and right samples: a shared tone, at half strength on the right, with separate
// noise on each side. The seed is fixed, so runs are comparable. Noise would have to exceed eight
// standard deviations to push a sample out of the 16-bit range.
std::vector<int16_t> stereoSignal(uint64_t frames) {
    std::vector<int16_t> samples(2 * frames);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 3000.0);
    for (uint64_t i = 0; i < frames; ++i) {
        const double tone = 8000.0 * std::sin(0.05 * static_cast<double>(i));
        samples[2 * i] = static_cast<int16_t>(std::lround(tone + noise(random)));
        samples[2 * i + 1] = static_cast<int16_t>(std::lround(0.5 * tone + noise(random)));
    }
    return samples;
}

using Clock = std::chrono::steady_clock;

void BM_Pipeline(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    // Rows overlap, so 32 rows need 31 steps plus one full window: 31 * 256 + 512 = 8448 frames
    // for n = 512.
    const uint64_t runFrames = (rowsPerRun - 1) * step + n;
    const uint64_t runs = 16;
    const std::vector<int16_t> signal = stereoSignal(runs * rowsPerRun * step + n);
    std::vector<float> weights;
    Processor::hannWindow(weights, n);

    Processor::RealFFT plan(n);
    std::vector<float> frames(2 * runFrames);
    std::vector<uint32_t> pixels(n / 2 * rowsPerRun);

    double* in = fftw_alloc_real(n);
    // A real transform of n values yields n / 2 + 1 bins; the last is allocated for FFTW but left
    // out of the pixels.
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    // Planning with FFTW_MEASURE overwrites both buffers, so it comes before any input is written,
    // and outside the timed parts.
    fftw_plan reference = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
    std::vector<double> q0(n / 2), q1(n / 2);

    double ours = 0.0;
    double theirs = 0.0;
    uint64_t rows = 0;
    uint64_t run = 0;
    for (auto _ : state) {
        // Cycles through 16 starting points, 8192 frames apart; the extra n frames at the end of
        // the signal keep the last run inside it.
        const int16_t* source = signal.data() + 2 * (run % runs) * rowsPerRun * step;
        ++run;

        const auto start = Clock::now();
        for (uint64_t i = 0; i < 2 * runFrames; ++i) {
            frames[i] = static_cast<float>(source[i]);
        }
        for (uint64_t r = 0; r < rowsPerRun; ++r) {
            plan.pixelRow(frames.data() + 2 * r * step, 2, 2, weights.data(),
                          pixels.data() + r * (n / 2), true);
        }
        benchmark::DoNotOptimize(pixels.data());
        const auto middle = Clock::now();

        for (uint64_t r = 0; r < rowsPerRun; ++r) {
            const int16_t* first = source + 2 * r * step;
            for (int channel = 0; channel < 2; ++channel) {
                for (uint32_t i = 0; i < n; ++i) {
                    // Multiplies in float before widening, so the reference gets windowed input of
                    // single precision.
                    in[i] = static_cast<double>(static_cast<float>(first[2 * i + channel]) *
                                                weights[i]);
                }
                fftw_execute(reference);
                // Both channels share the in and out buffers, so the powers are saved before the
                // second transform overwrites them.
                std::vector<double>& power = channel == 0 ? q0 : q1;
                for (uint32_t j = 0; j < n / 2; ++j) {
                    power[j] = out[j][0] * out[j][0] + out[j][1] * out[j][1];
                }
            }
            // Reuses the buffer of the first half, whose rows are no longer needed.
            uint32_t* line = pixels.data() + r * (n / 2);
            for (uint32_t j = 0; j < n / 2; ++j) {
                line[j] = Processor::spectrumPixelReference(q0[j], q1[j], true);
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        const auto end = Clock::now();

        ours += std::chrono::duration<double>(middle - start).count();
        theirs += std::chrono::duration<double>(end - middle).count();
        rows += rowsPerRun;
    }
    fftw_destroy_plan(reference);
    fftw_free(in);
    fftw_free(out);

    const double oursRate = static_cast<double>(rows) / ours;
    const double theirRate = static_cast<double>(rows) / theirs;
    state.counters["rows_per_s"] = oursRate;
    state.counters["fftw_rows_per_s"] = theirRate;
    // The row counts cancel, leaving theirs / ours: 1 s against 2 s gives 2, so above 1 our
    // kernels are faster.
    state.counters["ratio"] = oursRate / theirRate;
}
// The library's own time per iteration covers both halves; the separate speeds are in the
// counters.
BENCHMARK(BM_Pipeline)->Arg(512)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);

} // namespace
