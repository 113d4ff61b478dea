/*
 * Checks the text that describes the point under the pointer: time, frequency, level and the
 * current selection. The first tests call the formatters with plain numbers. The fixture tests
 * open generated tones, lay a view over them and pass it to textFor with an x and a y; y picks the
 * row and so the time, and in a sonogram x picks the frequency bin. The selection fields live on
 * the track, so a test sets them there and asks the same line again.
 */
#include "views/ReadoutLine.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"
#include "tests/views/tracks/ViewsFixture.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackWaveForm.h"

#include <QRegularExpression>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using viewstest::tones;

// Time is frames divided by rate, with the milliseconds shown even when zero: 2560 / 44100 is
// 0.058 s. A rate of 0 gives an empty text.
TEST(ReadoutLine, TimesKeepTheirMilliseconds) {
    const struct {
        uint64_t frames;
        double rate;
        const char* text;
    } cases[] = {
        {0, 44100, "00:00.000"},        {1500, 1000, "00:01.500"},
        {44100, 44100, "00:01.000"},    {2560, 44100, "00:00.058"},
        {8000 * 60, 8000, "01:00.000"}, {uint64_t(3661001) * 48, 48000, "01:01:01.001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadoutLine::timeText(c.frames, c.rate).toStdString(), c.text) << c.frames;
    }
    EXPECT_TRUE(ReadoutLine::timeText(100, 0).isEmpty());
}

TEST(ReadoutLine, FrequenciesAndLevels) {
    EXPECT_EQ(ReadoutLine::frequencyText(0).toStdString(), "0.0 Hz");
    EXPECT_EQ(ReadoutLine::frequencyText(861.328125).toStdString(), "861.3 Hz");
    EXPECT_EQ(ReadoutLine::frequencyText(1076.66).toStdString(), "1.077 kHz");
    EXPECT_EQ(ReadoutLine::frequencyText(22050).toStdString(), "22.050 kHz");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ReadoutLine::levelsText({-6.02}).toStdString(), "-6.0 dBFS");
    EXPECT_EQ(ReadoutLine::levelsText({-6.02, -inf}).toStdString(), "L -6.0 dBFS  R -inf dBFS");
    EXPECT_EQ(ReadoutLine::levelsText({0.04, -12.5, -99.94}).toStdString(),
              "1: 0.0 dBFS  2: -12.5 dBFS  3: -99.9 dBFS");
}

TEST(ReadoutLine, SelectionWithAndWithoutABand) {
    AudioParams format;
    format.bits = 16;
    format.isSigned = true;
    format.channels = 1;
    format.rate = 44100;
    TrackAudio track(format);
    EXPECT_TRUE(ReadoutLine::selectionText(track, 44100, 2048).isEmpty());
    track.selectionStart = 22050;
    track.selectionLength = 44100;
    EXPECT_EQ(ReadoutLine::selectionText(track, 44100, 2048).toStdString(),
              "Selection 00:00.500, length 00:01.000");
    // The band counts bins of the transform it was chosen at, whatever the view shows now.
    track.bandStart = 100;
    // Bins of a 1024-point transform are 43.066 Hz wide at this rate, so bins 100 to 200 span
    // 4.307 to 8.613 kHz.
    track.bandLength = 100;
    track.bandWindowSize = 1024;
    EXPECT_EQ(ReadoutLine::selectionText(track, 44100, 2048).toStdString(),
              "Selection 00:00.500, length 00:01.000, band 4.307 kHz to 8.613 kHz");
    // With no size recorded, the 2048 passed in is used, which halves the bin width and both
    // frequencies.
    track.bandWindowSize = 0;
    EXPECT_EQ(ReadoutLine::selectionText(track, 44100, 2048).toStdString(),
              "Selection 00:00.500, length 00:01.000, band 2.153 kHz to 4.307 kHz");
    // A band reaching past the top stops at half the rate.
    track.bandLength = 5000;
    // Bin 5100 would lie near 110 kHz, so the upper edge is held at 22.050 kHz.
    EXPECT_EQ(ReadoutLine::selectionText(track, 44100, 2048).toStdString(),
              "Selection 00:00.500, length 00:01.000, band 2.153 kHz to 22.050 kHz");
    EXPECT_TRUE(ReadoutLine::selectionText(track, 0, 2048).isEmpty());
}

class ReadoutOverViews : public viewstest::ViewsTest {
protected:
    // The caller owns the view and the group gets only a bare pointer, so group->views must be
    // cleared before anything walks it once the view is gone.
    std::unique_ptr<WidgetTrackSonogram> makeSonogram(const std::shared_ptr<TrackAudio>& audio,
                                                      uint32_t window, int width) {
        auto view =
            std::make_unique<WidgetTrackSonogram>(nullptr, group.get(), controller.get(), audio);
        view->resize(width, 200);
        view->setWindowSize(window);
        view->setStep(256);
        group->views.push_back(view.get());
        return view;
    }
    void TearDown() override { group->views.clear(); }

