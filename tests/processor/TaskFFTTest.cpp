/*
 * Drives a single Fourier-transform task on the test thread and checks what it leaves behind
 * against independently computed results. The fixture packs each set of parameters into a request,
 * copies it into the task, runs it and requires the client to have been told of its completion;
 * the tests then inspect the task's buffers, column count and the track's read position. Because
 * one task serves all requests of a test, results must be read or copied before the next run, and
 * many tests rely on leftovers from an earlier, larger request to show that a later one resets its
 * count. Spectra are compared exactly with a windowed reference transform, while pixels are
 * compared with a reference colour mapping or with rows built from power spectra.
 */
#include "processor/TaskFFT.h"

#include "audio/TrackAudio.h"
#include "processor/FFT.h"
#include "processor/RealFFT.h"
#include "processor/SonogramPicture.h"
#include "processor/SonogramPixels.h"
#include "tests/processor/AnalysisReference.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using processortest::formatOf;
using processortest::GatedClient;
using processortest::makeTrack;
using processortest::makeTrackFromBytes;
using processortest::makeTrackIn;

namespace {

// Google Test builds a fresh fixture for each test, so ids restart at 1 and changes to output or
// picture last only until the test ends.
class TaskFFTTest : public ::testing::Test {
protected:
    // Runs one request on this thread, as a worker would.
    void runRequest(const std::shared_ptr<TrackAudio>& track, uint32_t n, uint64_t step,
                    uint64_t firstColumn, uint64_t columns, uint32_t firstChannel = 0) {
        // Parameters not passed in come from the fixture: a test switches between spectra and
        // pixels, or changes the colours, by assigning output or picture before the call.
        Processor::RequestFFT request;
        request.client = &client;
        // Ids run 1, 2, 3 and so on without gaps, which lets the last id double as the number of
        // requests made so far.
        request.id = ++lastId;
        request.kind = 1;
        request.track = track;
        request.windowSize = n;
        request.step = step;
        request.firstColumn = firstColumn;
        request.columns = columns;
        request.firstChannel = firstChannel;
        request.output = output;
        request.picture = picture;
        task.copyFrom(request);
        task.run();
        // A finished run must leave the task free for the next request, also when it produced
        // nothing.
        EXPECT_FALSE(task.isArmed());
        // The client must have one completion per request, including unwanted, degenerate and
        // trackless ones. ASSERT macros return from the enclosing function, so this helper has to
        // be void, and a failure here leaves the helper but not the calling test.
        ASSERT_EQ(client.done().size(), lastId);
    }

    // Spectrum of channel k of the n frames from frame `start` of interleaved samples.
    static std::vector<std::complex<double>> expectedSpectrum(const std::vector<int16_t>& samples,
                                                              int channels, uint64_t start,
                                                              uint32_t n, int k) {
        // The window step splits interleaved samples into one block of n values per channel. For
        // stereo and n = 2048, channel 1 fills planes[2048] to planes[4095]. The caller must
        // supply at least start + n frames and k below channels.
        std::vector<std::complex<double>> planes(channels * n);
        // The start is counted in frames, so it is multiplied by the channel count: frame 5120 of
        // a stereo signal begins at sample 10240.
        Processor::applyHannWindow(planes.data(), samples.data() + start * channels, n, channels);
        std::vector<std::complex<double>> plane(planes.begin() + k * n,
                                                planes.begin() + (k + 1) * n);
        Processor::fft(plane.data(), n);
        return plane;
    }

    // Spectra are stored column by column, and within a column channel by channel, with windowSize
    // values each. Column 17, channel 1 of a stereo run with 2048-sample windows starts at (17 * 2
    // + 1) * 2048 = 71680. The channel count must be that of the whole track, not of the
    // transformed pair.
    std::vector<std::complex<double>> resultPlane(uint64_t column, int channels, int k) const {
        const auto begin = task.spectra.begin() + (column * channels + k) * task.windowSize;
        return {begin, begin + task.windowSize};
    }

