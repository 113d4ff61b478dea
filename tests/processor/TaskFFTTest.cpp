#include "processor/TaskFFT.h"

#include "audio/TrackAudio.h"
#include "processor/FFT.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

using processortest::formatOf;
using processortest::GatedClient;
using processortest::makeTrack;
using processortest::makeTrackFromBytes;
using processortest::makeTrackIn;

namespace {

class TaskFFTTest : public ::testing::Test {
protected:
    // Runs one request on this thread, as a worker would.
    void runRequest(const std::shared_ptr<TrackAudio>& track, uint32_t n, uint64_t step,
                    uint64_t firstColumn, uint64_t columns, uint32_t firstChannel = 0) {
        Processor::RequestFFT request;
        request.client = &client;
        request.id = ++lastId;
        request.kind = 1;
        request.track = track;
        request.windowSize = n;
        request.step = step;
        request.firstColumn = firstColumn;
        request.columns = columns;
        request.firstChannel = firstChannel;
        task.copyFrom(request);
        task.run();
        EXPECT_FALSE(task.isArmed());
        ASSERT_EQ(client.done().size(), lastId);
    }

    // Spectrum of channel k of the n frames from frame `start` of interleaved samples.
    static std::vector<std::complex<double>> expectedSpectrum(const std::vector<int16_t>& samples,
                                                              int channels, uint64_t start,
                                                              uint32_t n, int k) {
        std::vector<std::complex<double>> planes(channels * n);
        Processor::applyHannWindow(planes.data(), samples.data() + start * channels, n, channels);
        std::vector<std::complex<double>> plane(planes.begin() + k * n,
                                                planes.begin() + (k + 1) * n);
        Processor::fft(plane.data(), n);
        return plane;
    }

    std::vector<std::complex<double>> resultPlane(uint64_t column, int channels, int k) const {
        const auto begin = task.spectra.begin() + (column * channels + k) * task.windowSize;
        return {begin, begin + task.windowSize};
    }

    testsupport::TempDir dir;
    GatedClient client;
    Processor::TaskFFT task;
    uint64_t lastId = 0;
};

} // namespace

TEST_F(TaskFFTTest, OverlappingFramesAreReadOnceAndGiveBothStereoPlanes) {
    const uint64_t start = 3 * 256;
    const auto samples = testsupport::sineSamples(start + 9984 + 500, 2, 44100, 1000.0);
    auto track = makeTrack(dir, samples, 2);
    runRequest(track, 2048, 256, 3, 32);

    EXPECT_EQ(task.resultColumns, 32u);
    EXPECT_EQ(task.columnsRead, 32u);
    EXPECT_EQ(task.stride, 256u);
    EXPECT_EQ(track->readPosition, start + 9984); // one read of 31 * 256 + 2048 frames
    EXPECT_GE(task.spectra.size(), 2u * 2048 * 32);
    for (uint64_t c : {0u, 17u, 31u}) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(resultPlane(c, 2, k), expectedSpectrum(samples, 2, start + c * 256, 2048, k))
                << "column " << c << " channel " << k;
        }
    }
}

TEST_F(TaskFFTTest, FramesWithGapsAreReadOneByOne) {
    const uint64_t start = 2 * 256;
    const auto samples = testsupport::rampSamples(start + 32 * 256, 1);
    auto track = makeTrack(dir, samples, 1);
    runRequest(track, 128, 256, 2, 32);

    EXPECT_EQ(task.stride, 128u);
    EXPECT_EQ(task.resultColumns, 32u);
    EXPECT_EQ(track->readPosition, start + 31 * 256 + 128); // the last of 32 reads
    const auto* read = reinterpret_cast<const int16_t*>(task.samples.data());
    for (uint64_t i = 0; i < 32; ++i) {
        EXPECT_EQ(read[i * 128], samples[start + i * 256]) << i;
        EXPECT_EQ(read[i * 128 + 127], samples[start + i * 256 + 127]) << i;
    }
    EXPECT_EQ(resultPlane(5, 1, 0), expectedSpectrum(samples, 1, start + 5 * 256, 128, 0));
}