    // The number after a field's name in the text, or NaN.
    static double field(const QString& text, const QString& pattern) {
        // The pattern needs one capture group, which holds the number. NaN fails EXPECT_NEAR, so a
        // missing field cannot pass unnoticed.
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
        return match.hasMatch() ? match.captured(1).toDouble() : std::nan("");
    }
};

// Over a -6 dBFS tone the line shows the row's time, a frequency within a bin of the tone's and
// the tone's level within half a dB, on the bin and off it.
TEST_F(ReadoutOverViews, ShowsTimeFrequencyAndLevelOverATone) {
    for (double hz : {1000.0, 2153.3203125 /* bin 100 */, 5000.0}) {
        SCOPED_TRACE(hz);
        // Full scale is 32768, so -6 dBFS is an amplitude of about 16423.
        const double amplitude = 32768.0 * std::pow(10.0, -6.0 / 20.0);
        auto audio = openTrack(tones(44100, 44100, {hz}, amplitude), 1, 44100);
        auto view = makeSonogram(audio, 2048, 1024);
        const double binHz = 44100.0 / 2048;
        // The view is 1024 pixels wide, one for each bin, so x is the bin number: 1000 / 21.533 is
        // 46.4, giving bin 46.
        const int x = static_cast<int>(std::lround(hz / binHz));
        ReadoutLine line;
        // Row 10 at 256 frames a row is frame 2560, hence the 00:00.058 below.
        const QString text = line.textFor(*view, x, 10);
        EXPECT_TRUE(text.startsWith("Time 00:00.058   Frequency ")) << text.toStdString();
        double shown = field(text, "Frequency ([0-9.]+) kHz") * 1000.0;
        // Bin 46 reads 990.5 Hz, which the kHz pattern does not match, so the Hz form is tried
        // next.
        if (std::isnan(shown)) {
            shown = field(text, "Frequency ([0-9.]+) Hz");
        }
        EXPECT_NEAR(shown, hz, binHz) << text.toStdString();
        EXPECT_NEAR(field(text, "Level (-?[0-9.]+) dBFS"), -6.0, 0.5) << text.toStdString();
        EXPECT_FALSE(text.contains("Selection"));
        // The view is destroyed at the end of this pass, so its pointer must leave the group
        // first.
        group->views.clear();
    }
}

TEST_F(ReadoutOverViews, StereoScrolledSidewaysAndWithASelection) {
    auto audio = openTrack(tones(44100, 44100, {3000.0, 3000.0}, 16422.0), 2, 44100);
    // 300 pixels of 1024 bins: the view scrolls sideways, and its pointer signal counts the bins
    // scrolled off.
    auto view = makeSonogram(audio, 2048, 300);
    view->horizontalBar()->setValue(50);
    // 3000 Hz falls at 139.3, and bin 139 reads 2.993 kHz. If the scroll of 50 were added again,
    // bin 189 would read 4.070 kHz.
    const int bin = static_cast<int>(std::lround(3000.0 * 2048 / 44100));
    ReadoutLine line;
    const QString text = line.textFor(*view, bin, 0);
    EXPECT_TRUE(text.contains("Frequency 2.993 kHz")) << text.toStdString();
    EXPECT_NEAR(field(text, "L (-?[0-9.]+) dBFS"), -6.0, 0.5) << text.toStdString();
    EXPECT_NEAR(field(text, "R (-?[0-9.]+) dBFS"), -6.0, 0.5) << text.toStdString();

    // 4410 and 22050 frames are 0.1 and 0.5 s, and bins 100 to 150 at 21.533 Hz each end at 3.230
    // kHz.
    audio->selectionStart = 4410;
    audio->selectionLength = 22050;
    audio->bandStart = 100;
    audio->bandLength = 50;
    audio->bandWindowSize = 2048;
    EXPECT_TRUE(
        line.textFor(*view, bin, 0)
            .endsWith("   Selection 00:00.100, length 00:00.500, band 2.153 kHz to 3.230 kHz"));
    // Past the end of the row there is no bin: time and selection only.
    const QString beyond = line.textFor(*view, 1024, 0);
    EXPECT_EQ(beyond.toStdString(), "Time 00:00.000   Selection 00:00.100, length 00:00.500, "
                                    "band 2.153 kHz to 3.230 kHz");
}

TEST_F(ReadoutOverViews, OtherViewsShowTheTimeAlone) {
    auto audio = openTrack(tones(8000, 8000, {440.0}), 1, 8000);
    WidgetTrackWaveForm view(nullptr, group.get(), controller.get(), audio);
    view.resize(128, 200);
    view.setStep(80);
    group->views.push_back(&view);
    // The scroll counts rows and adds to the y of 10 passed below.
    view.scroll = 90;
    ReadoutLine line;
    // Row 100 of 80 frames at 8 kHz.
    EXPECT_EQ(line.textFor(view, 60, 10).toStdString(), "Time 00:01.000");
    // 800 and 1600 frames at 8 kHz are 0.1 and 0.2 s. The x of 60 adds neither frequency nor level
    // in this view.
    audio->selectionStart = 800;
    audio->selectionLength = 1600;
    EXPECT_EQ(line.textFor(view, 60, 10).toStdString(),
              "Time 00:01.000   Selection 00:00.100, length 00:00.200");
}

} // namespace