    // Members are destroyed in reverse order, so the directory and the client, whose address goes
    // into each request, both outlive the task.
    testsupport::TempDir dir;
    GatedClient client;
    Processor::TaskFFT task;
    uint64_t lastId = 0;
    Processor::FFTOutput output = Processor::FFTOutput::Spectra;
    Processor::PictureOptions picture;
};

// Pixels that differ from the reference by one in some channel, and by more.
struct PixelDifferences {
    // The two difference counters exclude each other: a pixel counts once, by its worst channel,
    // and exact matches appear only in the total.
    uint64_t pixels = 0;
    uint64_t offByOne = 0;
    uint64_t offByMore = 0;

    void compare(uint32_t ours, uint32_t reference) {
        ++pixels;
        // Our pixel must be fully opaque. The 256 exceeds the largest possible channel difference
        // of 255, so a wrong alpha byte always lands in offByMore, however well the colours agree.
        int worst = (ours >> 24) == 0xFF ? 0 : 256;
        // Visits the three colour bytes at shifts 0, 8 and 16. For example, 0xFF102030 against
        // 0xFF112030 differs by one in a single byte, so the worst is 1 and the pixel is off by
        // one.
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>((ours >> shift) & 0xFF);
            const int b = static_cast<int>((reference >> shift) & 0xFF);
            worst = std::max(worst, std::abs(a - b));
        }
        offByOne += worst == 1 ? 1 : 0;
        offByMore += worst > 1 ? 1 : 0;
    }
};

} // namespace

TEST_F(TaskFFTTest, OverlappingFramesAreReadOnceAndGiveBothStereoPlanes) {
    const uint64_t start = 3 * 256;
    // The 32 windows span 31 * 256 + 2048 = 9984 frames. The 500 frames after them keep the end of
    // the track from limiting the read, so the final read position shows how much was asked for.
    const auto samples = testsupport::sineSamples(start + 9984 + 500, 2, 44100, 1000.0);
    auto track = makeTrack(dir, samples, 2);
    runRequest(track, 2048, 256, 3, 32);

    EXPECT_EQ(task.resultColumns, 32u);
    EXPECT_EQ(task.columnsRead, 32u);
    // The stride is the distance in frames between window starts in the sample buffer. With
    // overlapping windows read in one piece it equals the step.
    EXPECT_EQ(task.stride, 256u);
    EXPECT_EQ(track->readPosition, start + 9984); // one read of 31 * 256 + 2048 frames
    // Only a lower bound is checked, since the buffer may be larger than this request needs: two
    // channels of 2048 values for 32 columns.
    EXPECT_GE(task.spectra.size(), 2u * 2048 * 32);
    // The first, a middle and the last column are enough to expose a wrong offset between windows.
    for (uint64_t c : {0u, 17u, 31u}) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(resultPlane(c, 2, k), expectedSpectrum(samples, 2, start + c * 256, 2048, k))
                << "column " << c << " channel " << k;
        }
    }
}

// With a step of 256 and windows of 128, half of the frames are never needed. Each window gets its
// own read and they are packed back to back, so the stride becomes the window size instead of the
// step.
TEST_F(TaskFFTTest, FramesWithGapsAreReadOneByOne) {
    const uint64_t start = 2 * 256;
    const auto samples = testsupport::rampSamples(start + 32 * 256, 1);
    auto track = makeTrack(dir, samples, 1);
    runRequest(track, 128, 256, 2, 32);

    EXPECT_EQ(task.stride, 128u);
    EXPECT_EQ(task.resultColumns, 32u);
    EXPECT_EQ(track->readPosition, start + 31 * 256 + 128); // the last of 32 reads
    // The sample buffer holds raw bytes in the track's format, which is 16-bit mono here, so one
    // int16_t is one frame. Checking both ends of each window shows that the gaps were skipped:
    // window 5 starts at read[640], which must be samples[512 + 1280].
    const auto* read = reinterpret_cast<const int16_t*>(task.samples.data());
    for (uint64_t i = 0; i < 32; ++i) {
        EXPECT_EQ(read[i * 128], samples[start + i * 256]) << i;
        EXPECT_EQ(read[i * 128 + 127], samples[start + i * 256 + 127]) << i;
    }
    EXPECT_EQ(resultPlane(5, 1, 0), expectedSpectrum(samples, 1, start + 5 * 256, 128, 0));
}

