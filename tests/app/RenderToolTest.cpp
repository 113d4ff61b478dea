/*
 * Runs the renderer through ToolRun on sound files made on the spot and checks status, output and
 * the pixels of the pictures written. The reference for the default picture comes from ViewRows,
 * which asks the Processor for the same blocks as the sonogram view; a plain picture then serves
 * as reference for the options that rearrange, shrink or crop it. FileShards and RenderProgress
 * are also called directly, where exact parts and exact terminal output matter. Helpers that read
 * pixels do no range checks, so the tests compare sizes before they compare pixels.
 */
#include "app/FileShards.h"
#include "app/RenderProgress.h"
#include "audio/TrackAudio.h"
#include "processor/FrequencyAxis.h"
#include "processor/IProcessorClient.h"
#include "processor/IProcessorOwner.h"
#include "processor/Processor.h"
#include "processor/TaskFFT.h"
#include "tests/app/ToolRun.h"
#include "tests/support/TestSupport.h"
#include "views/SonogramRendering.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using apptest::ToolRun;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the renderer as a shell would; input, when given, is piped to its standard input.
ToolRun run(const std::vector<std::string>& args, const std::string& input = std::string()) {
    return ToolRun::of(TEMBRIX_RENDER, args, input);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A tone in the left channel and a different tone over noise in the right, so that rows and
// both channels differ.
std::vector<int16_t> testSignal(size_t frames, int channels, int rate, double hz = 1000.0) {
    // Samples are interleaved: frame i of channel c is at i * channels + c. Channel c carries a
    // tone at hz * (c + 1), so four channels at the default have 1, 2, 3 and 4 kHz. The swell,
    // with a period of 0.7 s, makes rows at different times differ.
    std::vector<int16_t> out(frames * size_t(channels));
    uint32_t seed = 12345;
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // A fixed seed gives the same samples on each run; the unsigned product wraps, which
            // is well defined. The upper 16 bits become noise between -200 and 200, so tone and
            // noise together stay below 8200 and fit in 16 bits.
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 16) / 65536.0 - 0.5) * 400.0;
            const double tone = std::sin(2.0 * pi * hz * (c + 1) * double(i) / rate);
            const double swell = 0.5 + 0.5 * std::sin(2.0 * pi * double(i) / (rate * 0.7));
            out[i * size_t(channels) + size_t(c)] =
                static_cast<int16_t>(std::lround(8000.0 * swell * tone + (c ? noise : 0.0)));
        }
    }
    return out;
}

std::string makeSound(const TempDir& dir, const std::string& name, size_t frames, int channels,
                      int rate = 44100, double hz = 1000.0) {
    const std::string path = dir.file(name);
    // EXPECT and not ASSERT, which can't be used in a function that returns a value.
    EXPECT_TRUE(
        testsupport::writeSoundFile(path, testSignal(frames, channels, rate, hz), channels, rate));
    return path;
}

// Converting to RGB32 gives the 32-bit pixels that at() relies on. A file that can't be read gives
// a null image, which a test sees as a wrong size or through isNull().
QImage load(const std::string& path) {
    QImage image(QString::fromStdString(path));
    return image.convertToFormat(QImage::Format_RGB32);
}

// The image must have 32 bits per pixel, and x and y must lie inside it; neither is checked.
uint32_t at(const QImage& image, int x, int y) {
    return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x];
}

struct Owner : Processor::IProcessorOwner {};

