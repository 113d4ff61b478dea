/*
 * Checks that an edit cut into pieces and rendered on the processor's worker threads gives the
 * same bytes as one filter rendering the whole span. A renderer receives a slice of input with
 * some reach on both sides and a factory for the callables that do the work; its pieces start on
 * construction, and run waits for them before the joined output is read. Other tests replace the
 * filters with small callables that spin, throw or read too far, to pin down cancelling, error
 * passing, slice limits and the worker left free for other requests.
 */
#include "processor/PieceRenderer.h"

#include "core/SampleFormat.h"
#include "processor/BandFilter.h"
#include "processor/BandSelection.h"
#include "processor/BrushFilter.h"
#include "processor/BrushMask.h"
#include "processor/Processor.h"
#include "tests/processor/TestClients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Processor::PieceRenderer;
using processortest::dataRequest;
using processortest::fftRequest;
using processortest::GatedClient;

namespace {

// Half of this, 4000 Hz, lies well above the highest tone signalOf makes, 1500 Hz.
constexpr uint32_t rate = 8000;

// Two tones in noise, each channel a little different.
std::vector<float> signalOf(size_t frames, uint32_t channels) {
    // The seed is fixed, so equal arguments give equal samples. The parts add up to at most 0.4 +
    // 0.3 + 0.05 = 0.75, which stays below full scale.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double t = double(i) / rate;
            out[i * channels + c] =
                static_cast<float>(0.4 * std::sin(2 * M_PI * (500.0 + 100 * c) * t) +
                                   0.3 * std::sin(2 * M_PI * 1500.0 * t) + noise(random));
        }
    }
    return out;
}

// The reader keeps a reference to samples, so the vector must outlive it. Frames outside the
// signal read as silence: first = -2 with count = 4 gives two zero frames, then frames 0 and 1.
PieceRenderer::Reader readerOf(const std::vector<float>& samples, uint32_t channels) {
    return [&samples, channels](int64_t first, uint64_t count, float* out) {
        const auto frames = static_cast<int64_t>(samples.size() / channels);
        for (uint64_t i = 0; i < count; ++i) {
            const int64_t at = first + static_cast<int64_t>(i);
            for (uint32_t c = 0; c < channels; ++c) {
                out[i * channels + c] = at >= 0 && at < frames ? samples[at * channels + c] : 0.0f;
            }
        }
    };
}

AudioParams formatOf(uint32_t bits, bool isFloat, uint32_t channels) {
    AudioParams params;
    params.bits = bits;
    params.isFloat = isFloat;
    params.isSigned = true;
    params.channels = channels;
    params.rate = rate;
    return params;
}

// The input a renderer needs for frames start ... start + length - 1 and reach around them.
std::vector<float> inputOf(const std::vector<float>& samples, uint32_t channels, uint64_t start,
                           uint64_t length, uint64_t reach) {
    // A reach of 10 around frames 1000 to 1999 needs 1020 frames, beginning at 990. The
    // subtraction below is signed because a span near the beginning reaches back before frame 0,
    // where unsigned numbers would wrap.
    std::vector<float> input((length + 2 * reach) * channels);
    readerOf(samples, channels)(static_cast<int64_t>(start) - static_cast<int64_t>(reach),
                                length + 2 * reach, input.data());
    return input;
}

// One render by a single filter (a copy of it), stored in format.
template <class Filter>
std::vector<uint8_t> singleRender(Filter filter, const std::vector<float>& samples,
                                  const AudioParams& format, uint64_t start, uint64_t length) {
    std::vector<float> values(length * format.channels);
    // The filter reads the whole signal here, while a piece sees only the slice its renderer was
    // given; equal output therefore also shows that the slice was wide enough.
    EXPECT_TRUE(filter.render(readerOf(samples, format.channels), start, length, values.data()));
    std::vector<uint8_t> out(length * format.frameSize());
    // The count passed is in samples, that is frames times channels, while out is sized in bytes
    // per frame.
    SampleFormat::fromFloat(values.data(), 1.0f, values.size(), format, out.data());
    return out;
}

