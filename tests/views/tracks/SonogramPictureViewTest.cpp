/*
 * Checks how the picture options of a sonogram view, its colour map, frequency axis, brightness
 * and contrast, change the pixels it paints. The tests open generated tracks, show them in views,
 * wait until the analysis has settled and grab the image. In an unscrolled view row y shows the
 * spectrum that starts at frame y * step, which lets the expected pixels be computed
 * independently. Other tests follow the options through the mouse selection, the header menu and
 * the stored settings.
 */
#include "tests/views/tracks/SonogramFixture.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "processor/BandSelection.h"
#include "processor/FFT.h"
#include "processor/RealFFT.h"
#include "processor/SonogramPicture.h"
#include "tests/processor/AnalysisReference.h"
#include "views/WidgetTrackSonogram.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace viewstest {
namespace {

using Processor::ColourMap;
using Processor::FrequencyScale;
using Processor::PictureOptions;

// The outline of the selection has exactly this colour, while its fill is translucent, so a pixel
// equal to it marks an edge.
const QRgb selectionColour = qRgb(0x42, 0xAA, 0xFF);

// Leaving out the last two arguments gives 0 dB and the default contrast, so that colours and
// scale alone can differ from the defaults.
PictureOptions optionsOf(ColourMap colours, FrequencyScale scale, double brightness = 0.0,
                         double contrast = PictureOptions::defaultContrastDb) {
    PictureOptions options;
    options.brightnessDb = brightness;
    options.contrastDb = contrast;
    options.colours = colours;
    options.scale = scale;
    return options;
}

// A view whose brightness and contrast questions are answered by the test.
class AnsweredSonogram : public WidgetTrackSonogram {
public:
    using WidgetTrackSonogram::WidgetTrackSonogram;
    // Waits while the object is still whole: after this body the members below are destroyed, and
    // virtual calls no longer reach the overrides of this class.
    ~AnsweredSonogram() override { waitForAnswers(); }
    bool answer = true;
    double value = 0;
    QString askedTitle;

protected:
    bool askDecibels(const QString& title, const QString&, double, double low, double high,
                     double& chosen) override {
        askedTitle = title;
        // Limits the preset value as a dialog would. It is written even when the answer is false,
        // so a caller has to go by the return value to notice a cancel.
        chosen = std::clamp(value, low, high);
        return answer;
    }
};

// Shares its name with Processor::SonogramPicture, which has to be written with its namespace
// inside the tests.
class SonogramPicture : public SonogramFixture {
protected:
    QImage pictureOf(WidgetTrackSonogram& view) {
        // An EXPECT, because the fatal ASSERT macros need a function returning void. After a
        // timeout the failure is recorded and the unfinished picture is still returned.
        EXPECT_TRUE(waitFor([&] { return settled(view); }));
        return view.grab().toImage();
    }

    // The powers of bins 0 … n/2 - 1 of the n frames of a mono track from frame start, as the
    // analysis computes them.
    static std::vector<double> powersAt(const std::vector<int16_t>& samples, uint64_t start,
                                        uint32_t n) {
        Processor::RealFFT plan(n);
        std::vector<float> weights;
        Processor::hannWindow(weights, n);
        // The range is not checked, so start + n must not pass the end of samples. The last row
        // used below ends at frame 159 * 64 + 256 = 10432 of 25600.
        const std::vector<float> frames(samples.begin() + static_cast<long>(start),
                                        samples.begin() + static_cast<long>(start + n));
        std::vector<double> powers(n / 2);
        plan.powerSpectra(frames.data(), 1, 1, weights.data(), powers.data(), nullptr);
        return powers;
    }
};

std::vector<int16_t> monoSignal(size_t frames) {
    const std::vector<int16_t> stereo = AnalysisReference::mixedStereoSignal(frames, 5);
    std::vector<int16_t> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        // The signal is interleaved, so the even indices are its first channel.
        mono[i] = stereo[2 * i];
    }
    return mono;
}

// The strict comparison keeps the leftmost of equally bright pixels, and a wholly black row gives
// 0.
int brightestPixel(const QImage& image, int y) {
    int best = 0;
    for (int x = 1; x < image.width(); ++x) {
        if (qGray(pixelAt(image, x, y)) > qGray(pixelAt(image, best, y))) {
            best = x;
        }
    }
    return best;
}

