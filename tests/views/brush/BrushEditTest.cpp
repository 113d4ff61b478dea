#include "views/WidgetTrackSonogram.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "processor/BrushFilter.h"
#include "processor/BrushMask.h"
#include "project/TracksGroup.h"
#include "tests/processor/SignalMeasures.h"
#include "tests/views/tracks/SonogramFixture.h"
#include "views/TrackEdits.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

using namespace viewstest;

namespace {

constexpr int rate = 8000;
constexpr uint32_t window = 256; // bins of 31.25 Hz: 1000 Hz is bin 32
constexpr uint32_t rowStep = 64;
constexpr size_t frames = 16000;

// A sonogram whose "Brush Size..." dialog answers by itself.
class AnsweringSonogram : public WidgetTrackSonogram {
public:
    using WidgetTrackSonogram::WidgetTrackSonogram;
    ~AnsweringSonogram() override { waitForAnswers(); }
    int answer = 0;
    int asked = -1;

protected:
    int askBrushSize(int current) override {
        asked = current;
        return answer;
    }
};

// A stereo track of a 1 kHz tone in white noise, shown in a sonogram in select-both mode.
class BrushEdits : public SonogramEditFixture<AnsweringSonogram> {
protected:
    void SetUp() override {
        samples = tones(frames, rate, {1000.0, 1000.0}, 8000);
        std::mt19937 random(5);
        std::uniform_int_distribution<int> noise(-300, 300);
        for (int16_t& sample : samples) {
            sample = static_cast<int16_t>(sample + noise(random));
        }
        track = openTrack(samples, 2, rate);
        auto& states = controller->settings().toolbar.states;
        states["select_time"] = 0;
        states["select_both"] = 1;
        view = makeView<AnsweringSonogram>(track, window, rowStep, QSize(128, 200));
        view->setMode(2);
        view->refresh();
    }

    void useTool(const char* tool) {
        auto& states = controller->settings().toolbar.states;
        states["eraser"] = states["pen"] = 0;
        if (tool) {
            states[tool] = 1;
        }
    }

    // Hover, press, move down in steps, release: a drag as a hand makes it.
    void drag(QPoint from, QPoint to) {
        QTest::mouseMove(view.get(), from);
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 8; ++i) {
            QTest::mouseMove(view.get(), from + (to - from) * i / 8);
        }
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
    }

    // Amplitude of 1 kHz on one channel over frames from ... from + n - 1.
    static double toneLevel(const std::vector<int16_t>& s, int channel, size_t from, size_t n) {
        return SignalMeasures::levelAt(s, 2, uint32_t(channel), from, n, 1000.0, rate);
    }

    static bool sameFrames(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                           size_t from, size_t to) {
        return SignalMeasures::sameFrames(a, b, 2, from, to);
    }
};

} // namespace