// The brush flag decides which mode counts: band is read only when it is false, brushMode only
// when it is true. The other one is a filler.
struct EditCase {
    const char* name;
    bool brush;
    Processor::BandMode band;
    Processor::BrushMode brushMode;
};

const EditCase editCases[] = {
    {"keep", false, Processor::BandMode::Keep, Processor::BrushMode::Erase},
    {"remove", false, Processor::BandMode::Remove, Processor::BrushMode::Erase},
    {"shift down", false, Processor::BandMode::ShiftDown, Processor::BrushMode::Erase},
    {"eraser", true, Processor::BandMode::Keep, Processor::BrushMode::Erase},
    {"pen", true, Processor::BandMode::Keep, Processor::BrushMode::Fill},
};

// A painted area over the middle of frames 0 ... frames - 1 of a 512-frame sonogram.
Processor::BrushMask maskOver(uint64_t frames) {
    Processor::BrushMask mask(512, 128);
    // Rows are 128 frames apart and the last one must still have 512 frames to cover. For 36001
    // frames that is 35489 / 128, about 277.3, so the stroke runs from about row 83 to row 194 and
    // stays away from both ends.
    const double lastRow = double(frames - 512) / 128;
    mask.paintStroke(lastRow * 0.3, 60, lastRow * 0.7, 70, 12);
    return mask;
}

// Gives each test a fresh pool. Objects local to a test body, such as renderers and clients, are
// destroyed before TearDown takes the pool away.
class PooledRender : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before the processor is built for the pool to be sized from it. Tests still
        // ask threadCount rather than assume a number.
        Processor::setLogicalProcessorCountSource([] { return 4u; });
        processor = std::make_unique<Processor::Processor>(nullptr);
    }
    void TearDown() override {
        // The pool goes first, so its workers have ended before the count source is put back.
        processor.reset();
        Processor::setLogicalProcessorCountSource(nullptr);
    }
    std::unique_ptr<Processor::Processor> processor;
};

} // namespace

// Whatever the pieces, the joined output is the single render's, bit for bit: each band mode
// and both brushes, one to three channels, 16-bit and float output, pieces of whole stretches,
// of odd sizes and longer than the span.
TEST_F(PooledRender, JoinedPiecesEqualOneRenderBitForBit) {
    const uint64_t frames = 36001;
    for (uint32_t channels : {1u, 2u, 3u}) {
        const std::vector<float> samples = signalOf(frames, channels);
        for (const EditCase& edit : editCases) {
            // Odd numbers keep the span from lining up with stretches or pieces. It ends at frame
            // 29004, inside the signal, so there are real samples on both sides of it.
            uint64_t start = 5001;
            uint64_t length = 24003;
            uint64_t stretch = 0;
            uint32_t window = 0;
            std::shared_ptr<Processor::BandFilter> band;
            std::shared_ptr<Processor::BrushFilter> brush;
            if (edit.brush) {
                brush = std::make_shared<Processor::BrushFilter>(maskOver(frames), edit.brushMode,
                                                                 rate, channels);
                // Prepared once, before singleRender and copiesOf take their copies from it.
                brush->prepare(readerOf(samples, channels));
                // A brush sets its own span, so the start and length above serve only the band
                // cases.
                start = brush->start();
                length = brush->length();
                stretch = brush->stretchFrames();
                window = brush->windowSize();
            } else {
                Processor::BandSelection selection;
                selection.mode = edit.band;
                selection.low = 0.15;
                selection.high = 0.25;
                selection.start = start;
                selection.length = length;
                band = std::make_shared<Processor::BandFilter>(selection, rate, channels);
                stretch = band->stretchFrames();
                window = band->windowSize();
            }
            for (const AudioParams& format :
                 {formatOf(16, false, channels), formatOf(32, true, channels)}) {
                const std::vector<uint8_t> expected =
                    band ? singleRender(*band, samples, format, start, length)
                         : singleRender(*brush, samples, format, start, length);
                // With a length of 24003, pieces of 997 make 25 with only 75 frames in the last,
                // pieces of 4099 make 6 with 3508 in the last, and length + 5 makes a single short
                // one.
                for (uint64_t piece : {PieceRenderer::pieceFramesFor(stretch, rate), stretch,
                                       uint64_t(997), uint64_t(4099), length + 5}) {
                    SCOPED_TRACE(std::string(edit.name) + ", " + std::to_string(channels) +
                                 " channels, " + std::to_string(format.bits) + " bits, pieces of " +
                                 std::to_string(piece));
                    // The window size serves as the reach, and the input starts that many frames
                    // before the span. That first frame is signed, since it may be negative.
                    PieceRenderer renderer(*processor, format, start, length, piece, window,
                                           inputOf(samples, channels, start, length, window),
                                           static_cast<int64_t>(start) - window,
                                           band ? PieceRenderer::copiesOf(band)
                                                : PieceRenderer::copiesOf(brush));
                    // Rounded up, so a partial last piece counts as one.
                    EXPECT_EQ(renderer.pieces(), (length + piece - 1) / piece);
                    ASSERT_TRUE(renderer.run());
                    EXPECT_EQ(renderer.piecesDone(), renderer.pieces());
                    EXPECT_TRUE(renderer.output() == expected);
                }
            }
        }
    }
}