TEST_F(TaskFFTTest, CountsOnlyCompletelyReadSpectra) {
    const struct {
        uint32_t n;
        uint64_t step;
        uint64_t trackFrames;
        uint64_t firstColumn;
        uint64_t expected;
    } cases[] = {
        {2048, 256, 10 * 256 + 2048 + 100, 0, 11}, // one read, ends inside the run
        {2048, 2048, 3 * 2048 + 5, 0, 3},          // frames that touch
        {128, 256, 4 * 256 + 128 + 50, 0, 5},      // separate reads, the sixth finds nothing
        {128, 256, 4 * 256 + 100, 0, 4},           // the fifth read ends short
        {2048, 256, 50000, 1000, 0},               // start past the end
        {2048, 256, 1000, 0, 0},                   // shorter than one window
    };
    for (const auto& c : cases) {
        auto track = makeTrack(dir, testsupport::rampSamples(c.trackFrames, 1), 1);
        runRequest(track, c.n, c.step, c.firstColumn, 32);
        EXPECT_EQ(task.resultColumns, c.expected)
            << c.n << " " << c.step << " " << c.trackFrames << " " << c.firstColumn;
    }
}

TEST_F(TaskFFTTest, UnwantedRequestReadsNothing) {
    auto track = makeTrack(dir, testsupport::rampSamples(20000, 1), 1);
    runRequest(track, 2048, 256, 0, 32);
    ASSERT_EQ(task.resultColumns, 32u);
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        track->seek(7);
    }
    client.setWanted(false);
    runRequest(track, 2048, 256, 10, 4);
    EXPECT_EQ(track->readPosition, 7u);
    EXPECT_EQ(task.resultColumns, 0u);
    const std::vector<uint32_t> asked = {1, 2};
    EXPECT_EQ(client.asked(), asked);
}

TEST_F(TaskFFTTest, EveryWidthGivesTheSpectraOfItsSixteenBitPicture) {
    // Multiples of 256 survive every width, 8 bits included, so each format holds the very same
    // signal and must give exactly the spectra of the 16-bit arithmetic.
    auto samples = testsupport::sineSamples(31 * 256 + 2048, 2, 44100, 1000.0, 30000.0);
    for (auto& s : samples) {
        s = static_cast<int16_t>(s & ~0xFF);
    }
    const struct {
        uint32_t bits;
        bool isFloat;
    } formats[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {64, true}};
    for (const auto& f : formats) {
        auto track = makeTrackIn(formatOf(f.bits, f.isFloat, 2), samples);
        runRequest(track, 2048, 256, 0, 32);
        ASSERT_EQ(task.resultColumns, 32u) << f.bits << " " << f.isFloat;
        for (uint64_t c : {0u, 31u}) {
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(resultPlane(c, 2, k), expectedSpectrum(samples, 2, c * 256, 2048, k))
                    << f.bits << " " << f.isFloat << " column " << c << " channel " << k;
            }
        }
    }
}

TEST_F(TaskFFTTest, FullScaleLooksTheSameInEveryWidth) {
    // Full scale of a float track is 1.0: at 16-bit scale it is 32768, as the top of 16 bits.
    const uint32_t n = 256;
    std::vector<float> floats(n);
    std::vector<int16_t> shorts(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double x = std::sin(2.0 * 3.141592653589793 * 32.0 * i / n);
        floats[i] = static_cast<float>(x);
        shorts[i] = static_cast<int16_t>(std::lround(x * 32767.0));
    }
    std::vector<uint8_t> bytes(n * 4);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    runRequest(makeTrackFromBytes(formatOf(32, true, 1), bytes), n, n, 0, 1);
    ASSERT_EQ(task.resultColumns, 1u);
    const double floatPeak = std::abs(resultPlane(0, 1, 0)[32]);
    runRequest(makeTrackIn(formatOf(16, false, 1), shorts), n, n, 0, 1);
    const double shortPeak = std::abs(resultPlane(0, 1, 0)[32]);
    EXPECT_NEAR(floatPeak / shortPeak, 32768.0 / 32767.0, 1e-4);
}

