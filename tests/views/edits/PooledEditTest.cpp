#include "views/TrackEdits.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "processor/BandSelection.h"
#include "processor/BrushFilter.h"
#include "processor/BrushMask.h"
#include "processor/Processor.h"
#include "project/TracksGroup.h"
#include "tests/processor/TestClients.h"
#include "tests/views/tracks/ViewsFixture.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace viewstest;

namespace {

constexpr int rate = 8000;
// Nearly 5 s: the band filter's pieces at 8000 Hz are 8192 frames, so the edits take several.
constexpr size_t frames = 38011;

// Two tones in white noise, a little different in each channel.
std::vector<int16_t> signalOf(uint32_t channels) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-800, 800);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double t = double(i) / rate;
            out[i * channels + c] =
                static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * (700.0 + 50 * c) * t) +
                                                 6000 * std::sin(2 * M_PI * 2100.0 * t)) +
                                     noise(random));
        }
    }
    return out;
}

struct Edit {
    const char* name;
    bool brush;
    Processor::BandMode band;
    Processor::BrushMode brushMode;
};

const Edit edits[] = {
    {"Keep band", false, Processor::BandMode::Keep, Processor::BrushMode::Erase},
    {"Remove band", false, Processor::BandMode::Remove, Processor::BrushMode::Erase},
    {"Shift band down", false, Processor::BandMode::ShiftDown, Processor::BrushMode::Erase},
    {"Eraser", true, Processor::BandMode::Keep, Processor::BrushMode::Erase},
    {"Pen", true, Processor::BandMode::Keep, Processor::BrushMode::Fill},
};

// Over frames 1234 ... 1234 + 29999 (odd, past several pieces), 1800 to 2400 Hz.
Processor::BandSelection bandOf(Processor::BandMode mode) {
    Processor::BandSelection band;
    band.mode = mode;
    band.low = 1800.0 / rate;
    band.high = 2400.0 / rate;
    band.start = 1234;
    band.length = 29999;
    return band;
}

// A stroke over the 2100 Hz tone of a 256-frame sonogram, rows 64 apart, from about 0.4 s to
// past the track's end: the edit is clipped there.
Processor::BrushMask brushOf() {
    Processor::BrushMask mask(256, 64);
    mask.paintStroke(50, 67, double(frames / 64 + 8), 67, 10);
    mask.paintDisc(200, 22, 14);
    return mask;
}

class PooledEdits : public ViewsTest {
protected:
    // The same sound twice, as two tracks of the project in one sample format.
    void open(int format, uint32_t channels) {
        samples = signalOf(channels);
        const std::string path = home.file("take" + std::to_string(fileCount++) + ".wav");
        ASSERT_TRUE(testsupport::writeSoundFile(path, samples, int(channels), rate, format));
        single = data->openTrackAudio(path);
        pooled = data->openTrackAudio(path);
        ASSERT_TRUE(single && pooled);
        original = bytesOf(*single);
    }

    static std::vector<uint8_t> bytesOf(TrackAudio& track) {
        std::lock_guard<std::mutex> lock(*track.mutex);
        std::vector<uint8_t> out(track.params.frames * track.params.frameSize());
        EXPECT_EQ(track.readAt(out.data(), track.params.frames, 0), track.params.frames);
        return out;
    }

    bool apply(const Edit& edit, TrackAudio& track, Processor::Processor* processor,
               const std::function<bool(uint64_t, uint64_t)>& progress = {}) {
        if (edit.brush) {
            return processor ? TrackEdits::applyBrush(*processor, track, brushOf(), edit.brushMode,
                                                      progress)
                             : TrackEdits::applyBrush(track, brushOf(), edit.brushMode, progress);
        }
        const Processor::BandSelection band = bandOf(edit.band);
        return processor ? TrackEdits::filterBand(*processor, track, band, progress)
                         : TrackEdits::filterBand(track, band, progress);
    }

    std::vector<int16_t> samples;
    std::shared_ptr<TrackAudio> single;
    std::shared_ptr<TrackAudio> pooled;
    std::vector<uint8_t> original;
};

} // namespace

// Each edit on the workers writes what the edit on one thread writes, bit for bit, in 16-bit
// and float tracks, mono and stereo, as one step that undo takes back exactly; progress counts
// the pieces up to all of them.
TEST_F(PooledEdits, EqualTheSingleThreadEditBitForBit) {
    Processor::Processor& processor = *controller->processor();
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT}) {
        for (uint32_t channels : {1u, 2u}) {
            open(format, channels);
            for (const Edit& edit : edits) {
                SCOPED_TRACE(std::string(edit.name) + ", " + std::to_string(channels) +
                             " channels, " + (format & SF_FORMAT_FLOAT ? "float" : "16-bit"));
                ASSERT_TRUE(apply(edit, *single, nullptr));
                uint64_t lastDone = 0;
                uint64_t pieces = 0;
                ASSERT_TRUE(apply(edit, *pooled, &processor, [&](uint64_t done, uint64_t total) {
                    EXPECT_GE(done, lastDone);
                    lastDone = done;
                    pieces = total;
                    return true;
                }));
                if (!edit.brush) {
                    EXPECT_EQ(pieces, 4u); // 29999 frames in pieces of 8192
                }
                const std::vector<uint8_t> after = bytesOf(*pooled);
                EXPECT_NE(after, original);
                EXPECT_TRUE(after == bytesOf(*single));
                for (TrackAudio* track : {single.get(), pooled.get()}) {
                    std::lock_guard<std::mutex> lock(*track->mutex);
                    ASSERT_TRUE(track->undo());
                    EXPECT_FALSE(track->undo());
                }
                EXPECT_TRUE(bytesOf(*pooled) == original);
            }
        }
    }
}