// The sonogram view's picture of a track: its blocks of 32 rows, asked for as the view asks
// (row 32·b on, the default analysis output) and copied into block images as the view copies
// them, stacked into one picture of every row.
class ViewRows : public Processor::IProcessorClient {
public:
    // Pushes one request per block, waits until taskDone has stored them all, then stacks the
    // blocks into one picture with a row per step and windowSize / 2 bins across.
    static QImage of(const std::string& path, uint32_t windowSize, uint64_t step) {
        auto track = std::make_shared<TrackAudio>(path);
        const uint64_t frames = track->params.frames;
        // Rounded up, so a last partial step still gets a row: 44100 frames at step 256 give 173
        // rows.
        const uint64_t rows = (frames + step - 1) / step;
        // 173 rows need 173 / 32 + 1 = 6 blocks. When the rows are an exact multiple of 32 this
        // asks for one block past the end, from which the copy below takes nothing.
        const uint64_t blocks = rows / 32 + 1;
        QImage picture(int(windowSize / 2), int(rows), QImage::Format_RGB32);
        Owner owner;
        Processor::Processor processor(&owner);
        ViewRows client;
        for (uint64_t b = 0; b < blocks; ++b) {
            Processor::RequestFFT request;
            request.client = &client;
            request.id = b;
            request.kind = 1;
            request.track = track;
            request.windowSize = windowSize;
            request.step = step;
            request.firstColumn = 32 * b;
            request.columns = 32;
            request.output = Processor::FFTOutput::Pixels;
            // A refused request is tried again after a millisecond: a block left out would keep
            // the wait below from ending.
            while (!processor.pushTaskFFT(request)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        std::unique_lock<std::mutex> lock(client.mutex_);
        // The condition is tested before sleeping, so blocks that arrived while requests were
        // still being pushed are counted. Blocks are keyed by request id, so the map's size is the
        // number of different blocks received.
        client.done_.wait(lock, [&] { return client.blocks_.size() == blocks; });
        for (auto& [b, image] : client.blocks_) {
            // Cuts the last block at the picture's end: of 173 rows, block 5 starts at row 160 and
            // gives 13.
            for (int y = 0; y < 32 && int64_t(32 * b) + y < int64_t(rows); ++y) {
                // Both images are windowSize / 2 wide in the same format, so one line has the same
                // number of bytes in each.
                std::memcpy(picture.scanLine(int(32 * b) + y), image.constScanLine(y),
                            size_t(picture.bytesPerLine()));
            }
        }
        return picture;
    }

    // Each task is wanted, since a dropped one would never reach taskDone.
    bool isTaskWanted(uint32_t) override { return true; }
    void taskProgress(int32_t, int32_t) override {}
    // Stores one finished block. The cast holds because this client pushes nothing but FFT
    // requests. The image is filled before the lock is taken, so the mutex covers just the map and
    // the signal.
    void taskDone(Processor::TaskAbstract* task) override {
        auto* fft = static_cast<Processor::TaskFFT*>(task);
        QImage block(int(fft->windowSize / 2), 32, QImage::Format_RGB32);
        copyPixelRows(fft->pixels.data(), fft->resultColumns, fft->windowSize / 2, block);
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_[fft->id] = block;
        done_.notify_all();
    }

private:
    // Guards blocks_, which taskDone fills while of() may be waiting on done_.
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<uint64_t, QImage> blocks_;
};

// Counts the differing pixels and reports them as one failure instead of one for each pixel. The
// size check comes first because at() would read outside a smaller image; its ASSERT leaves this
// helper, not the calling test.
void expectSamePixels(const QImage& actual, const QImage& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            differing += at(actual, x, y) != at(expected, x, y);
        }
    }
    EXPECT_EQ(differing, 0);
}

int brightestColumn(const QImage& image, int y) {
    int best = 0;
    // Starts below any real sum, so a black row gives column 0. Among equal columns the leftmost
    // wins.
    int bestLevel = -1;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb p = at(image, x, y);
        const int level = qRed(p) + qGreen(p) + qBlue(p);
        if (level > bestLevel) {
            bestLevel = level;
            best = x;
        }
    }
    return best;
}

// Takes the larger red, green and blue separately, so the result may be a colour that neither
// pixel has: 0xFF100020 and 0xFF003010 give 0xFF103020. Masked in place, each colour compares
// correctly without shifting.
uint32_t brighterOf(uint32_t a, uint32_t b) {
    return 0xFF000000u | std::max(a & 0xFF0000u, b & 0xFF0000u) |
           std::max(a & 0xFF00u, b & 0xFF00u) | std::max(a & 0xFFu, b & 0xFFu);
}

} // namespace

