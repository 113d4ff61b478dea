#include "processor/BrushFilter.h"

#include "processor/BrushMask.h"
#include "processor/FFT.h"
#include "tests/processor/SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

using Processor::BrushFilter;
using Processor::BrushMask;
using Processor::BrushMode;
using namespace SignalMeasures;

namespace {

constexpr int rate = 44100;
// The sonogram the brush is painted on: 2048-frame transforms, rows 256 frames apart.
constexpr uint32_t viewWindow = 2048;
constexpr uint32_t viewStep = 256;

std::vector<float> rendered(const std::vector<float>& in, uint32_t channels, const BrushMask& mask,
                            BrushMode mode) {
    BrushFilter filter(mask, mode, rate, channels);
    std::vector<float> out(in.size());
    EXPECT_TRUE(filter.render(readerOf(in, channels), 0, in.size() / channels, out.data()));
    return out;
}

// The rows of the sonogram whose transforms see any of frames from ... to - 1: where an event
// there shows.
uint64_t firstRowShowing(uint64_t from) {
    return from < viewWindow ? 0 : (from - viewWindow) / viewStep + 1;
}
uint64_t lastRowShowing(uint64_t to) {
    return (to - 1) / viewStep;
}

// Energy of one channel between two frequencies over frames from ... from + n - 1 (n a power
// of two), Blackman-Harris weighted.
double bandEnergy(const std::vector<float>& s, uint32_t channels, uint32_t channel, size_t from,
                  size_t n, double lowHz, double highHz) {
    std::vector<std::complex<double>> z(n);
    for (size_t i = 0; i < n; ++i) {
        z[i] = blackmanHarris(i, n) * double(s[(from + i) * channels + channel]);
    }
    Processor::fft(z.data(), uint32_t(n));
    double energy = 0;
    for (size_t k = size_t(std::ceil(lowHz * n / rate)); k < size_t(highHz * n / rate); ++k) {
        energy += std::norm(z[k]);
    }
    return energy;
}

double energyOf(const std::vector<float>& s, uint32_t channels, uint32_t channel, size_t from,
                size_t n) {
    double energy = 0;
    for (size_t i = from; i < from + n; ++i) {
        energy += double(s[i * channels + channel]) * s[i * channels + channel];
    }
    return energy;
}

} // namespace

TEST(BrushMaskTest, DiscsAndStrokesPaintTheCellsUnderThem) {
    BrushMask mask(viewWindow, viewStep);
    EXPECT_TRUE(mask.empty());
    mask.paintDisc(10, 100, 6);
    EXPECT_TRUE(mask.contains(10, 100));
    EXPECT_TRUE(mask.contains(10, 103));
    EXPECT_TRUE(mask.contains(7, 100));
    EXPECT_FALSE(mask.contains(10, 104));
    EXPECT_FALSE(mask.contains(7, 103)); // outside the circle, inside its square
    EXPECT_EQ(mask.firstRow(), 7u);
    EXPECT_EQ(mask.lastRow(), 13u);
    // A fast drag leaves no gap; the edges of the picture clip the brush.
    mask.paintStroke(20, 0, 60, 1023, 2);
    for (uint64_t row = 20; row <= 60; ++row) {
        EXPECT_TRUE(mask.rows().count(row)) << row;
    }
    EXPECT_TRUE(mask.contains(60, 1023));
    EXPECT_EQ(mask.rows().at(60).size(), viewWindow / 2);
    // A brush smaller than a cell paints the cell it is on.
    BrushMask dot(viewWindow, viewStep);
    dot.paintDisc(3.2, 4.4, 0.1);
    EXPECT_TRUE(dot.contains(3, 4));
    // Row 10 stands for the frames around 10 x 256 + 1024; bin 100 for 100 / 2048.
    EXPECT_TRUE(mask.covers(3584, 3585, 100.0 / 2048, 100.0 / 2048));
    EXPECT_FALSE(mask.covers(5000, 5100, 100.0 / 2048, 100.0 / 2048));
    EXPECT_FALSE(mask.covers(3584, 3585, 0.2, 0.3));
    EXPECT_THROW(BrushMask(1000, 256), std::runtime_error);
    EXPECT_THROW(BrushMask(2048, 0), std::runtime_error);
}