TEST(PieceFrames, WholeStretchesOfAtLeastAQuarterSecond) {
    EXPECT_EQ(PieceRenderer::pieceFramesFor(8192, 8000), 8192u);
    // A quarter second is 11025 frames here; one stretch of 8192 is too short, so two are used.
    EXPECT_EQ(PieceRenderer::pieceFramesFor(8192, 44100), 16384u);
    EXPECT_EQ(PieceRenderer::pieceFramesFor(32768, 48000), 32768u);
    // At least 12000 frames are needed: five stretches give 10240, six give 12288.
    EXPECT_EQ(PieceRenderer::pieceFramesFor(2048, 48000), 12288u);
}

// Progress counts pieces; false from it cancels: no more pieces start, the running ones stop,
// and nothing of the renderer runs once it has returned.
TEST_F(PooledRender, CancelStopsRunningPiecesAndWithdrawsQueuedOnes) {
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    const auto slow = [&] {
        return PieceRenderer::Piece([&](const PieceRenderer::Reader&, uint64_t, uint64_t, float*,
                                        const PieceRenderer::Progress& progress) {
            ++started;
            ++running;
            // A slow piece never finishes by itself. It leaves only when progress returns false,
            // so the test can end only if the cancel reaches pieces already running.
            while (progress(0, 1)) {
                std::this_thread::yield();
            }
            --running;
            return false;
        });
    };
    const AudioParams format = formatOf(16, false, 2);
    // 1000 frames in pieces of 10 make 100 pieces, far more than there are workers, so most are
    // still queued when the cancel comes. Two channels need 2000 samples, and the reach is 0.
    PieceRenderer renderer(*processor, format, 0, 1000, 10, 0, std::vector<float>(2000), 0, slow);
    EXPECT_EQ(renderer.pieces(), 100u);
    std::vector<uint64_t> seen;
    EXPECT_FALSE(renderer.run([&](uint64_t done, uint64_t total) {
        seen.push_back(done);
        EXPECT_EQ(total, 100u);
        // Goes on until all workers but one hold a piece, then returns false. Cancelling sooner
        // would make the started count below depend on timing.
        return started.load() < int(processor->threadCount()) - 1;
    }));
    // Read straight after run returns: it must have waited for the running pieces to leave, as
    // they use variables of this test.
    EXPECT_EQ(running.load(), 0);
    // No queued piece began after the cancel, and the pieces that returned false are not counted
    // as done.
    EXPECT_EQ(started.load(), int(processor->threadCount()) - 1);
    EXPECT_EQ(renderer.piecesDone(), 0u);
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](uint64_t d) { return d == 0; }));
}