// The renderer's default picture is the view's cache of the same file: the same rows r·step
// (the rows whose window runs past the end black), the same mapping, pixel for pixel. A length
// that is no multiple of the step, mono and stereo, and a smaller transform with another step.
TEST(RenderToolTest, DefaultPictureIsTheViewsPicture) {
    TempDir dir;
    struct Case {
        const char* name;
        size_t frames;
        int channels;
        uint32_t windowSize;
        uint64_t step;
    };
    // 88323 frames at step 256 make 346 rows, the last starting at 88320 with three frames left;
    // 30000 make 118; 20011 at step 100 make 201.
    for (const Case& c :
         {Case{"stereo.wav", 44100 * 2 + 123, 2, 2048, 256}, Case{"mono.wav", 30000, 1, 2048, 256},
          Case{"small.wav", 20011, 2, 512, 100}}) {
        SCOPED_TRACE(c.name);
        const std::string path = makeSound(dir, c.name, c.frames, c.channels);
        std::vector<std::string> args = {path, "-o", dir.file("out")};
        // The first two cases pass neither option, so they also prove that the defaults are 2048
        // and 256.
        if (c.windowSize != 2048) {
            args.insert(args.end(),
                        {"--fft", std::to_string(c.windowSize), "--step", std::to_string(c.step)});
        }
        const ToolRun result = run(args);
        ASSERT_EQ(result.status, 0) << result.output;
        // With -o the picture is named after the input's stem: mono.wav becomes out/mono.png.
        const std::string png = dir.file("out/" + fs::path(c.name).stem().string() + ".png");
        const QImage picture = load(png);
        const QImage view = ViewRows::of(path, c.windowSize, c.step);
        EXPECT_EQ(view.height(), int((c.frames + c.step - 1) / c.step));
        expectSamePixels(picture, view);
    }
}

