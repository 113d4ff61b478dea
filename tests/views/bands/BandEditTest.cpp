#include "views/TrackEdits.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "core/Settings.h"
#include "playback/AudioDevice.h"
#include "playback/WaveOutTestSink.h"
#include "processor/BandFilter.h"
#include "processor/BandSelection.h"
#include "project/TracksGroup.h"
#include "tests/views/tracks/SonogramFixture.h"
#include "views/WidgetTrackSonogram.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace viewstest;

namespace {

constexpr int rate = 8000;
constexpr uint32_t window = 256; // bins of 31.25 Hz
constexpr uint64_t spanStart = 3000;
constexpr uint64_t spanLength = 8000;

// A stereo track of 440 Hz on the left and 1000 Hz on the right, the band 750-1250 Hz over a
// time span in the middle, shown in a sonogram.
class BandEdits : public SonogramEditFixture<> {
protected:
    void SetUp() override {
        samples = tones(16000, rate, {440.0, 1000.0});
        track = openTrack(samples, 2, rate);
        view = makeView(track, window, 64, QSize(128, 100));
        track->selected = true;
        track->selectionStart = spanStart;
        track->selectionLength = spanLength;
        track->bandStart = 24;
        track->bandLength = 16;
        view->refresh();
    }

    // The frames the edit must leave: the band filter over the original samples, stored back
    // in 16 bits.
    std::vector<int16_t> expectedFor(Processor::BandMode mode) {
        Processor::BandSelection band;
        EXPECT_TRUE(Processor::bandSelectionOf(*track, window, mode, band));
        Processor::BandFilter filter(band, rate, 2);
        std::vector<float> values(samples.size());
        EXPECT_TRUE(filter.render(Processor::BandFilter::trackReader(*track, true), 0,
                                  samples.size() / 2, values.data()));
        std::vector<int16_t> out(values.size());
        SampleFormat::fromFloat(values.data(), 1.0f, values.size(), track->params, out.data());
        return out;
    }

    // Peak of one channel in the middle of the span.
    static int peakInside(const std::vector<int16_t>& s, int channel) {
        int peak = 0;
        for (uint64_t i = spanStart + 1000; i < spanStart + spanLength - 1000; ++i) {
            peak = std::max(peak, std::abs(int(s[i * 2 + channel])));
        }
        return peak;
    }
};

} // namespace

// Each entry of the selection menu is one undoable step that writes the filtered span and
// nothing else.
TEST_F(BandEdits, MenuEntriesFilterTheSpanAsOneStep) {
    const struct {
        const char* text;
        Processor::BandMode mode;
        const char* keys;
        int quietChannel; // the tone the edit takes away
    } cases[] = {
        {"Keep band", Processor::BandMode::Keep, "Ctrl+B", 0},
        {"Remove band", Processor::BandMode::Remove, "Ctrl+Shift+B", 1},
        {"Shift band down", Processor::BandMode::ShiftDown, "Ctrl+Alt+B", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<int16_t> expected = expectedFor(c.mode);
        std::unique_ptr<QMenu> menu(view->makeContextMenu(int(spanStart / 64) + 10));
        QAction* action = findAction(menu.get(), c.text);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isEnabled());
        EXPECT_EQ(action->shortcut().toString().toStdString(), c.keys);
        action->trigger();
        EXPECT_TRUE(errors.empty());

        const std::vector<int16_t> after = readSamples(*track);
        ASSERT_EQ(after.size(), samples.size());
        EXPECT_EQ(after, expected);
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + spanStart * 2, samples.begin()));
        EXPECT_TRUE(std::equal(after.begin() + (spanStart + spanLength) * 2, after.end(),
                               samples.begin() + (spanStart + spanLength) * 2));
        EXPECT_LT(peakInside(after, c.quietChannel), 10);
        EXPECT_GT(peakInside(after, 1 - c.quietChannel), 9000);

        {
            std::lock_guard<std::mutex> lock(*track->mutex);
            ASSERT_TRUE(track->undo());
            EXPECT_FALSE(track->undo());
        }
        EXPECT_EQ(readSamples(*track), samples);
    }
}