// The eraser over a 5 kHz tone for half a second: the tone goes there, the noise under it away
// from the brush stays, and the frames outside the edit's span are those of the input.
TEST(BrushFilterTest, EraserRemovesTheToneUnderTheBrushAndLeavesTheNoise) {
    const size_t frames = 2 * rate;
    const uint64_t toneFrom = rate / 2;
    const uint64_t toneTo = toneFrom + rate / 2;
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        std::vector<float> in = whiteNoise(frames, channels, 0.01f, 3);
        for (uint64_t i = toneFrom; i < toneTo; ++i) {
            for (uint32_t c = 0; c < channels; ++c) {
                in[i * channels + c] += 0.25f * float(std::sin(2 * M_PI * 5000.0 * i / rate));
            }
        }
        // A 16-cell brush dragged down the tone's trace, the whole of it.
        BrushMask mask(viewWindow, viewStep);
        const double bin = 5000.0 / rate * viewWindow;
        mask.paintStroke(double(firstRowShowing(toneFrom)), bin, double(lastRowShowing(toneTo)),
                         bin, 16);
        const std::vector<float> out = rendered(in, channels, mask, BrushMode::Erase);
        BrushFilter filter(mask, BrushMode::Erase, rate, channels);
        ASSERT_LT(filter.start(), toneFrom);
        ASSERT_GT(filter.start() + filter.length(), toneTo);
        EXPECT_TRUE(sameFrames(out, in, channels, 0, filter.start()));
        EXPECT_TRUE(sameFrames(out, in, channels, filter.start() + filter.length(), frames));

        const size_t n = 16384;
        const size_t from = toneFrom + (toneTo - toneFrom - n) / 2;
        for (uint32_t c = 0; c < channels; ++c) {
            const double before = levelAt(in, channels, c, from, n, 5000);
            const double after = levelAt(out, channels, c, from, n, 5000);
            EXPECT_LE(dB(after / before), -40.0);
            for (const auto& band :
                 {std::pair<double, double>{500, 4500}, std::pair<double, double>{5500, 15000}}) {
                const double noiseBefore =
                    bandEnergy(in, channels, c, from, n, band.first, band.second);
                const double noiseAfter =
                    bandEnergy(out, channels, c, from, n, band.first, band.second);
                const double change = 10 * std::log10(noiseAfter / noiseBefore);
                EXPECT_LT(std::fabs(change), 1.0) << band.first << " - " << band.second << " Hz";
                RecordProperty("noise_change_dB_channel_" + std::to_string(c) + "_from_" +
                                   std::to_string(int(band.first)),
                               std::to_string(change));
            }
            RecordProperty("tone_drop_dB_channel_" + std::to_string(c),
                           std::to_string(dB(after / before)));
        }
    }
}