TEST_F(SonogramPicture, OptionsChangeThePaintedPixelsAsStated) {
    const uint32_t n = 256;
    const uint32_t step = 64;
    const std::vector<int16_t> samples = monoSignal(step * 400);
    auto track = openTrack(samples, 1, 8000);
    // The cursor row lies below the rows looked at.
    track->cursor = samples.size() - 1;
    // One column for each bin from 0 to 127, so pixel x can be compared with powers[x] without
    // scrolling or scaling.
    const QSize size(static_cast<int>(n / 2), 160);
    auto plain = makeView(track, n, step, size);
    EXPECT_TRUE(plain->pictureOptions().isDefault());
    auto grey = makeView(track, n, step, size);
    grey->setPictureOptions(optionsOf(ColourMap::Grey, FrequencyScale::Linear));
    const PictureOptions viridisLog = optionsOf(ColourMap::Viridis, FrequencyScale::Log);
    auto viridis = makeView(track, n, step, size);
    viridis->setPictureOptions(viridisLog);
    const PictureOptions brighter = optionsOf(ColourMap::Grey, FrequencyScale::Linear, 20.0, 100.0);
    auto bright = makeView(track, n, step, size);
    bright->setPictureOptions(brighter);

    // A grey ramp of one channel is the original picture, pixel for pixel.
    const QImage original = pictureOf(*plain);
    EXPECT_EQ(pictureOf(*grey), original);

    const QImage viridisImage = pictureOf(*viridis);
    const QImage brightImage = pictureOf(*bright);
    // Built with the same options, rate and window size as the view, so its rows are the reference
    // for the view's pixels.
    Processor::SonogramPicture mapping(viridisLog, 8000, n);
    std::vector<uint32_t> row(n / 2);
    uint32_t raised = 0;
    for (int y = 0; y < size.height(); ++y) {
        const std::vector<double> powers = powersAt(samples, uint64_t(y) * step, n);
        // Viridis on the log axis: the picture's row of the powers.
        mapping.row(powers.data(), nullptr, false, row.data());
        for (int x = 0; x < size.width(); ++x) {
            ASSERT_EQ(pixelAt(viridisImage, x, y), row[x]) << x << "," << y;
        }
        // +20 dB: 255 · ((10 log10 P + 20) / 100)², clamped, in grey; brighter than before.
        for (int x = 0; x < size.width(); ++x) {
            // A power of 1000 gives 30 + 20 = 50 dB and 255 * 2500 / 10000 = 63.75, drawn as level
            // 63. A power of 0 gives minus infinity, which the next line turns into 0.
            const double db = 10.0 * std::log10(powers[x]) + 20.0;
            const double exact = db <= 0 ? 0.0 : std::min(255.0, 255.0 * db * db / 1e4);
            const QRgb got = pixelAt(brightImage, x, y);
            // Rounding may fall either way on a level's very boundary.
            const bool onBoundary = std::abs(exact - std::round(exact)) < 1e-9;
            if (!onBoundary) {
                ASSERT_EQ(qGreen(got), static_cast<int>(exact)) << x << "," << y;
            } else {
                // Accepts the whole level or the one below it. The clamped ends come here too: for
                // 0 the range is -1 ... 0, which leaves only black.
                ASSERT_NEAR(qGreen(got), std::round(exact) - 0.5, 0.5) << x << "," << y;
            }
            ASSERT_EQ(qRed(got), qGreen(got));
            ASSERT_EQ(qBlue(got), qGreen(got));
            raised += qGreen(got) > qGreen(pixelAt(original, x, y)) ? 1 : 0;
        }
    }
    // More than half of the 20480 pixels must rise. Not all can, since a pixel may be black or at
    // full level in both pictures.
    EXPECT_GT(raised, uint32_t(size.width() * size.height() / 2));
}