TEST_F(TaskFFTTest, TheChosenChannelPairIsTransformed) {
    // Six channels, each a ramp of its own slope, so every plane differs from the others.
    const uint64_t frames = 3 * 256 + 512;
    std::vector<int16_t> samples(frames * 6);
    for (uint64_t i = 0; i < frames; ++i) {
        for (int k = 0; k < 6; ++k) {
            samples[i * 6 + k] = static_cast<int16_t>((i * (k + 1) * 7) % 20000);
        }
    }
    auto track = makeTrack(dir, samples, 6);
    ASSERT_EQ(track->params.channels, 6u);
    const struct {
        uint32_t first;
        std::vector<int> transformed;
    } cases[] = {{0, {0, 1}}, {2, {2, 3}}, {4, {4, 5}}, {5, {5}}};
    runRequest(track, 512, 256, 0, 4); // sizes the buffers, so that they can be marked
    for (const auto& c : cases) {
        task.spectra.assign(task.spectra.size(), {-1.0, -1.0});
        runRequest(track, 512, 256, 0, 4, c.first);
        ASSERT_EQ(task.resultColumns, 4u) << c.first;
        for (int k = 0; k < 6; ++k) {
            const bool wanted =
                std::find(c.transformed.begin(), c.transformed.end(), k) != c.transformed.end();
            if (wanted) {
                EXPECT_EQ(resultPlane(3, 6, k), expectedSpectrum(samples, 6, 3 * 256, 512, k))
                    << "pair from " << c.first << " channel " << k;
            } else {
                // Planes outside the pair are not touched.
                EXPECT_EQ(resultPlane(3, 6, k)[7], std::complex<double>(-1.0, -1.0))
                    << "pair from " << c.first << " channel " << k;
            }
        }
    }
    runRequest(track, 512, 256, 0, 4, 6);
    EXPECT_EQ(task.resultColumns, 0u);
}

TEST_F(TaskFFTTest, FormatsWithoutAConversionGiveNoSpectraAfterAnAnalysedTrack) {
    auto pcm = makeTrack(dir, testsupport::rampSamples(20000, 2), 2);
    runRequest(pcm, 2048, 256, 0, 32);
    ASSERT_EQ(task.resultColumns, 32u);

    // Twelve-bit samples held in 1.5 bytes do not exist in memory.
    auto odd = makeTrackFromBytes(formatOf(12, false, 2), std::vector<uint8_t>(20000 * 2, 7));
    ASSERT_EQ(odd->params.frames, 20000u);
    runRequest(odd, 2048, 256, 0, 32);
    EXPECT_EQ(task.resultColumns, 0u);

    // Floating point is analysed like any other width.
    auto floats = makeTrack(dir, testsupport::rampSamples(20000, 2), 2, 44100,
                            SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    runRequest(floats, 2048, 256, 0, 32);
    EXPECT_EQ(task.resultColumns, 32u);
}

TEST_F(TaskFFTTest, BuffersOnlyGrow) {
    auto track = makeTrack(dir, testsupport::rampSamples(40000, 2), 2);
    runRequest(track, 4096, 256, 0, 32);
    const size_t spectra = task.spectra.size();
    const size_t samples = task.samples.size();
    runRequest(track, 128, 64, 0, 4);
    EXPECT_EQ(task.resultColumns, 4u);
    EXPECT_EQ(task.spectra.size(), spectra);
    EXPECT_EQ(task.samples.size(), samples);
}

TEST_F(TaskFFTTest, DegenerateRequestsGiveNothing) {
    auto track = makeTrack(dir, testsupport::rampSamples(20000, 1), 1);
    const struct {
        uint32_t n;
        uint64_t step;
        uint64_t columns;
    } cases[] = {{2048, 256, 0}, {2048, 0, 32}, {1000, 256, 32}, {0, 256, 32}};
    for (const auto& c : cases) {
        runRequest(track, c.n, c.step, 0, c.columns);
        EXPECT_EQ(task.resultColumns, 0u) << c.n << " " << c.step << " " << c.columns;
    }
    runRequest(nullptr, 2048, 256, 0, 32);
    EXPECT_EQ(task.resultColumns, 0u);
}