// A column counts only if its whole window lies inside the track. The first case has 4708 frames,
// so (4708 - 2048) / 256 rounds down to 10 and there are 11 columns. In the fourth, the fifth
// window would need frames 1024 to 1151 but the track has only 1124, leaving four.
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
        // Each case asks for 32 columns, more than its track can give, so the result is limited by
        // the track and not by the request.
        runRequest(track, c.n, c.step, c.firstColumn, 32);
        EXPECT_EQ(task.resultColumns, c.expected)
            << c.n << " " << c.step << " " << c.trackFrames << " " << c.firstColumn;
    }
}

TEST_F(TaskFFTTest, UnwantedRequestReadsNothing) {
    auto track = makeTrack(dir, testsupport::rampSamples(20000, 1), 1);
    runRequest(track, 2048, 256, 0, 32);
    // The successful first run leaves 32 columns in the task, so the zero expected later proves
    // that the count was reset.
    ASSERT_EQ(task.resultColumns, 32u);
    {
        // The track's position is moved only while its mutex is held. Frame 7 is where neither
        // request would leave it: the first ended at 9984, so an unchanged 7 means no seek and no
        // read.
        std::lock_guard<std::mutex> lock(*track->mutex);
        track->seek(7);
    }
    client.setWanted(false);
    runRequest(track, 2048, 256, 10, 4);
    EXPECT_EQ(track->readPosition, 7u);
    EXPECT_EQ(task.resultColumns, 0u);
    // Each request asks the client exactly once, with its own id, whether it is still wanted.
    const std::vector<uint32_t> asked = {1, 2};
    EXPECT_EQ(client.asked(), asked);
}