// With the Eraser on, a drag down the tone's trace paints the brush over the picture and, on
// release, takes the tone away under it as one undoable step; the rest of the track stays.
TEST_F(BrushEdits, EraserDragRemovesTheToneAsOneStep) {
    useTool("eraser");
    ASSERT_TRUE(view->brushActive());
    // The picture drawn first, so that only the overlay tells the two grabs apart.
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage before = view->grab().toImage();
    const QPoint from(32, 40);
    const QPoint to(32, 120);
    QTest::mouseMove(view.get(), from);
    // The pointer is a circle of the brush's size.
    EXPECT_EQ(view->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(view->cursor().pixmap().width(), 16 + 4);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view.get(), QPoint(32, 80));
    ASSERT_NE(view->paintedArea(), nullptr);
    EXPECT_TRUE(view->paintedArea()->contains(40, 32));
    EXPECT_TRUE(view->paintedArea()->contains(80, 39));
    EXPECT_FALSE(view->paintedArea()->contains(100, 32));
    EXPECT_FALSE(view->paintedArea()->contains(60, 50));
    // The painted cells show through a translucent overlay; the rest of the picture does not.
    const QImage during = view->grab().toImage();
    auto redness = [](QRgb pixel) { return qRed(pixel) - qGreen(pixel); };
    EXPECT_GT(redness(pixelAt(during, 32, 60)), redness(pixelAt(before, 32, 60)) + 20);
    EXPECT_EQ(pixelAt(during, 100, 60), pixelAt(before, 100, 60));
    // The selection is not touched by the brush.
    const uint64_t selectionStart = track->selectionStart;
    const uint64_t selectionLength = track->selectionLength;
    QTest::mouseMove(view.get(), to);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(view->paintedArea(), nullptr);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(track->selectionStart, selectionStart);
    EXPECT_EQ(track->selectionLength, selectionLength);

    const std::vector<int16_t> after = readSamples(*track);
    ASSERT_EQ(after.size(), samples.size());
    // Rows 40 ... 120 stand for frames 40 x 64 + 128 ... 120 x 64 + 128.
    for (int c = 0; c < 2; ++c) {
        const double level = toneLevel(samples, c, 4000, 2048);
        const double drop = 20 * std::log10(toneLevel(after, c, 4000, 2048) / level);
        EXPECT_LE(drop, -40.0);
        RecordProperty("tone_drop_dB_channel_" + std::to_string(c), std::to_string(drop));
    }
    EXPECT_TRUE(sameFrames(after, samples, 0, 1500));
    EXPECT_TRUE(sameFrames(after, samples, 9000, frames));
    EXPECT_GT(toneLevel(after, 0, 11000, 2048), 7900);

    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        ASSERT_TRUE(track->undo());
        EXPECT_FALSE(track->undo());
    }
    EXPECT_EQ(readSamples(*track), samples);
}

// The Pen over the same trace fills it from the frames before and after, which hold the tone:
// the tone stays, as one undoable step. Without a brush tool the drag selects instead.
TEST_F(BrushEdits, PenFillsAndNoToolSelects) {
    useTool("pen");
    drag(QPoint(32, 40), QPoint(32, 120));
    EXPECT_TRUE(errors.empty());
    const std::vector<int16_t> filled = readSamples(*track);
    EXPECT_NE(filled, samples);
    EXPECT_TRUE(sameFrames(filled, samples, 0, 1500));
    EXPECT_TRUE(sameFrames(filled, samples, 9000, frames));
    for (int c = 0; c < 2; ++c) {
        const double level = toneLevel(samples, c, 4000, 2048);
        const double change = 20 * std::log10(toneLevel(filled, c, 4000, 2048) / level);
        EXPECT_LT(std::fabs(change), 1.0);
        RecordProperty("tone_change_dB_channel_" + std::to_string(c), std::to_string(change));
    }
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        ASSERT_TRUE(track->undo());
        EXPECT_FALSE(track->undo());
    }
    EXPECT_EQ(readSamples(*track), samples);

    useTool(nullptr);
    EXPECT_FALSE(view->brushActive());
    drag(QPoint(20, 40), QPoint(60, 120));
    EXPECT_EQ(readSamples(*track), samples);
    EXPECT_GT(track->selectionLength, 0u);
    EXPECT_GT(track->bandLength, 0u);
    // Select-time mode keeps the brush off too.
    useTool("eraser");
    view->setMode(1);
    EXPECT_FALSE(view->brushActive());
}

// "Brush Size..." in the sonogram's menus, offered while the brush is in use, sets the size the
// settings keep; the pointer follows.
TEST_F(BrushEdits, BrushSizeFromTheMenu) {
    {
        std::unique_ptr<QMenu> menu(view->makeContextMenu(10));
        EXPECT_EQ(findAction(menu.get(), "Brush Size..."), nullptr);
    }
    useTool("eraser");
    for (int y : {10, 150}) {
        SCOPED_TRACE(y);
        if (y == 150) {
            track->selectionStart = 140 * rowStep;
            track->selectionLength = 20 * rowStep;
            view->refresh();
        }
        std::unique_ptr<QMenu> menu(view->makeContextMenu(y));
        QAction* action = findAction(menu.get(), "Brush Size...");
        ASSERT_NE(action, nullptr);
        view->answer = y == 10 ? 30 : 0; // the second is cancelled
        action->trigger();
        EXPECT_EQ(view->asked, y == 10 ? 16 : 30);
        EXPECT_EQ(controller->settings().misc.brush_size, 30u);
    }
    QTest::mouseMove(view.get(), QPoint(50, 50));
    EXPECT_EQ(view->cursor().pixmap().width(), 30 + 4);
    view->setBrushSize(1000);
    EXPECT_EQ(view->brushSize(), 256u);
    // A bigger brush paints a wider stroke.
    view->setBrushSize(40);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    ASSERT_NE(view->paintedArea(), nullptr);
    EXPECT_TRUE(view->paintedArea()->contains(60, 79));
    EXPECT_FALSE(view->paintedArea()->contains(60, 82));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    EXPECT_NE(readSamples(*track), samples);
}

