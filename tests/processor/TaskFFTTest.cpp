#include "processor/TaskFFT.h"

#include "audio/TrackAudio.h"
#include "processor/FFT.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <complex>
#include <vector>

using processortest::GatedClient;
using processortest::makeTrack;

namespace {

class TaskFFTTest : public ::testing::Test {
protected:
    // Runs one request on this thread, as a worker would.
    void runRequest(const std::shared_ptr<TrackAudio>& track, uint32_t n, uint64_t step,
                    uint64_t firstColumn, uint64_t columns) {
        Processor::RequestFFT request;
        request.client = &client;
        request.id = ++lastId;
        request.kind = 1;
        request.track = track;
        request.windowSize = n;
        request.step = step;
        request.firstColumn = firstColumn;
        request.columns = columns;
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

TEST_F(TaskFFTTest, OtherFormatsGiveNoSpectraAfterAnAnalysedTrack) {
    auto pcm = makeTrack(dir, testsupport::rampSamples(20000, 2), 2);
    runRequest(pcm, 2048, 256, 0, 32);
    ASSERT_EQ(task.resultColumns, 32u);

    auto floats = makeTrack(dir, testsupport::rampSamples(20000, 2), 2, 44100,
                            SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_FALSE(floats->params.isPcm16());
    runRequest(floats, 2048, 256, 0, 32);
    EXPECT_EQ(task.resultColumns, 0u);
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