TEST(RenderToolTest, OptionsChangeThePictureAsStated) {
    TempDir dir;
    const std::string path = makeSound(dir, "tone.wav", 44100, 2);
    ASSERT_EQ(run({path, "-o", dir.file("plain")}).status, 0);
    const QImage plain = load(dir.file("plain/tone.png"));
    // One column per bin: half of the 2048-point transform.
    ASSERT_EQ(plain.width(), 1024);
    ASSERT_EQ(plain.height(), 173); // 44100 / 256 rounded up

    // Across: the same pixels with time from left to right and bin 0 at the bottom.
    ASSERT_EQ(run({path, "--across", "-o", dir.file("across")}).status, 0);
    const QImage across = load(dir.file("across/tone.png"));
    ASSERT_EQ(across.width(), plain.height());
    ASSERT_EQ(across.height(), plain.width());
    bool transposed = true;
    for (int y = 0; y < plain.height() && transposed; ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // Row y becomes column y, and bin x moves to row height - 1 - x, so bin 0 lands in the
            // bottom row, 1023.
            transposed = transposed && at(across, y, across.height() - 1 - x) == at(plain, x, y);
        }
    }
    EXPECT_TRUE(transposed);

    // Half the rows and half the bins: each pixel the brightest of the four it covers, colour by
    // colour; twice the width repeats each bin.
    ASSERT_EQ(run({path, "--width", "512", "--height", "86", "-o", dir.file("half")}).status, 0);
    const QImage half = load(dir.file("half/tone.png"));
    ASSERT_EQ(half.size(), QSize(512, 86));
    int wrong = 0;
    for (int y = 0; y < 86; ++y) {
        for (int x = 0; x < 512; ++x) {
            uint32_t expected = 0xFF000000u;
            // Row r of the full picture belongs to row r * 86 / 173 of the small one. The loop's
            // bounds are a little wide and the test inside picks the exact rows: y = 0 takes rows
            // 0, 1 and 2; y = 1 looks at 2, 3 and 4 and skips 2.
            for (int r = y * 173 / 86; r < (y + 1) * 173 / 86 + 1 && r < 173; ++r) {
                if (r * 86 / 173 != y) {
                    continue;
                }
                expected =
                    brighterOf(expected, brighterOf(at(plain, 2 * x, r), at(plain, 2 * x + 1, r)));
            }
            wrong += at(half, x, y) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(run({path, "--width", "2048", "-o", dir.file("wide")}).status, 0);
    const QImage wide = load(dir.file("wide/tone.png"));
    ASSERT_EQ(wide.size(), QSize(2048, 173));
    // Columns 2000 and 2001 both show bin 1000.
    EXPECT_EQ(at(wide, 2001, 50), at(plain, 1000, 50));
    EXPECT_EQ(at(wide, 2000, 50), at(plain, 1000, 50));

    // A 1 kHz tone (left channel) sits where the log axis puts 1 kHz.
    ASSERT_EQ(run({path, "--axis", "log", "-o", dir.file("log")}).status, 0);
    const QImage log = load(dir.file("log/tone.png"));
    // Built with the file's rate and the default transform size, so the expected column comes from
    // the axis class and not from a fixed number.
    const Processor::FrequencyAxis axis(Processor::FrequencyScale::Log, 44100.0, 2048);
    const int expectedX = int(std::floor(axis.xOfFrequency(1000.0)));
    EXPECT_NE(expectedX, 46); // where the linear axis has it
    int greenest = 0;
    // Looks at green alone and keeps the leftmost of equal columns, so where a bin spans several
    // columns its first one is found.
    for (int x = 0; x < log.width(); ++x) {
        if (qGreen(at(log, x, 80)) > qGreen(at(log, greenest, 80))) {
            greenest = x;
        }
    }
    // The brightest pixels are those of the tone's nearest bin (46, at 990.5 Hz), within a bin's
    // width (some 3 pixels at that height of the log scale) of 1 kHz.
    const double binPixels = axis.xOfBin(47.0) - axis.xOfBin(46.0);
    EXPECT_LE(std::abs(greenest - expectedX), binPixels + 1);
    // The column found must cover bin 46, which holds even where one column spans several bins.
    EXPECT_LE(axis.firstBin(uint32_t(greenest)), 46u);
    EXPECT_GE(axis.lastBin(uint32_t(greenest)), 46u);
    EXPECT_NEAR(brightestColumn(plain, 80), 46, 1); // 1000 Hz / (44100 / 2048 Hz)

    // Grey levels of one ramp; viridis colours of another; both differ from the default.
    const std::string mono = makeSound(dir, "mono.wav", 44100, 1);
    ASSERT_EQ(run({mono, "--colour", "grey", "-o", dir.file("grey")}).status, 0);
    const QImage grey = load(dir.file("grey/mono.png"));
    ASSERT_EQ(grey.size(), plain.size());
    bool allGrey = true;
    for (int x = 0; x < grey.width(); ++x) {
        const QRgb p = at(grey, x, 80);
        allGrey = allGrey && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
    }
    EXPECT_TRUE(allGrey);
    // The tone must also be bright: a black row would pass the grey check too.
    EXPECT_GT(qGreen(at(grey, 46, 80)), 100);
    ASSERT_EQ(run({path, "--colour", "viridis", "-o", dir.file("viridis")}).status, 0);
    const QImage viridis = load(dir.file("viridis/tone.png"));
    EXPECT_NE(at(viridis, 46, 80), at(plain, 46, 80));
    EXPECT_NE(qRed(at(viridis, 46, 80)), qBlue(at(viridis, 46, 80)));

    // Rulers add margins and keep the picture's pixels; --start and --length crop the rows.
    ASSERT_EQ(run({path, "--ruler", "-o", dir.file("ruler")}).status, 0);
    const QImage ruler = load(dir.file("ruler/tone.png"));
    ASSERT_GT(ruler.width(), plain.width());
    ASSERT_GT(ruler.height(), plain.height());
    // The whole difference in size is taken as the offset, so the margins must lie on the left and
    // at the top, with nothing added to the right or below.
    const int left = ruler.width() - plain.width();
    const int top = ruler.height() - plain.height();
    EXPECT_EQ(at(ruler, left + 46, top + 80), at(plain, 46, 80));
    ASSERT_EQ(run({path, "--start", "0.5", "--length", "0.25", "-o", dir.file("crop")}).status, 0);
    const QImage crop = load(dir.file("crop/tone.png"));
    // Rows starting at frames 22050 ... 33074: rows 87 (22272) to 129 (33024).
    ASSERT_EQ(crop.height(), 43);
    // Cropped rows stay on the grid of the full picture: the first begins at frame 22272, not at
    // the requested 22050, so pixels can be compared row for row.
    EXPECT_EQ(at(crop, 46, 0), at(plain, 46, 87));
    EXPECT_EQ(at(crop, 400, 42), at(plain, 400, 129));
}

TEST(RenderToolTest, MarksAreDrawnOverTheirRows) {
    TempDir dir;
    const std::string path = makeSound(dir, "marked.wav", 44100, 1);
    // 0.5 to 0.6 s is frames 22050 to 26460; 26460 / 256 = 103.4, so the mark reaches into row
    // 103.
    testsupport::writeText(dir.file("marked.txt"), "0.5\t0.6\tone\n");
    ASSERT_EQ(run({path, "-o", dir.file("plain")}).status, 0);
    // The {} stands for the input's path without its ending, which leads to marked.txt beside
    // marked.wav.
    const ToolRun marked = run({path, "--marks", "{}.txt", "-o", dir.file("marked")});
    ASSERT_EQ(marked.status, 0) << marked.output;
    const QImage plain = load(dir.file("plain/marked.png"));
    const QImage picture = load(dir.file("marked/marked.png"));
    ASSERT_EQ(picture.size(), plain.size());
    // Frame 22050 starts in row 86 (22016 ... 22271); the mark ends before row 104.
    const int row = int(std::floor(22050.0 / 256.0));
    // Column 700 is far from the tone in bin 46, so a change there comes from the mark. Rows 86
    // and 91 lie inside it; rows 150 and 20 lie outside and must keep their pixels.
    EXPECT_NE(at(picture, 700, row), at(plain, 700, row));
    EXPECT_NE(at(picture, 700, row + 5), at(plain, 700, row + 5));
    EXPECT_EQ(at(picture, 700, 150), at(plain, 700, 150));
    EXPECT_EQ(at(picture, 700, 20), at(plain, 700, 20));

    // A marks file that can't be found is a failure of the run, with status 1 and the file named.
    const ToolRun missing = run({path, "--marks", dir.file("none.csv"), "-o", dir.file("x")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.output, "none.csv")) << missing.output;
}

// A file that cannot be read is named with the reason; the others are drawn; the exit status is
// 1. A file without frames gets a message and no picture, and is no failure.
TEST(RenderToolTest, BadAndEmptyFilesAmongGoodOnes) {
    TempDir dir;
    const std::string good1 = makeSound(dir, "good1.wav", 5000, 1);
    const std::string good2 = makeSound(dir, "good2.wav", 5000, 2);
    const std::string bad = dir.file("bad.wav");
    testsupport::writeText(bad, "this is no sound file");
    const std::string missing = dir.file("missing.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(dir.file("empty.wav"), {}, 1, 44100));

    // The two unreadable files stand between the good ones, so good2.png shows that the run goes
    // on after a failure.
    const ToolRun mixed = run({good1, bad, missing, good2, "-o", dir.file("out")});
    EXPECT_EQ(mixed.status, 1) << mixed.output;
    EXPECT_TRUE(contains(mixed.output, "Can't open " + bad + ": ")) << mixed.output;
    EXPECT_TRUE(contains(mixed.output, "Can't open " + missing + ": ")) << mixed.output;
    EXPECT_TRUE(fs::exists(dir.file("out/good1.png")));
    EXPECT_TRUE(fs::exists(dir.file("out/good2.png")));
    EXPECT_FALSE(fs::exists(dir.file("out/bad.png")));

    const ToolRun empty = run({dir.file("empty.wav"), good1, "-o", dir.file("empty")});
    EXPECT_EQ(empty.status, 0) << empty.output;
    EXPECT_TRUE(contains(empty.output,
                         "Nothing to draw in " + dir.file("empty.wav") + ": it has no frames"))
        << empty.output;
    EXPECT_FALSE(fs::exists(dir.file("empty/empty.png")));
    EXPECT_TRUE(fs::exists(dir.file("empty/good1.png")));
    // No temporary file is left beside the pictures.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "empty")) {
        ++entries;
    }
    // The one entry is good1.png.
    EXPECT_EQ(entries, 1u);
}

// The shards of a list cover every file exactly once, with 0-based and 1-based job indices, and
// a list read from standard input and given twice over is the same list.
TEST(RenderToolTest, ShardsOfAFolderCoverEveryFileOnce) {
    TempDir dir;
    std::string list;
    std::set<std::string> all;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".wav";
        list += makeSound(dir, name, 600, 1) + "\n";
        all.insert(dir.file("out/f" + std::to_string(i) + ".png"));
    }
    // Each path appears twice, so a shard that kept duplicates would report more than ten pictures
    // in all.
    testsupport::writeText(dir.file("list.txt"), list + list);
    for (const int n : {1, 3, 7}) {
        for (const int base : {0, 1}) {
            SCOPED_TRACE("N " + std::to_string(n) + " from " + std::to_string(base));
            std::multiset<std::string> written;
            // Base 0 runs k from 0 to n - 1, base 1 from 1 to n. In the second case k = n has to
            // stand for shard 0, or that part would be missing.
            for (int k = base; k < n + base; ++k) {
                const ToolRun shard =
                    run({"--files-from", "-", "--shard",
                         std::to_string(k) + "/" + std::to_string(n), "-o", dir.file("out")},
                        list + list);
                ASSERT_EQ(shard.status, 0) << shard.output;
                // All shards write into the same folder, so the files there can't tell which run
                // made them. The paths are read from the output instead: each follows the six
                // characters of "Wrote " and ends at the line break.
                for (size_t at = shard.output.find("Wrote "); at != std::string::npos;
                     at = shard.output.find("Wrote ", at + 1)) {
                    const size_t end = shard.output.find('\n', at);
                    written.insert(shard.output.substr(at + 6, end - at - 6));
                }
            }
            // The multiset keeps repeats, so its size shows a file drawn by two shards, and the
            // set comparison below shows a missing or unexpected one.
            EXPECT_EQ(written.size(), all.size());
            EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), all);
        }
    }
    // The same doubled list, now from a file and without a shard, so one run covers it whole.
    const ToolRun fromFile = run({"--files-from", dir.file("list.txt"), "-o", dir.file("again")});
    EXPECT_EQ(fromFile.status, 0) << fromFile.output;
    EXPECT_TRUE(fs::exists(dir.file("again/f9.png")));
}

