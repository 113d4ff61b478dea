// What the track views paint when they scroll and refresh: the pixels already drawn move, only the
// rows coming into sight are painted, no row is analysed twice while it stays cached and every
// block is turned into a pixmap once.
#include "tests/views/tracks/ViewsFixture.h"

#include "tests/support/PaintRecorder.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "processor/TaskFFT.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackWaveForm.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace viewstest {
namespace {

using testsupport::flushPaints;
using testsupport::PaintRecorder;
using testsupport::rowsIn;

// What is on screen: the window's backing store, which a scroll moves rather than repaints.
QImage onScreen(QWidget& view) {
    return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A full paint of the view as it stands now.
QImage paintedAfresh(QWidget& view) {
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the FFT answers per first row, from the worker threads.
class CountingSonogram : public WidgetTrackSonogram {
public:
    using WidgetTrackSonogram::WidgetTrackSonogram;
    ~CountingSonogram() override { waitForAnswers(); }

    void taskDone(Processor::TaskAbstract* task) override {
        {
            std::lock_guard<std::mutex> lock(countMutex);
            ++answers[static_cast<Processor::TaskFFT*>(task)->firstColumn];
        }
        WidgetTrackSonogram::taskDone(task);
    }
    uint32_t mostAnswersForOneBlock() {
        std::lock_guard<std::mutex> lock(countMutex);
        uint32_t most = 0;
        for (const auto& [row, count] : answers) {
            most = std::max(most, count);
        }
        return most;
    }
    size_t blocksAnswered() {
        std::lock_guard<std::mutex> lock(countMutex);
        return answers.size();
    }

    std::mutex countMutex;
    std::map<uint64_t, uint32_t> answers;
};

class ScrollPaint : public ViewsTest {
protected:
    std::unique_ptr<CountingSonogram> makeSonogram(const std::shared_ptr<TrackAudio>& track,
                                                   QSize size) {
        auto view =
            std::make_unique<CountingSonogram>(nullptr, group.get(), controller.get(), track);
        view->resize(size);
        view->show();
        view->setWindowSize(256);
        view->setStep(64);
        group->views.push_back(view.get());
        return view;
    }
    std::unique_ptr<WidgetTrackWaveForm> makeWaveForm(const std::shared_ptr<TrackAudio>& track,
                                                      QSize size) {
        auto view =
            std::make_unique<WidgetTrackWaveForm>(nullptr, group.get(), controller.get(), track);
        view->resize(size);
        view->show();
        view->setStep(16);
        group->views.push_back(view.get());
        return view;
    }

    static bool settled(WidgetTrackSonogram& view) {
        const uint64_t last = (view.scroll + view.height() - 1) / 32;
        for (uint64_t b = view.scroll / 32; b <= last && b * 32 < view.rows; ++b) {
            if (!view.isBlockShown(b)) {
                return false;
            }
        }
        return view.extentX != 0 && !view.hasRequestsInFlight();
    }
    static bool settled(WidgetTrackWaveForm& view) {
        const uint64_t last = (view.scroll + view.height() - 1) / 1024;
        for (uint64_t b = view.scroll / 1024; b <= last && b * 1024 < view.rows; ++b) {
            if (!view.isBlockShown(b)) {
                return false;
            }
        }
        return !view.hasRequestsInFlight();
    }

    void TearDown() override { group->views.clear(); }

    std::shared_ptr<TrackAudio> longTrack() {
        // A chirp, so that every row of the sonogram differs from its neighbours.
        std::vector<int16_t> samples(64 * 4000);
        double phase = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            phase += 2.0 * M_PI * (100.0 + 3000.0 * double(i % 20000) / 20000.0) / 8000.0;
            samples[i] = static_cast<int16_t>(9000.0 * std::sin(phase));
        }
        return openTrack(samples, 1, 8000);
    }
};

struct ScrollCase {
    const char* name;
    int64_t by;
    // Rows the paint must cover: the rows coming into sight, or the whole view for a jump.
    int paintedRows;
    bool selectionToTheBottom;
};

const ScrollCase scrollCases[] = {
    {"down a few rows", 5, 5, false},
    {"up a few rows", -3, 3, false},
    {"down by most of the view", 90, 90, false},
    {"a jump past the view", 400, 100, false},
    // The fill stops one row above the bottom while the selection runs on below the view.
    {"down with a selection past the bottom", 6, 7, true},
    {"up with a selection past the bottom", -4, 5, true},
};

TEST_F(ScrollPaint, SonogramPaintsOnlyTheNewRowsAndShowsWhatAFullPaintWould) {
    auto track = longTrack();
    for (const ScrollCase& c : scrollCases) {
        SCOPED_TRACE(c.name);
        auto view = makeSonogram(track, QSize(128, 100));
        if (c.selectionToTheBottom) {
            track->selectionStart = 640 * 64;
            track->selectionLength = 900 * 64;
            track->cursor = 660 * 64;
        } else {
            track->selectionLength = 0;
            track->cursor = 650 * 64;
        }
        view->refresh();
        group->setScroll(600);
        ASSERT_TRUE(waitFor([&] { return settled(*view); }));
        // Blocks around the next position too, so that no answer paints during the check.
        group->setScroll(static_cast<uint64_t>(600 + c.by));
        ASSERT_TRUE(waitFor([&] { return settled(*view); }));
        group->setScroll(600);
        ASSERT_TRUE(waitFor([&] { return settled(*view); }));
        flushPaints();

        PaintRecorder recorder(view.get());
        const uint64_t paintedBefore = view->paintedRows();
        group->setScroll(static_cast<uint64_t>(600 + c.by));
        flushPaints();
        const QRect painted = recorder.region.boundingRect();
        EXPECT_EQ(rowsIn(recorder.region), c.paintedRows);
        EXPECT_EQ(view->paintedRows() - paintedBefore, static_cast<uint64_t>(c.paintedRows));
        EXPECT_EQ(painted.width(), 128);
        if (!c.selectionToTheBottom && c.paintedRows < 100) {
            EXPECT_EQ(painted.top(), c.by > 0 ? 100 - c.paintedRows : 0);
        }
        EXPECT_TRUE(onScreen(*view) == paintedAfresh(*view));
        group->views.clear();
    }
}

TEST_F(ScrollPaint, WaveFormPaintsOnlyTheNewRowsAndShowsWhatAFullPaintWould) {
    auto track = longTrack();
    for (const ScrollCase& c : scrollCases) {
        SCOPED_TRACE(c.name);
        auto view = makeWaveForm(track, QSize(128, 100));
        if (c.selectionToTheBottom) {
            track->selectionStart = 640 * 16;
            track->selectionLength = 900 * 16;
        } else {
            track->selectionLength = 0;
        }
        track->cursor = 650 * 16;
        view->refresh();
        group->setScroll(600);
        ASSERT_TRUE(waitFor([&] { return settled(*view); }));
        flushPaints();

        PaintRecorder recorder(view.get());
        const uint64_t paintedBefore = view->paintedRows();
        group->setScroll(static_cast<uint64_t>(600 + c.by));
        flushPaints();
        EXPECT_EQ(rowsIn(recorder.region), c.paintedRows);
        EXPECT_EQ(view->paintedRows() - paintedBefore, static_cast<uint64_t>(c.paintedRows));
        EXPECT_TRUE(onScreen(*view) == paintedAfresh(*view));
        group->views.clear();
    }
}

TEST_F(ScrollPaint, FollowingPaintsEachRowOnceAndARefreshWithoutChangesNothing) {
    auto track = longTrack();
    auto sonogram = makeSonogram(track, QSize(128, 120));
    auto waveForm = makeWaveForm(track, QSize(128, 120));
    waveForm->setStep(64);
    ASSERT_TRUE(waitFor([&] { return settled(*sonogram) && settled(*waveForm); }));
    flushPaints();
    PaintRecorder sonogramPaints(sonogram.get());
    PaintRecorder waveFormPaints(waveForm.get());
    group->refresh();
    flushPaints();
    EXPECT_EQ(sonogramPaints.paints, 0);
    EXPECT_EQ(waveFormPaints.paints, 0);

    // As the group does while playing: a few rows further and a refresh, tick after tick.
    const uint64_t sonogramBefore = sonogram->paintedRows();
    const uint64_t waveFormBefore = waveForm->paintedRows();
    uint64_t at = 0;
    for (int tick = 0; tick < 40; ++tick) {
        at += 3;
        group->setScroll(at);
        group->refresh();
        ASSERT_TRUE(waitFor([&] { return settled(*sonogram) && settled(*waveForm); }));
        flushPaints();
    }
    // The rows that came into sight, and the rows of blocks answered while in sight at most.
    EXPECT_LE(sonogram->paintedRows() - sonogramBefore, 120u + 2 * 32);
    EXPECT_LE(waveForm->paintedRows() - waveFormBefore, 120u + 2 * 120);
    EXPECT_TRUE(onScreen(*sonogram) == paintedAfresh(*sonogram));
    EXPECT_TRUE(onScreen(*waveForm) == paintedAfresh(*waveForm));

    // A change of what is shown paints again.
    sonogramPaints.clear();
    track->cursor = (at + 10) * 64;
    group->refresh();
    flushPaints();
    EXPECT_GT(sonogramPaints.paints, 0);
}

TEST_F(ScrollPaint, ScrollingBackAndForthAnalysesNoRowTwiceAndConvertsEachBlockOnce) {
    auto track = longTrack();
    auto view = makeSonogram(track, QSize(128, 100));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t at = 0; at <= 1500; at += 7) {
            group->setScroll(at);
            ASSERT_TRUE(waitFor([&] { return settled(*view); }));
            flushPaints();
        }
        for (int64_t at = 1500; at >= 0; at -= 11) {
            group->setScroll(static_cast<uint64_t>(at));
            ASSERT_TRUE(waitFor([&] { return settled(*view); }));
            flushPaints();
        }
    }
    EXPECT_EQ(view->mostAnswersForOneBlock(), 1u);
    // Blocks 0 to 1600 / 32 + 4 below the view.
    EXPECT_GE(view->blocksAnswered(), 1600u / 32);
    EXPECT_EQ(view->pixmapConversions(), view->blocksAnswered());
    // Painting copies pixmaps and converts nothing.
    const uint64_t conversions = view->pixmapConversions();
    for (int i = 0; i < 5; ++i) {
        view->repaint();
        paintedAfresh(*view);
    }
    EXPECT_EQ(view->pixmapConversions(), conversions);
}

} // namespace
} // namespace viewstest