TEST_F(TaskFFTTest, EveryWidthGivesTheSpectraOfItsSixteenBitPicture) {
    // Multiples of 256 survive every width, 8 bits included, so each format holds the very same
    // signal and must give exactly the spectra of the 16-bit arithmetic.
    auto samples = testsupport::sineSamples(31 * 256 + 2048, 2, 44100, 1000.0, 30000.0);
    for (auto& s : samples) {
        // Clearing the low byte rounds down to a multiple of 256: 0x1234 becomes 0x1200, and -1
        // becomes -256. The mask works on an int, so the result is cast back to 16 bits.
        s = static_cast<int16_t>(s & ~0xFF);
    }
    const struct {
        uint32_t bits;
        bool isFloat;
    } formats[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {64, true}};
    for (const auto& f : formats) {
        auto track = makeTrackIn(formatOf(f.bits, f.isFloat, 2), samples);
        // The track has exactly the 9984 frames needed for 32 columns, so a format whose frame
        // size was miscounted on the long side would fall short of the expected count.
        runRequest(track, 2048, 256, 0, 32);
        ASSERT_EQ(task.resultColumns, 32u) << f.bits << " " << f.isFloat;
        for (uint64_t c : {0u, 31u}) {
            for (int k = 0; k < 2; ++k) {
                // The comparison is exact for floating point tracks as well, so converting to
                // 16-bit scale must not introduce rounding for these values.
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
        // The sine makes 32 whole cycles in 256 samples, so its peak falls exactly on bin 32 and
        // the two heights can be compared there.
        const double x = std::sin(2.0 * 3.141592653589793 * 32.0 * i / n);
        floats[i] = static_cast<float>(x);
        shorts[i] = static_cast<int16_t>(std::lround(x * 32767.0));
    }
    std::vector<uint8_t> bytes(n * 4);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    runRequest(makeTrackFromBytes(formatOf(32, true, 1), bytes), n, n, 0, 1);
    ASSERT_EQ(task.resultColumns, 1u);
    // The peak is kept as a number because the next request overwrites the spectra.
    const double floatPeak = std::abs(resultPlane(0, 1, 0)[32]);
    runRequest(makeTrackIn(formatOf(16, false, 1), shorts), n, n, 0, 1);
    const double shortPeak = std::abs(resultPlane(0, 1, 0)[32]);
    // The float wave is scaled by 32768 and the 16-bit one was made with 32767, which gives a
    // ratio of about 1.00003. Floats left at their own scale of 1.0 would give a ratio of about
    // 0.00003 instead.
    EXPECT_NEAR(floatPeak / shortPeak, 32768.0 / 32767.0, 1e-4);
}

TEST_F(TaskFFTTest, TheChosenChannelPairIsTransformed) {
    // Six channels, each a ramp of its own slope, so every plane differs from the others.
    const uint64_t frames = 3 * 256 + 512;
    std::vector<int16_t> samples(frames * 6);
    for (uint64_t i = 0; i < frames; ++i) {
        for (int k = 0; k < 6; ++k) {
            // The modulus keeps the steeper ramps within 16 bits: channel 5 would otherwise reach
            // 1279 * 42 = 53718.
            samples[i * 6 + k] = static_cast<int16_t>((i * (k + 1) * 7) % 20000);
        }
    }
    auto track = makeTrack(dir, samples, 6);
    ASSERT_EQ(track->params.channels, 6u);
    const struct {
        // The pair starts at the first channel and takes the next one if there is one, so starting
        // at channel 5 of six transforms that channel alone.
        uint32_t first;
        std::vector<int> transformed;
    } cases[] = {{0, {0, 1}}, {2, {2, 3}}, {4, {4, 5}}, {5, {5}}};
    runRequest(track, 512, 256, 0, 4); // sizes the buffers, so that they can be marked
    for (const auto& c : cases) {
        // Refilling before each case removes the spectra of the previous pair; otherwise a plane
        // left over from it could not be told from one written now.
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
    // The first channel must be below the channel count. With six channels, 6 is past the last one
    // and the request yields no columns, even though the previous run left four.
    runRequest(track, 512, 256, 0, 4, 6);
    EXPECT_EQ(task.resultColumns, 0u);
}

TEST_F(TaskFFTTest, FormatsWithoutAConversionGiveNoSpectraAfterAnAnalysedTrack) {
    auto pcm = makeTrack(dir, testsupport::rampSamples(20000, 2), 2);
    runRequest(pcm, 2048, 256, 0, 32);
    ASSERT_EQ(task.resultColumns, 32u);

    // Twelve-bit samples held in 1.5 bytes do not exist in memory.
    auto odd = makeTrackFromBytes(formatOf(12, false, 2), std::vector<uint8_t>(20000 * 2, 7));
    // The 40000 bytes count as 20000 frames, more than the 9984 that the request needs, so the
    // empty result comes from the format and not from a track that is too short.
    ASSERT_EQ(odd->params.frames, 20000u);
    runRequest(odd, 2048, 256, 0, 32);
    EXPECT_EQ(task.resultColumns, 0u);

    // Floating point is analysed like any other width.
    auto floats = makeTrack(dir, testsupport::rampSamples(20000, 2), 2, 44100,
                            SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    runRequest(floats, 2048, 256, 0, 32);
    EXPECT_EQ(task.resultColumns, 32u);
}

// A smaller request reuses the storage of a larger one, so the buffer sizes say nothing about the
// current result. Readers must go by resultColumns, since older values may follow the valid ones.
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

// No columns, a zero step, a window size that is not a power of two and an empty window each give
// zero columns, as does a request without a track. The runs still complete and are reported to the
// client.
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

namespace {

// The mixed stereo signal with channels channels: the pair repeated, each copy a little quieter.
std::vector<int16_t> mixedSignal(size_t frames, uint32_t channels) {
    const std::vector<int16_t> stereo = AnalysisReference::mixedStereoSignal(frames, 3);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t k = 0; k < channels; ++k) {
            // Even channels copy the left signal and odd ones the right, divided by 1 for channels
            // 0 and 1, by 2 for channels 2 and 3, and so on. The magnitude never grows, so the
            // cast cannot overflow; integer division rounds towards zero.
            out[i * channels + k] = static_cast<int16_t>(stereo[2 * i + k % 2] / (1 + k / 2));
        }
    }
    return out;
}

TEST_F(TaskFFTTest, PixelRowsAreTheSpectraMappedToColours) {
    const size_t frames = 1u << 17;
    const struct {
        uint32_t n;
        uint64_t step;
        uint32_t channels;
        uint32_t first;
    } cases[] = {
        {2048, 256, 2, 0}, // the sonogram's default
        {256, 64, 1, 0},   // grey
        {512, 700, 2, 0},  // gaps between the frames
        {8, 4, 2, 0},      // below the fast transform's sizes
        {1024, 128, 3, 1}, // a pair inside a wider track
        {1024, 128, 3, 2}, // the last channel alone
    };
    PixelDifferences total;
    for (const auto& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " step " + std::to_string(c.step) + " channels " +
                     std::to_string(c.channels) + " first " + std::to_string(c.first));
        auto track = makeTrack(dir, mixedSignal(frames, c.channels), static_cast<int>(c.channels));
        // With fewer than two channels left from the first one on, the row is drawn as mono:
        // channel 2 of three has no partner.
        const bool stereo = c.channels - c.first >= 2;
        const uint64_t rows = frames / c.step + 1;
        // Long tracks are sampled so that a case takes around 40 requests. With a step of 4 there
        // are 32769 rows, 32769 / 32 / 40 gives 25, and the start moves on by 800 columns each
        // time. Shorter cases get 1 and are covered without gaps.
        const uint64_t every = std::max<uint64_t>(1, rows / 32 / 40);
        PixelDifferences size;
        // Past the end too, where a request ends early.
        for (uint64_t first = 0; first < rows + 64; first += 32 * every) {
            output = Processor::FFTOutput::Spectra;
            runRequest(track, c.n, c.step, first, 32, c.first);
            const uint64_t spectra = task.resultColumns;
            // A copy is needed because the same task now runs again for the pixels of the same
            // columns.
            const std::vector<std::complex<double>> planes = task.spectra;
            output = Processor::FFTOutput::Pixels;
            runRequest(track, c.n, c.step, first, 32, c.first);
            ASSERT_EQ(task.resultColumns, spectra);
            ASSERT_GE(task.pixels.size(), spectra * c.n / 2);
            for (uint64_t r = 0; r < spectra; ++r) {
                // The spectra keep a plane for each channel of the track, so the first channel is
                // added to the row's offset. The second plane follows directly; for mono the
                // pointer merely repeats the first and is not used.
                const std::complex<double>* plane0 =
                    planes.data() + (r * c.channels + c.first) * c.n;
                const std::complex<double>* plane1 = stereo ? plane0 + c.n : plane0;
                // A row has n / 2 pixels, one for each bin from 0 up to but not including the
                // middle of the spectrum, while each spectrum plane has n values.
                for (uint32_t j = 0; j < c.n / 2; ++j) {
                    const uint32_t reference = Processor::spectrumPixelReference(
                        std::norm(plane0[j]), stereo ? std::norm(plane1[j]) : 0.0, stereo);
                    size.compare(task.pixels[r * c.n / 2 + j], reference);
                }
            }
        }
        EXPECT_EQ(size.offByMore, 0u);
        // Guards against a case that passes because hardly anything was compared. The smallest
        // one, with 8-sample windows, makes 41 full requests of 32 rows and 4 pixels, which is
        // 5248.
        EXPECT_GT(size.pixels, 4000u);
        total.pixels += size.pixels;
        total.offByOne += size.offByOne;
        total.offByMore += size.offByMore;
    }
    // Rounding may move a colour level by one, but in at most one pixel in 10000 over the cases
    // together. Multiplying instead of dividing keeps the limit exact.
    EXPECT_LE(total.offByOne * 10000, total.pixels) << total.offByOne << " of " << total.pixels;
}

TEST_F(TaskFFTTest, PixelRowsOfBrokenFloatsStayDarkInTheirOwnChannel) {
    // A NaN in the left channel darkens the left channel of the rows that see it; the tone in the
    // right channel still shows in red.
    const uint32_t n = 256;
    const uint64_t frames = 4 * n;
    std::vector<float> samples(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
        samples[2 * i] = 0.25f;
        samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 32.0 * i / n));
    }
    // Windows do not overlap here because the step equals n, so each bad value touches one row
    // only: frame 266 lies in row 1 and frame 778 in row 3. The even sample index puts both in the
    // left channel.
    samples[2 * (n + 10)] = std::nanf("");
    samples[2 * (3 * n + 10)] = std::numeric_limits<float>::infinity();
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    output = Processor::FFTOutput::Pixels;
    runRequest(makeTrackFromBytes(formatOf(32, true, 2), bytes), n, n, 0, 4);
    ASSERT_EQ(task.resultColumns, 4u);
    // Green, in bits 8 to 15, shows the left channel and red, in bits 16 to 23, the right one.
    const auto pixel = [&](uint64_t row, uint32_t bin) { return task.pixels[row * n / 2 + bin]; };
    // Row 0: the left channel's constant lights bin 0, the tone its bin.
    EXPECT_GT((pixel(0, 0) >> 8) & 0xFF, 100u);
    EXPECT_GT((pixel(0, 32) >> 16) & 0xFF, 100u);
    // Row 1 holds the NaN: no green anywhere, the red tone as before.
    for (uint32_t j = 0; j < n / 2; ++j) {
        EXPECT_EQ((pixel(1, j) >> 8) & 0xFF, 0u) << j;
    }
    // The tone repeats every 8 frames, so each row sees the same right channel and its red level
    // must match that of the undamaged row 0.
    EXPECT_EQ((pixel(1, 32) >> 16) & 0xFF, (pixel(0, 32) >> 16) & 0xFF);
    // Row 3 holds an infinity, which leaves nothing but NaN and infinite powers in its channel.
    EXPECT_EQ((pixel(3, 32) >> 16) & 0xFF, (pixel(0, 32) >> 16) & 0xFF);

    // Formats without a conversion give no rows here either.
    runRequest(makeTrackFromBytes(formatOf(12, false, 2), std::vector<uint8_t>(20000 * 2, 7)), 2048,
               256, 0, 32);
    EXPECT_EQ(task.resultColumns, 0u);
}