TEST_F(SonogramPicture, AToneLandsWhereTheAxisPutsItsFrequency) {
    // 1 kHz at 8000 Hz is bin 32 of 256 points, the centre of a pixel on every axis.
    const uint32_t n = 256;
    auto track = openTrack(tones(64 * 200, 8000, {1000.0}), 1, 8000);
    // Puts the cursor in row 199, below the 100 rows shown, so that its line cannot be taken for
    // the tone.
    track->cursor = 64 * 199;
    auto view = makeView(track, n, 64, QSize(128, 100));
    const double width = 127.0; // pixel centres 0.5 … 127.5 span the lowest to the highest bin
    // One bin is 31.25 Hz wide, so 1000 Hz is bin 32 and the highest bin, 127, lies at 3968.75 Hz.
    const double bin = 8000.0 / n;
    const double melTop = 2595.0 * std::log10(1.0 + 127 * bin / 700.0);
    const struct {
        FrequencyScale scale;
        double x;
    } cases[] = {
        {FrequencyScale::Linear, 32.5},
        {FrequencyScale::Log, 0.5 + width * std::log(1000.0 / bin) / std::log(127.0)},
        {FrequencyScale::Mel, 0.5 + width * 2595.0 * std::log10(1.0 + 1000.0 / 700.0) / melTop},
    };
    // The expected columns are 32 on the linear, 91 on the logarithmic and 59 on the mel axis.
    for (const auto& c : cases) {
        SCOPED_TRACE(Processor::frequencyScaleName(c.scale));
        view->setPictureOptions(optionsOf(ColourMap::Channels, c.scale));
        EXPECT_NEAR(view->frequencyAxis().xOfFrequency(1000.0), c.x, 1e-9);
        const QImage image = pictureOf(*view);
        // These rows lie in three different blocks of 32 rows, so the axis is checked on
        // separately delivered pictures.
        for (int y : {10, 50, 90}) {
            EXPECT_EQ(brightestPixel(image, y), static_cast<int>(std::floor(c.x))) << y;
        }
        // The way back from the pixel must give the same bin, as the mouse selection depends on
        // it.
        EXPECT_EQ(view->binAtX(static_cast<int>(std::floor(c.x))), 32u);
    }
}

TEST_F(SonogramPicture, ABandSelectedOnTheLogAxisKeepsItsFrequencies) {
    // 1024 bins in 1024 pixels, log axis: pixel x shows bin 1023^(x / 1023) (pixel centres from
    // bin 1 to bin 1023), and a bound at bin b is drawn at 1023 · ln b / ln 1023.
    const uint32_t n = 2048;
    const double rate = 44100;
    auto track = openTrack(tones(64 * 300, 44100, {0.0}), 1, 44100);
    auto view = makeView(track, n, 64, QSize(1024, 100));
    view->setPictureOptions(optionsOf(ColourMap::Channels, FrequencyScale::Log));
    // In this mode one drag selects rows and bins together.
    view->setMode(2);
    QTest::mouseMove(view.get(), QPoint(300, 10));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 10));
    QTest::mouseMove(view.get(), QPoint(700, 40));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 40));
    // Pixel 300 gives bin 7.63, rounded to 8, and pixel 700 gives 114.69, rounded to 115; the band
    // is therefore 107 bins long.
    const auto binOf = [](double x) { return std::pow(1023.0, x / 1023.0); };
    const auto low = static_cast<uint64_t>(std::lround(binOf(300)));
    const auto high = static_cast<uint64_t>(std::lround(binOf(700)));
    EXPECT_EQ(track->bandStart, low);
    EXPECT_EQ(track->bandLength, high - low);
    EXPECT_EQ(track->bandWindowSize, n);
    // One pixel down is one step of 64 frames, so the drag from row 10 to row 40 covers 30 steps.
    EXPECT_EQ(track->selectionStart, 10u * 64);
    EXPECT_EQ(track->selectionLength, 30u * 64);

    // The band tools act on the frequencies shown under the pointer, within half a bin.
    Processor::BandSelection band;
    ASSERT_TRUE(Processor::bandSelectionOf(*track, n, Processor::BandMode::Keep, band));
    // The band limits are fractions of the sample rate, hence the factor. A bin is about 21.5 Hz
    // wide, and rounding to whole bins moves a limit by at most half of that.
    EXPECT_NEAR(band.low * rate, binOf(300) * rate / n, 0.5 * rate / n);
    EXPECT_NEAR(band.high * rate, binOf(700) * rate / n, 0.5 * rate / n);

    // Drawn at its bins' places, and its right edge can be taken where it is drawn.
    const auto xOf = [](double b) {
        return static_cast<int>(std::lround(1023.0 * std::log(b) / std::log(1023.0)));
    };
    EXPECT_EQ(view->xOfBinEdge(double(low)), xOf(double(low)));
    QImage image = pictureOf(*view);
    // Row 25 lies between the selected rows 10 and 40, so it crosses just the two upright edges.
    // Bin 8 is drawn at pixel 307, not at 300 where the drag began, because the edge follows the
    // rounded bin.
    EXPECT_EQ(pixelAt(image, xOf(double(low)), 25), selectionColour);
    EXPECT_EQ(pixelAt(image, xOf(double(high)), 25), selectionColour);
    EXPECT_NE(pixelAt(image, 300, 25), selectionColour);
    // One pixel beside the edge is still within reach of a resize.
    QTest::mouseMove(view.get(), QPoint(xOf(double(high)) + 1, 25));
    EXPECT_EQ(view->cursor().shape(), Qt::SizeHorCursor);

    // Another axis keeps the bins and draws them where that axis puts them.
    view->setPictureOptions(optionsOf(ColourMap::Channels, FrequencyScale::Mel));
    view->refresh();
    EXPECT_EQ(track->bandStart, low);
    const Processor::FrequencyAxis mel = view->frequencyAxis();
    const auto melX = [&mel](double b) {
        // The axis places pixel centres at halves, so 0.5 is taken off before rounding to a pixel
        // index.
        return static_cast<int>(std::lround(mel.xOfBin(b) - 0.5));
    };
    image = pictureOf(*view);
    EXPECT_EQ(pixelAt(image, melX(double(low)), 25), selectionColour);
    EXPECT_EQ(pixelAt(image, melX(double(high)), 25), selectionColour);
}

