// The marks view asks for the marks of its visible rows on every repaint. queryMarks jumps from
// row to row with map look-ups; the baseline walks every mark of the track, which is what a view
// would do without it. Both find the marks of the same rows.
#include "project/TrackMarks.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t markCount = 100000;
constexpr uint32_t markSpacing = 1000;
constexpr uint32_t rows = 800;
constexpr uint32_t step = 512;

const TrackMarks& track() {
    static const std::unique_ptr<TrackMarks> marks = [] {
        auto t = std::make_unique<TrackMarks>();
        for (uint32_t i = 0; i < markCount; ++i) {
            t->addMark(i * markSpacing, 100, "mark", false);
        }
        return t;
    }();
    return *marks;
}

uint32_t walkAll(const TrackMarks& t, uint32_t first, Mark* out) {
    uint32_t count = 0;
    const uint64_t end = uint64_t(first) + uint64_t(step) * rows;
    uint64_t lastRow = UINT64_MAX;
    const Mark* before = nullptr;
    for (const auto& entry : t.marks()) {
        const uint32_t pos = entry.first;
        if (pos < first) {
            before = &entry.second;
            continue;
        }
        if (pos >= end) {
            continue; // keep walking, as a plain scan does
        }
        if (count == 0 && before != nullptr) {
            out[count++] = *before;
        }
        const uint64_t row = (pos - first) / step;
        if (row != lastRow) {
            out[count++] = entry.second;
            lastRow = row;
        }
    }
    return count;
}

void BM_queryMarks(benchmark::State& state) {
    const TrackMarks& t = track();
    std::vector<Mark> out(rows + 1);
    uint32_t first = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.queryMarks(first, step, out.data(), rows));
        first = (first + 7919 * markSpacing) % (markCount * markSpacing);
    }
}

void BM_baselineWalkAllMarks(benchmark::State& state) {
    const TrackMarks& t = track();
    std::vector<Mark> out(rows + 2);
    uint32_t first = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(walkAll(t, first, out.data()));
        first = (first + 7919 * markSpacing) % (markCount * markSpacing);
    }
}

} // namespace

BENCHMARK(BM_baselineWalkAllMarks);
BENCHMARK(BM_queryMarks);
BENCHMARK_MAIN();