TEST_F(TaskFFTTest, PixelRowsFollowThePictureOptions) {
    // Rows that are not the original picture are the picture's rows of the powers of the same
    // frames; a grey ramp of the original levels is the original mono picture.
    using Processor::ColourMap;
    using Processor::FrequencyScale;
    const size_t frames = 1u << 15;
    const struct {
        uint32_t channels;
        uint32_t n;
        uint64_t step;
        int rate;
        double brightness;
        double contrast;
        ColourMap colours;
        FrequencyScale scale;
    } cases[] = {
        {2, 2048, 256, 44100, 10.0, 90.0, ColourMap::Viridis, FrequencyScale::Log},
        {1, 512, 128, 8000, 0.0, 60.0, ColourMap::Channels, FrequencyScale::Mel},
        {2, 1024, 300, 96000, -20.0, 100.0, ColourMap::Grey, FrequencyScale::Linear},
        {1, 256, 64, 22050, 0.0, Processor::PictureOptions::defaultContrastDb, ColourMap::Viridis,
         FrequencyScale::Log},
        {1, 1024, 256, 44100, 0.0, Processor::PictureOptions::defaultContrastDb, ColourMap::Grey,
         FrequencyScale::Linear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + " n " + std::to_string(c.n));
        const std::vector<int16_t> samples = mixedSignal(frames, c.channels);
        auto track = makeTrack(dir, samples, static_cast<int>(c.channels), c.rate);
        Processor::PictureOptions options;
        options.brightnessDb = c.brightness;
        options.contrastDb = c.contrast;
        options.colours = c.colours;
        options.scale = c.scale;
        output = Processor::FFTOutput::Pixels;
        picture = options;
        runRequest(track, c.n, c.step, 3, 32);
        ASSERT_EQ(task.resultColumns, 32u);
        EXPECT_EQ(task.sampleRate, c.rate);
        // Copied because the default-options run further down overwrites the task's pixels. The
        // length is given explicitly, since the buffer itself may be longer than the 32 rows.
        const std::vector<uint32_t> got(task.pixels.begin(), task.pixels.begin() + 32 * c.n / 2);

        const bool stereo = c.channels == 2;
        Processor::SonogramPicture mapping(options, c.rate, c.n);
        Processor::RealFFT plan(c.n);
        std::vector<float> weights;
        Processor::hannWindow(weights, c.n);
        std::vector<double> p0(c.n / 2), p1(c.n / 2);
        std::vector<uint32_t> want(c.n / 2);
        for (uint64_t r = 0; r < 32; ++r) {
            // The request began at column 3, so row r starts at column 3 + r. In the first case
            // row 0 begins at sample 3 * 256 * 2 = 1536.
            const uint64_t start = (3 + r) * c.step * c.channels;
            // Converting without scaling keeps the values at 16-bit scale, the level at which the
            // task must feed its own transform for the rows to agree.
            const std::vector<float> floats(samples.begin() + static_cast<long>(start),
                                            samples.begin() + static_cast<long>(start) +
                                                c.n * c.channels);
            plan.powerSpectra(floats.data(), c.channels, c.channels, weights.data(), p0.data(),
                              stereo ? p1.data() : nullptr);
            mapping.row(p0.data(), p1.data(), stereo, want.data());
            // The match must be exact, unlike in the comparison with the reference colours,
            // because the expected rows come from the same kind of transform and picture mapping.
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + r * c.n / 2)) << r;
        }

        // The same rows with the default options, for the cases the original picture covers.
        if (mapping.plainFor(stereo)) {
            picture = Processor::PictureOptions{};
            runRequest(track, c.n, c.step, 3, 32);
            // Rows made with explicit options must equal those of the default picture pixel for
            // pixel, so switching between the two ways of drawing cannot show.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), task.pixels.begin()));
        }
    }
}