// An edit never holds every worker: while its pieces keep all the others busy, playback and
// drawing requests are still served.
TEST_F(PooledRender, AWorkerStaysFreeForPlaybackAndDrawing) {
    std::atomic<int> running{0};
    std::atomic<bool> release{false};
    const auto holding = [&] {
        return PieceRenderer::Piece([&](const PieceRenderer::Reader&, uint64_t, uint64_t, float*,
                                        const PieceRenderer::Progress&) {
            ++running;
            while (!release.load()) {
                std::this_thread::yield();
            }
            --running;
            return true;
        });
    };
    PieceRenderer renderer(*processor, formatOf(16, false, 1), 0, 1000, 10, 0,
                           std::vector<float>(1000), 0, holding);
    const int others = int(processor->threadCount()) - 1;
    // run has not been called yet, so this wait ends only because pieces start as soon as the
    // renderer is built.
    while (running.load() < others) {
        std::this_thread::yield();
    }
    GatedClient client;
    // Every other worker is stuck in a piece, so both answers must come from the one left free.
    ASSERT_TRUE(processor->pushTaskData(dataRequest(&client, 1)));
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&client, 2)));
    ASSERT_TRUE(client.waitDone(2));
    // Still the same number: no piece took the free worker, and none of the held ones has ended.
    EXPECT_EQ(running.load(), others);
    // Has to come before run, which waits for pieces that cannot return until this is set.
    release = true;
    EXPECT_TRUE(renderer.run());
    EXPECT_EQ(renderer.piecesDone(), 100u);
}

// What a piece throws comes out of finish with its message; the other pieces stop.
TEST_F(PooledRender, APiecesErrorReachesTheCaller) {
    std::atomic<int> calls{0};
    const auto failing = [&] {
        return PieceRenderer::Piece([&](const PieceRenderer::Reader& read, uint64_t first,
                                        uint64_t count, float* out,
                                        const PieceRenderer::Progress&) {
            ++calls;
            // Pieces begin at 0, 100, 200 and so on, so exactly one of the ten, the fourth,
            // matches and throws on a worker thread.
            if (first == 300) {
                throw std::runtime_error("Can't read /tmp/take 3.wav: disk gone");
            }
            read(static_cast<int64_t>(first), count, out);
            return true;
        });
    };
    PieceRenderer renderer(*processor, formatOf(32, true, 1), 0, 1000, 100, 0,
                           std::vector<float>(1000), 0, failing);
    try {
        renderer.run();
        // Reached only if run returns normally, which would mean the error was lost on the worker.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't read /tmp/take 3.wav: disk gone");
    }
    // Only a lower bound, since how many other pieces ran before the error depends on scheduling.
    EXPECT_GE(calls.load(), 1);
}

// A piece reads only its own frames and the reach around them.
TEST_F(PooledRender, APieceReadsOnlyItsSlice) {
    const auto greedy = [] {
        return PieceRenderer::Piece([](const PieceRenderer::Reader& read, uint64_t first,
                                       uint64_t count, float* out, const PieceRenderer::Progress&) {
            std::vector<float> wide(count + 20);
            // Asks for 10 frames more on each side than the piece has, which is just what a reach
            // of 10 permits. first counts in frames of the whole signal, not from the start of the
            // span.
            read(static_cast<int64_t>(first) - 10, count + 20, wide.data());
            std::copy(wide.begin() + 10, wide.begin() + 10 + count, out);
            return true;
        });
    };
    // Frames 0 to 1199 cover more than the widest read, 90 to 1109. The refusal further down
    // therefore comes from the stated reach and not from a lack of samples.
    std::vector<float> input(1200);
    for (size_t i = 0; i < input.size(); ++i) {
        // Dividing by a power of two is exact in float, so the copied values can be compared for
        // equality.
        input[i] = float(i) / 2048.0f;
    }
    // 1000 frames in pieces of 64 make 16, the last with 40 frames. It too reads its full reach,
    // past the end of the span.
    PieceRenderer wideEnough(*processor, formatOf(32, true, 1), 100, 1000, 64, 10, input, 0,
                             greedy);
    ASSERT_TRUE(wideEnough.run());
    std::vector<float> out(1000);
    // The output is raw bytes: 1000 mono frames of 4 bytes each, copied into floats before
    // comparing.
    std::memcpy(out.data(), wideEnough.output().data(), 4000);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin() + 100));

    // A reach of 9 is one frame short of what each piece asks for, so the read fails and the error
    // comes out of run.
    PieceRenderer tooNarrow(*processor, formatOf(32, true, 1), 100, 1000, 64, 9, input, 0, greedy);
    EXPECT_THROW(tooNarrow.run(), std::runtime_error);
}