// The pen over a 20 ms click in noise: the click's frames come down to the noise's level.
TEST(BrushFilterTest, PenFillsAClickFromTheNoiseAroundIt) {
    const size_t frames = rate;
    const uint64_t clickFrom = rate / 2;
    const uint64_t clickTo = clickFrom + rate / 50;
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const std::vector<float> noise = whiteNoise(frames, channels, 0.02f, 11);
        std::vector<float> in = noise;
        const std::vector<float> burst = whiteNoise(clickTo - clickFrom, channels, 0.5f, 12);
        for (uint64_t i = clickFrom; i < clickTo; ++i) {
            for (uint32_t c = 0; c < channels; ++c) {
                in[i * channels + c] += burst[(i - clickFrom) * channels + c];
            }
        }
        // Every bin of the rows where the click shows.
        BrushMask mask(viewWindow, viewStep);
        for (uint64_t row = firstRowShowing(clickFrom); row <= lastRowShowing(clickTo); ++row) {
            for (uint32_t bin = 0; bin < viewWindow / 2; ++bin) {
                mask.paintCell(row, bin);
            }
        }
        const std::vector<float> out = rendered(in, channels, mask, BrushMode::Fill);
        BrushFilter filter(mask, BrushMode::Fill, rate, channels);
        EXPECT_TRUE(sameFrames(out, in, channels, 0, filter.start()));
        EXPECT_TRUE(sameFrames(out, in, channels, filter.start() + filter.length(), frames));
        for (uint32_t c = 0; c < channels; ++c) {
            const size_t n = clickTo - clickFrom;
            const double clicked = energyOf(in, channels, c, clickFrom, n);
            const double level = energyOf(noise, channels, c, clickFrom, n);
            const double repaired = energyOf(out, channels, c, clickFrom, n);
            ASSERT_GT(10 * std::log10(clicked / level), 20.0);
            EXPECT_LT(std::fabs(10 * std::log10(repaired / level)), 3.0);
            RecordProperty("click_after_vs_noise_dB_channel_" + std::to_string(c),
                           std::to_string(10 * std::log10(repaired / level)));
        }
    }
}

// The mask counts a transform cell when it overlaps a painted one, and is smoothed by one cell
// around the painted area, which itself stays whole.
TEST(BrushFilterTest, MaskFollowsThePaintedCells) {
    BrushMask mask(viewWindow, viewStep);
    for (uint64_t row = 100; row <= 140; ++row) {
        for (uint32_t bin = 300; bin < 320; ++bin) {
            mask.paintCell(row, bin);
        }
    }
    BrushFilter filter(mask, BrushMode::Erase, rate, 1);
    ASSERT_EQ(filter.windowSize(), viewWindow);
    const int64_t hop = viewWindow / 4;
    // The frame whose centre is the centre of row 120.
    const int64_t middle =
        (int64_t(120 * viewStep + viewWindow / 2) - int64_t(filter.start()) - viewWindow / 2) / hop;
    EXPECT_EQ(filter.weight(middle, 310), 1.0);
    EXPECT_EQ(filter.weight(middle, 300), 1.0);
    EXPECT_EQ(filter.weight(middle, 319), 1.0);
    EXPECT_GT(filter.weight(middle, 320), 0.0);
    EXPECT_LT(filter.weight(middle, 320), 1.0);
    EXPECT_EQ(filter.weight(middle, 322), 0.0);
    EXPECT_EQ(filter.weight(middle, 200), 0.0);
    EXPECT_EQ(filter.weight(-3, 310), 0.0);
    EXPECT_EQ(filter.weight(1000, 310), 0.0);
    EXPECT_THROW(BrushFilter(BrushMask(viewWindow, viewStep), BrushMode::Erase, rate, 1),
                 std::runtime_error);
    EXPECT_THROW(BrushFilter(mask, BrushMode::Erase, rate, 0), std::runtime_error);
}

// Stretch by stretch, in any cut, the output is that of one render; both tools, three channels.
TEST(BrushFilterTest, StretchesMatchOneRender) {
    const uint32_t channels = 3;
    const std::vector<float> in = whiteNoise(rate, channels, 0.1f, 5);
    BrushMask mask(1024, 64);
    mask.paintStroke(100, 50, 300, 400, 24);
    for (BrushMode mode : {BrushMode::Erase, BrushMode::Fill}) {
        const std::vector<float> whole = rendered(in, channels, mask, mode);
        BrushFilter filter(mask, mode, rate, channels);
        std::vector<float> pieces(in.size());
        const size_t cuts[] = {0, 777, 5000, 9001, 20000, 30333, size_t(rate)};
        for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
            ASSERT_TRUE(filter.render(readerOf(in, channels), cuts[i], cuts[i + 1] - cuts[i],
                                      pieces.data() + cuts[i] * channels));
        }
        EXPECT_EQ(pieces, whole);
        EXPECT_NE(whole, in);
    }
}