TEST(RenderToolTest, ShardPartsAreEqualAndDisjoint) {
    std::vector<std::string> paths;
    for (int i = 0; i < 23; ++i) {
        // Added from p22 down to p0, so the sorted parts checked below can't come from the input
        // order.
        paths.push_back("p" + std::to_string(22 - i));
    }
    paths.push_back("p3");   // twice
    paths.push_back("./p4"); // and in another spelling
    // 25 entries are 23 different files. Seven shards get 3 or 4 each; thirty shards get 0 or 1,
    // so empty parts are allowed.
    for (const uint64_t n : {1u, 3u, 7u, 30u}) {
        std::multiset<std::string> seen;
        for (uint64_t k = 0; k < n; ++k) {
            const std::vector<std::string> part = FileShards::shard(paths, k, n);
            EXPECT_GE(part.size(), 23 / n);
            EXPECT_LE(part.size(), 23 / n + 1);
            EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
            seen.insert(part.begin(), part.end());
        }
        // 23 entries with repeats counted and 23 without: no file is in two parts and none is
        // lost.
        EXPECT_EQ(seen.size(), 23u);
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 23u);
        // Index n gives the same part as index 0, which is what lets job indices start at 1.
        EXPECT_EQ(FileShards::shard(paths, n, n), FileShards::shard(paths, 0, n));
    }
    uint64_t k = 0;
    uint64_t n = 0;
    // Refused are an empty or incomplete text, an index above the count, a count of 0, a sign,
    // letters, trailing characters and a space inside. An index equal to the count is accepted, as
    // 3/3 shows below.
    for (const char* bad : {"", "3", "4/3", "1/0", "-1/3", "a/3", "1/3x", "1/ 3"}) {
        EXPECT_FALSE(FileShards::parseShard(bad, k, n)) << bad;
    }
    EXPECT_TRUE(FileShards::parseShard("3/3", k, n));
    EXPECT_EQ(k, 3u);
    EXPECT_EQ(n, 3u);
}