// A span longer than a batch of input renders batch by batch; the pieces count on across the
// batches, and the edit is still the single-thread one.
TEST_F(PooledEdits, LongSpansRenderInBatches) {
    const size_t longFrames = 1200000;
    std::vector<int16_t> longSamples(longFrames);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> noise(-8000, 8000);
    for (int16_t& sample : longSamples) {
        sample = static_cast<int16_t>(noise(random));
    }
    const std::string path = home.file("long.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(path, longSamples, 1, rate));
    single = data->openTrackAudio(path);
    pooled = data->openTrackAudio(path);
    Processor::BandSelection band = bandOf(Processor::BandMode::Remove);
    band.start = 777;
    band.length = 1150001;
    ASSERT_TRUE(TrackEdits::filterBand(*single, band));
    std::vector<uint64_t> seen;
    uint64_t pieces = 0;
    ASSERT_TRUE(TrackEdits::filterBand(*controller->processor(), *pooled, band,
                                       [&](uint64_t done, uint64_t total) {
                                           seen.push_back(done);
                                           pieces = total;
                                           return true;
                                       }));
    EXPECT_EQ(pieces, (band.length + 8191) / 8192);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), pieces);
    // The first batch ends short of the whole.
    EXPECT_NE(std::find(seen.begin(), seen.end(), (uint64_t(1) << 20) / 8192), seen.end());
    EXPECT_TRUE(bytesOf(*pooled) == bytesOf(*single));
}

// Cancelled from its progress, an edit leaves the track as it was, with nothing to undo.
TEST_F(PooledEdits, CancelLeavesTheTrackAndNoStep) {
    open(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        EXPECT_FALSE(apply(edit, *pooled, controller->processor().get(),
                           [](uint64_t, uint64_t) { return false; }));
        EXPECT_TRUE(bytesOf(*pooled) == original);
        std::lock_guard<std::mutex> lock(*pooled->mutex);
        EXPECT_FALSE(pooled->undo());
    }
}

// With every worker busy the pieces wait in their queue; the dialog comes after half a second,
// and its Cancel withdraws them: the track stays as it was, with nothing to undo. The same edits
// go through once the workers are free.
TEST_F(PooledEdits, DialogCancelWithdrawsWaitingPieces) {
    open(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
    Processor::setLogicalProcessorCountSource([] { return 1u; });
    auto processor = std::make_unique<Processor::Processor>(nullptr);
    Processor::setLogicalProcessorCountSource(nullptr);
    processortest::GatedClient blocker(true);
    ASSERT_TRUE(processor->pushTaskWaveForm(processortest::waveFormRequest(&blocker, 1)));
    ASSERT_TRUE(processor->pushTaskWaveForm(processortest::waveFormRequest(&blocker, 2)));
    ASSERT_TRUE(blocker.waitDone(2));

    QString shown;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(widget);
            if (dialog && dialog->isVisible() && !dialog->wasCanceled()) {
                shown = dialog->labelText();
                dialog->cancel();
            }
        }
    });
    clicker.start(20);
    const struct {
        const Edit& edit;
        const char* label;
    } cases[] = {{edits[1], "Filtering the band..."},
                 {edits[3], "Erasing under the brush..."},
                 {edits[4], "Filling in..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit.name);
        shown.clear();
        const bool done =
            c.edit.brush ? TrackEdits::applyBrushShowingProgress(nullptr, *pooled, brushOf(),
                                                                 c.edit.brushMode, processor.get())
                         : TrackEdits::filterBandShowingProgress(
                               nullptr, *pooled, bandOf(c.edit.band), processor.get());
        EXPECT_FALSE(done);
        EXPECT_EQ(shown.toStdString(), c.label);
        EXPECT_TRUE(bytesOf(*pooled) == original);
        std::lock_guard<std::mutex> lock(*pooled->mutex);
        EXPECT_FALSE(pooled->undo());
    }
    clicker.stop();

    blocker.openGate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit.name);
        ASSERT_TRUE(apply(c.edit, *single, nullptr));
        const bool done =
            c.edit.brush ? TrackEdits::applyBrushShowingProgress(nullptr, *pooled, brushOf(),
                                                                 c.edit.brushMode, processor.get())
                         : TrackEdits::filterBandShowingProgress(
                               nullptr, *pooled, bandOf(c.edit.band), processor.get());
        EXPECT_TRUE(done);
        EXPECT_TRUE(bytesOf(*pooled) == bytesOf(*single));
    }
    processor.reset();
}