TEST_F(TaskFFTTest, PicturedRowsOfBrokenFloatsStayDark) {
    // Through the plain transform too: a NaN leaves its rows dark, the rest is pictured.
    const uint32_t n = 256;
    const uint64_t frames = 4 * n;
    std::vector<float> samples(frames);
    for (uint64_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 32.0 * i / n));
    }
    // Frame 266 belongs to row 1 alone, as the windows are 256 frames long and do not overlap.
    samples[n + 10] = std::nanf("");
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    output = Processor::FFTOutput::Pixels;
    picture.colours = Processor::ColourMap::Viridis;
    runRequest(makeTrackFromBytes(formatOf(32, true, 1), bytes), n, n, 0, 4);
    ASSERT_EQ(task.resultColumns, 4u);
    const Processor::SonogramPicture mapping(picture, 44100, n);
    // The colour of zero power is taken from the mapping, because the low end of a colour map need
    // not be black.
    const uint32_t dark = mapping.colour(0, 0, false);
    for (uint32_t j = 0; j < n / 2; ++j) {
        EXPECT_EQ(task.pixels[n / 2 + j], dark) << j;
    }
    EXPECT_NE(task.pixels[32], dark);
    // Row 2 follows the damaged row and must look like row 0, which shows that nothing of the NaN
    // is carried over in the work buffers.
    EXPECT_EQ(task.pixels[2 * n / 2 + 32], task.pixels[32]);
}

} // namespace