TEST(RenderToolTest, KeepSkipsANewerPictureAndRedoesAnOlderOne) {
    TempDir dir;
    const std::string path = makeSound(dir, "kept.wav", 3000, 1);
    const std::string picture = dir.file("kept.png");
    ASSERT_EQ(run({path}).status, 0); // beside the input without -o
    ASSERT_TRUE(fs::exists(picture));

    // The text makes it visible whether the file was written again. The time is set after writing,
    // because writing changes it, and a whole hour apart leaves no doubt about which file is
    // newer.
    testsupport::writeText(picture, "stale");
    fs::last_write_time(picture, fs::last_write_time(path) + std::chrono::hours(1));
    const ToolRun kept = run({path, "--keep"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_TRUE(contains(kept.output, "Kept " + picture)) << kept.output;
    EXPECT_EQ(testsupport::readText(picture), "stale");

    // Now older than the sound, so the same option has to draw it again.
    fs::last_write_time(picture, fs::last_write_time(path) - std::chrono::hours(1));
    const ToolRun redone = run({path, "--keep"});
    EXPECT_EQ(redone.status, 0);
    EXPECT_TRUE(contains(redone.output, "Wrote " + picture)) << redone.output;
    // The file loads as an image, so the text was really replaced.
    EXPECT_FALSE(load(picture).isNull());
}

TEST(RenderToolTest, HelpVersionAndUsageErrors) {
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Besides the options, the help must give the defaults 2048 and 256 and name the job array
    // variable.
    for (const char* word : {"--fft",        "--step",     "--colour",     "--axis",
                             "--brightness", "--contrast", "--channels",   "--start",
                             "--length",     "--width",    "--height",     "--across",
                             "--ruler",      "--marks",    "--files-from", "--shard",
                             "--keep",       "-j",         "--help",       "--version",
                             "-o",           "2048",       "256",          "SLURM_ARRAY_TASK_ID"}) {
        EXPECT_TRUE(contains(help.output, word)) << word;
    }
    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(contains(version.output, "tembrix-render ")) << version.output;
    // Each of these ends with status 2. No a.wav is created here, so a 2 rather than a 1 shows
    // that the arguments are judged before the sound is opened. A list file that can't be read
    // counts as a usage error as well, unlike a marks file, which gives 1.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"--frobnicate", "a.wav"},
                                               {"--fft", "1000", "a.wav"},
                                               {"--fft"},
                                               {"--colour", "pink", "a.wav"},
                                               {"--axis", "bark", "a.wav"},
                                               {"--shard", "4/3", "a.wav"},
                                               {"--channels", "1-3", "a.wav"},
                                               {"--contrast", "5", "a.wav"},
                                               {"-j", "0", "a.wav"},
                                               {"--files-from", "/nonexistent/list"}}) {
        const ToolRun result = run(bad);
        // The first case has no arguments, so bad[0] may be read only when the list isn't empty.
        EXPECT_EQ(result.status, 2) << (bad.empty() ? "" : bad[0]) << result.output;
    }
}