// Returns null when no submenu has the title; entry() accepts that null and returns null in turn,
// so a wrong title ends in the caller's check.
QMenu* submenu(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->menu() && action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* action : menu ? menu->actions() : QList<QAction*>{}) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

TEST_F(SonogramPicture, HeaderMenuChoicesApplyAndBecomeTheDefaults) {
    auto track = openTrack(tones(64 * 100, 8000, {1000.0}), 1, 8000);
    auto view = makeView<AnsweredSonogram>(track, 256, 64, QSize(128, 100));
    // A reference to the live settings, so the checks below see what the menu actions store.
    Settings::SettingsMisc& misc = controller->settings().misc;
    // Builds a new menu for each choice, as the check marks are set while it is built. An empty
    // menuTitle looks for the entry at the top level. A failed ASSERT leaves this lambda only, not
    // the test.
    const auto choose = [&](const QString& menuTitle, const QString& text) {
        QMenu menu;
        view->addPictureMenu(menu);
        QMenu* sub = menuTitle.isEmpty() ? &menu : submenu(menu, menuTitle);
        QAction* action = entry(sub, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        action->trigger();
    };
    {
        QMenu menu;
        view->addPictureMenu(menu);
        QStringList texts;
        for (QAction* action : menu.actions()) {
            texts << action->text();
        }
        EXPECT_EQ(texts, (QStringList{"", "Brightness...", "Contrast...", "Colour Map",
                                      "Frequency Axis", "Reset Picture"}));
        QStringList maps;
        for (QAction* action : submenu(menu, "Colour Map")->actions()) {
            maps << action->text();
            EXPECT_TRUE(action->isCheckable());
            EXPECT_EQ(action->isChecked(), action->text() == "Channels");
        }
        EXPECT_EQ(maps, (QStringList{"Channels", "Grey", "Viridis"}));
        QStringList axes;
        for (QAction* action : submenu(menu, "Frequency Axis")->actions()) {
            axes << action->text();
            EXPECT_EQ(action->isChecked(), action->text() == "Linear");
        }
        EXPECT_EQ(axes, (QStringList{"Linear", "Logarithmic", "Mel"}));
    }
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    // The picture with default options, compared again after the reset at the end.
    const QImage before = view->grab().toImage();
    const uint64_t base = view->currentDrawBase();

    choose("Colour Map", "Viridis");
    EXPECT_EQ(view->pictureOptions().colours, ColourMap::Viridis);
    EXPECT_EQ(misc.sonogram_colour_map, "viridis");
    // Every block is asked for again and drawn in the new colours.
    EXPECT_GT(view->currentDrawBase(), base);
    EXPECT_NE(pictureOf(*view), before);

    choose("Frequency Axis", "Logarithmic");
    EXPECT_EQ(view->pictureOptions().scale, FrequencyScale::Log);
    EXPECT_EQ(misc.sonogram_frequency_axis, "log");
    choose("Frequency Axis", "Mel");
    EXPECT_EQ(misc.sonogram_frequency_axis, "mel");
    {
        QMenu menu;
        view->addPictureMenu(menu);
        EXPECT_TRUE(entry(submenu(menu, "Frequency Axis"), "Mel")->isChecked());
        EXPECT_TRUE(entry(submenu(menu, "Colour Map"), "Viridis")->isChecked());
    }

    view->value = 20.0;
    choose("", "Brightness...");
    EXPECT_EQ(view->askedTitle, "Brightness");
    EXPECT_EQ(view->pictureOptions().brightnessDb, 20.0);
    EXPECT_EQ(misc.sonogram_brightness, 20.0);
    view->value = 500.0; // beyond the range: the dialog's limit
    choose("", "Contrast...");
    EXPECT_EQ(view->askedTitle, "Contrast");
    EXPECT_EQ(view->pictureOptions().contrastDb, PictureOptions::maximumContrastDb);
    EXPECT_EQ(misc.sonogram_contrast, PictureOptions::maximumContrastDb);
    // The answer still supplies 50 dB but reports a cancel, so the contrast has to stay at the
    // maximum.
    view->answer = false;
    view->value = 50.0;
    choose("", "Contrast...");
    EXPECT_EQ(view->pictureOptions().contrastDb, PictureOptions::maximumContrastDb);

    // A new view starts with the stored choice; the first keeps its own after a reset.
    auto second = makeView(track, 256, 64, QSize(128, 100));
    EXPECT_EQ(second->pictureOptions(), optionsOf(ColourMap::Viridis, FrequencyScale::Mel, 20.0,
                                                  PictureOptions::maximumContrastDb));
    // The reset changes this view and the stored defaults. The second view is already open and
    // keeps the options it started with.
    choose("", "Reset Picture");
    EXPECT_TRUE(view->pictureOptions().isDefault());
    EXPECT_EQ(misc.sonogram_colour_map, "channels");
    EXPECT_EQ(misc.sonogram_frequency_axis, "linear");
    EXPECT_EQ(misc.sonogram_brightness, 0.0);
    EXPECT_EQ(misc.sonogram_contrast, PictureOptions::defaultContrastDb);
    EXPECT_EQ(second->pictureOptions().colours, ColourMap::Viridis);
    EXPECT_EQ(pictureOf(*view), before);

    // Names the views do not know, and values out of range, give the defaults or the limits.
    misc.sonogram_colour_map = "rainbow";
    misc.sonogram_frequency_axis = "log";
    misc.sonogram_brightness = -1000.0;
    // The fields are judged one by one: the unknown colour name falls back to Channels, the valid
    // axis name is still honoured, and the brightness is cut to its lower limit.
    const PictureOptions stored = WidgetTrackSonogram::defaultPictureOptions(controller.get());
    EXPECT_EQ(stored.colours, ColourMap::Channels);
    EXPECT_EQ(stored.scale, FrequencyScale::Log);
    EXPECT_EQ(stored.brightnessDb, -PictureOptions::maximumBrightnessDb);
}

TEST_F(SonogramPicture, ComplexSpectraAreDrawnWithTheOptionsToo) {
    const uint32_t n = 512;
    const uint32_t step = 128;
    const std::vector<int16_t> stereo = AnalysisReference::mixedStereoSignal(step * 300, 9);
    auto track = openTrack(stereo, 2, 44100);
    // The size counts samples of both channels, 76800, which as a frame is row 600 of a track with
    // 300 rows. The cursor line therefore appears in neither picture.
    track->cursor = stereo.size();
    const QSize size(static_cast<int>(n / 2), 200);
    const PictureOptions options = optionsOf(ColourMap::Grey, FrequencyScale::Log, 10.0, 90.0);
    auto pixels = makeView(track, n, step, size);
    auto spectra = makeView(track, n, step, size);
    pixels->setPictureOptions(options);
    spectra->setPictureOptions(options);
    // Both views show the same track with the same options; they differ in the kind of analysis
    // result requested.
    spectra->setAnalysisOutput(Processor::FFTOutput::Spectra);
    const QImage a = pictureOf(*pixels);
    const QImage b = pictureOf(*spectra);
    ASSERT_EQ(a.size(), b.size());
    // Two transforms of the same frames: a level may differ by one where the powers round apart.
    uint32_t differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int worst = colourDifference(p, q);
            ASSERT_LE(worst, 2) << x << "," << y;
            differing += worst != 0 ? 1 : 0;
        }
    }
    // At most one pixel in a hundred may differ, 512 of the 51200. Multiplying instead of dividing
    // avoids rounding the share.
    EXPECT_LE(differing * 100, uint32_t(a.width() * a.height())) << differing;
}

} // namespace
} // namespace viewstest