// An edit through the model's own entry: nothing painted or nothing under it changes nothing;
// a cancel leaves the track as it was, with nothing to undo.
TEST_F(BrushEdits, NothingToDoAndCancel) {
    Processor::BrushMask mask(window, rowStep);
    EXPECT_FALSE(TrackEdits::applyBrush(*track, mask, Processor::BrushMode::Erase));
    mask.paintCell(100000, 30);
    EXPECT_FALSE(TrackEdits::applyBrush(*track, mask, Processor::BrushMode::Erase));
    Processor::BrushMask inside(window, rowStep);
    inside.paintDisc(60, 32, 16);
    for (Processor::BrushMode mode : {Processor::BrushMode::Erase, Processor::BrushMode::Fill}) {
        EXPECT_FALSE(
            TrackEdits::applyBrush(*track, inside, mode, [](uint64_t, uint64_t) { return false; }));
    }
    EXPECT_EQ(readSamples(*track), samples);
    std::lock_guard<std::mutex> lock(*track->mutex);
    EXPECT_FALSE(track->undo());
}

// Strokes at the very start and past the end of the track edit only the frames it has: the
// track keeps its length, and each stroke is one step.
TEST_F(BrushEdits, StrokesAtTheEndsStayInsideTheTrack) {
    const uint64_t lastRow = frames / rowStep - 1;
    for (Processor::BrushMode mode : {Processor::BrushMode::Erase, Processor::BrushMode::Fill}) {
        SCOPED_TRACE(mode == Processor::BrushMode::Erase ? "erase" : "fill");
        Processor::BrushMask mask(window, rowStep);
        mask.paintStroke(0, 32, 10, 32, 16);
        mask.paintStroke(double(lastRow - 5), 32, double(lastRow + 20), 32, 16);
        ASSERT_TRUE(TrackEdits::applyBrush(*track, mask, mode));
        EXPECT_EQ(track->params.frames, frames);
        const std::vector<int16_t> after = readSamples(*track);
        EXPECT_NE(after, samples);
        EXPECT_TRUE(sameFrames(after, samples, 3000, 13000));
        {
            std::lock_guard<std::mutex> lock(*track->mutex);
            ASSERT_TRUE(track->undo());
            EXPECT_FALSE(track->undo());
        }
        EXPECT_EQ(readSamples(*track), samples);
    }
}

// On the log axis the brush paints columns that are not bins: a stroke where the picture shows
// 1 kHz takes away the tone, whatever bins lie under those columns on the linear axis.
TEST_F(BrushEdits, EraserOnTheLogAxisActsOnTheFrequenciesItCovers) {
    Processor::PictureOptions options;
    options.scale = Processor::FrequencyScale::Log;
    view->setPictureOptions(options);
    useTool("eraser");
    const int x = static_cast<int>(view->frequencyAxis().xOfFrequency(1000.0));
    ASSERT_GT(x, 60); // far from bin 32, where the linear axis shows 1 kHz
    drag(QPoint(x, 40), QPoint(x, 120));
    EXPECT_TRUE(errors.empty());
    const std::vector<int16_t> after = readSamples(*track);
    for (int c = 0; c < 2; ++c) {
        const double drop =
            20 * std::log10(toneLevel(after, c, 4000, 2048) / toneLevel(samples, c, 4000, 2048));
        EXPECT_LE(drop, -40.0) << "channel " << c;
    }
    EXPECT_TRUE(sameFrames(after, samples, 0, 1500));
}