// Pieces share the workers with playback and drawing requests pushed meanwhile from other
// threads; every request is answered and the edit's output is still the single render's.
TEST_F(PooledRender, PiecesInterleavedWithPlaybackAndDrawing) {
    const uint32_t channels = 2;
    const std::vector<float> samples = signalOf(50000, channels);
    Processor::BandSelection selection;
    selection.mode = Processor::BandMode::Remove;
    selection.low = 0.1;
    selection.high = 0.2;
    selection.start = 1000;
    selection.length = 45000;
    auto band = std::make_shared<Processor::BandFilter>(selection, rate, channels);
    const AudioParams format = formatOf(16, false, channels);
    const std::vector<uint8_t> expected = singleRender(*band, samples, format, 1000, 45000);

    GatedClient others;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pushed{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop variable changes and ends while the threads
        // still run.
        pushers.emplace_back([&, t] {
            for (uint64_t i = 0; !stop.load(); ++i) {
                const bool ok = t == 0 ? processor->pushTaskData(dataRequest(&others, i))
                                       : processor->pushTaskFFT(fftRequest(&others, i));
                // A push can be refused, for instance when its queue is full. Only accepted
                // requests are counted, as only those will be answered.
                if (ok) {
                    ++pushed;
                }
                std::this_thread::yield();
            }
        });
    }
    // Each round builds a new renderer from the same filter, so a round that altered the shared
    // original would show up in the next. 45000 frames in pieces of 4096 make 11.
    for (int round = 0; round < 3; ++round) {
        const uint32_t window = band->windowSize();
        PieceRenderer renderer(*processor, format, 1000, 45000, 4096, window,
                               inputOf(samples, channels, 1000, 45000, window),
                               1000 - int64_t(window), PieceRenderer::copiesOf(band));
        ASSERT_TRUE(renderer.run());
        EXPECT_TRUE(renderer.output() == expected);
    }
    // A render cancelled while its pieces run.
    {
        const uint32_t window = band->windowSize();
        // Smaller pieces, 44 of them, make it likely that some are still waiting when the cancel
        // arrives.
        PieceRenderer renderer(*processor, format, 1000, 45000, 1024, window,
                               inputOf(samples, channels, 1000, 45000, window),
                               1000 - int64_t(window), PieceRenderer::copiesOf(band));
        renderer.wait(std::chrono::milliseconds(1));
        renderer.cancel();
        // A wait of zero succeeds at once because cancel returns only after the pieces have gone.
        EXPECT_TRUE(renderer.wait(std::chrono::milliseconds(0)));
        // Unless it was quicker than the cancel, nothing is left of it.
        if (renderer.finish()) {
            EXPECT_TRUE(renderer.output() == expected);
        }
    }
    // Must come before the joins, since the pushers loop until they see it.
    stop = true;
    for (std::thread& pusher : pushers) {
        pusher.join();
    }
    // All accepted requests must be answered before the test ends, because the client they point
    // to is destroyed before TearDown stops the pool.
    ASSERT_TRUE(others.waitDone(pushed.load()));
}