// A channel that the file lacks is a failure of that file only.
TEST(RenderToolTest, ChannelsPickThePairShown) {
    TempDir dir;
    const std::string four = makeSound(dir, "four.wav", 4000, 4);
    const std::string mono = makeSound(dir, "mono.wav", 4000, 1);
    // Channels count from 1: 3-4 shows the tones at 3 and 4 kHz, so the picture must differ from
    // the default one of the same file.
    const ToolRun pair = run({four, "--channels", "3-4", "-o", dir.file("pair")});
    ASSERT_EQ(pair.status, 0) << pair.output;
    ASSERT_EQ(run({four, "-o", dir.file("first")}).status, 0);
    EXPECT_NE(load(dir.file("pair/four.png")), load(dir.file("first/four.png")));
    // The mono file comes first, so four.png also shows that its failure doesn't stop the run.
    const ToolRun lacking = run({mono, four, "--channels", "3-4", "-o", dir.file("lack")});
    EXPECT_EQ(lacking.status, 1);
    EXPECT_TRUE(contains(lacking.output, mono)) << lacking.output;
    EXPECT_TRUE(fs::exists(dir.file("lack/four.png")));
}

// On a terminal the oldest unfinished file shows a bar redrawn in place and the files' last lines
// come in input order, whatever order they end in; elsewhere only the last lines, as they come.
TEST(RenderToolTest, ProgressIsOneLinePerFile) {
    std::ostringstream out;
    std::ostringstream errors;
    // The third argument selects terminal behaviour; progress goes to the first stream and
    // messages to the second.
    RenderProgress terminal(out, errors, true);
    terminal.update(0, "a.wav", 0.0);
    // File 0 is the oldest unfinished one, so this update draws nothing.
    terminal.update(1, "b.wav", 0.5);
    terminal.update(0, "a.wav", 0.42);
    terminal.update(0, "a.wav", 0.423); // the same percentage: nothing drawn
    // Held back until file 0 ends, so nothing appears in the output yet.
    terminal.finish(1, "Wrote b.png");
    // Clears the bar, writes to the error stream and draws the bar again, which gives the bare
    // clearing sequence and the repeated 42% line below.
    terminal.message("Can't open c.wav: Format not recognised");
    // An empty last line prints nothing, not even a line break.
    terminal.finish(2, "");
    terminal.finish(0, "Wrote a.png");
    // Each redraw returns to the line's start and erases it with the terminal sequence. The bar
    // has 30 cells: 0.42 * 30 = 12.6, rounded down to 12 filled. Finishing file 0 prints its line
    // and then the one held for file 1.
    EXPECT_EQ(out.str(), "\r\033[K[..............................]   0% a.wav"
                         "\r\033[K[############..................]  42% a.wav"
                         "\r\033[K"
                         "\r\033[K[############..................]  42% a.wav"
                         "\r\033[KWrote a.png\nWrote b.png\n");
    EXPECT_EQ(errors.str(), "Can't open c.wav: Format not recognised\n");

    std::ostringstream plainOut;
    // Without a terminal, updates write nothing and each last line appears at once, so b comes
    // before a.
    RenderProgress plain(plainOut, errors, false);
    plain.update(0, "a.wav", 0.5);
    plain.finish(1, "Wrote b.png");
    plain.finish(0, "Wrote a.png");
    EXPECT_EQ(plainOut.str(), "Wrote b.png\nWrote a.png\n");
}