TEST_F(BandEdits, NeedABandAndFramesUnderTheSpan) {
    track->bandLength = 0;
    std::unique_ptr<QMenu> menu(view->makeContextMenu(int(spanStart / 64) + 10));
    for (const char* text : {"Keep band", "Remove band", "Shift band down"}) {
        EXPECT_EQ(findAction(menu.get(), text), nullptr) << text;
    }
    Processor::BandSelection band;
    EXPECT_FALSE(Processor::bandSelectionOf(*track, window, Processor::BandMode::Keep, band));

    band.low = 0.1;
    band.high = 0.2;
    band.start = 16000;
    band.length = 100;
    EXPECT_FALSE(TrackEdits::filterBand(*track, band));
    band.start = 0;
    band.high = 0.1;
    EXPECT_FALSE(TrackEdits::filterBand(*track, band));
    // Cancelled: the track stays as it was, with nothing to undo.
    band.high = 0.2;
    band.length = 16000;
    EXPECT_FALSE(TrackEdits::filterBand(*track, band, [](uint64_t, uint64_t) { return false; }));
    EXPECT_EQ(readSamples(*track), samples);
    std::lock_guard<std::mutex> lock(*track->mutex);
    EXPECT_FALSE(track->undo());
}

// With a band tool on, the controller's playback of the track is the band filter of the
// selection: the bytes reaching the output are those the matching edit writes.
TEST_F(BandEdits, PlaybackThroughTheBandToolMatchesTheEdit) {
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::Immediate);
    waveOutUseTestSink(sink);
    const uint32_t units = controller->settings().misc.default_fftwin;
    track->bandStart = 24 * units / window;
    track->bandLength = 16 * units / window;
    // A selection running past the track's end plays as the edit writes it: clipped there.
    track->selectionLength = 20000;
    const struct {
        const char* tool;
        Processor::BandMode mode;
    } cases[] = {{"bandbass", Processor::BandMode::Keep},
                 {"bandsuppress", Processor::BandMode::Remove},
                 {"bandbass_zero", Processor::BandMode::ShiftDown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        auto& states = controller->settings().toolbar.states;
        states["bandbass"] = states["bandsuppress"] = states["bandbass_zero"] = 0;
        states[c.tool] = 1;
        Processor::BandSelection band;
        ASSERT_TRUE(Processor::bandSelectionOf(*track, units, c.mode, band));
        band.length = samples.size() / 2 - band.start;
        Processor::BandFilter filter(band, rate, 2);
        std::vector<float> values(samples.size());
        ASSERT_TRUE(filter.render(Processor::BandFilter::trackReader(*track, true), 0,
                                  samples.size() / 2, values.data()));
        std::vector<int16_t> expected(values.size());
        SampleFormat::fromFloat(values.data(), 1.0f, values.size(), track->params, expected.data());

        const size_t before = sink->bytes().size();
        ASSERT_TRUE(controller->play(data));
        // Every frame of the track is played; waiting on the device's state instead could end
        // the wait before the playback has even started.
        ASSERT_TRUE(waitFor([&] { return sink->bytes().size() >= before + expected.size() * 2; }));
        controller->stop();
        const std::vector<char> bytes = sink->bytes();
        ASSERT_GE(bytes.size(), before + expected.size() * 2);
        std::vector<int16_t> played(expected.size());
        std::memcpy(played.data(), bytes.data() + before, played.size() * 2);
        EXPECT_EQ(played, expected);
    }
    // Tool off: the track plays as it is.
    controller->settings().toolbar.states["bandbass_zero"] = 0;
    const size_t before = sink->bytes().size();
    ASSERT_TRUE(controller->play(data));
    ASSERT_TRUE(waitFor([&] { return sink->bytes().size() >= before + samples.size() * 2; }));
    controller->stop();
    const std::vector<char> bytes = sink->bytes();
    std::vector<int16_t> played(samples.size());
    std::memcpy(played.data(), bytes.data() + before, played.size() * 2);
    EXPECT_EQ(played, samples);
    waveOutUseSystemOutput();
}

// A band chosen on a view with another transform size than the default is played in that view's
// bins, so it filters the frequencies the user saw.
TEST_F(BandEdits, PlaybackMeasuresTheBandInTheSizeItWasChosenAt) {
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::Immediate);
    waveOutUseTestSink(sink);
    ASSERT_NE(controller->settings().misc.default_fftwin, window);
    track->bandWindowSize = window;
    auto& states = controller->settings().toolbar.states;
    states["bandbass"] = 1;
    states["bandsuppress"] = states["bandbass_zero"] = 0;
    const std::vector<int16_t> expected = expectedFor(Processor::BandMode::Keep);

    ASSERT_TRUE(controller->play(data));
    ASSERT_TRUE(waitFor([&] { return sink->bytes().size() >= expected.size() * 2; }));
    controller->stop();
    const std::vector<char> bytes = sink->bytes();
    ASSERT_GE(bytes.size(), expected.size() * 2);
    std::vector<int16_t> played(expected.size());
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    EXPECT_EQ(played, expected);
    states["bandbass"] = 0;
    waveOutUseSystemOutput();
}
