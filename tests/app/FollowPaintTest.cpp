// What following the play position costs the tracks group: its scroll bar repaints only when the
// handle moves, the views in sight move their pixels together rather than painting again, and
// views beyond the part in sight ask for no analysis. What is on screen stays what a fresh paint
// shows.
#include "tests/app/AppTestSupport.h"
#include "tests/support/PaintRecorder.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "gui/WidgetTracksGroup.h"
#include "project/TracksGroup.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackTimeLine.h"
#include "views/WidgetTrackWaveForm.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::flushPaints;
using testsupport::PaintRecorder;
using testsupport::rowsIn;

// One sonogram of a long mono sound in a tracks group of a plain parent, at 64 frames a row:
// about 13800 rows behind a bar a few hundred pixels high.
class FollowPaint : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<Controller>();
        parent = std::make_unique<QWidget>();
        parent->resize(600, 400);
        auto data = controller->newTracksGroup();
        group = new WidgetTracksGroup(parent.get(), controller.get(), data);
        group->setStep(64);
        group->resize(600, 400);
        parent->show();
        const std::string path = home.file("long.wav");
        ASSERT_TRUE(
            testsupport::writeSoundFile(path, testsupport::rampSamples(44100 * 20, 1), 1, 44100));
        group->addAudioView(data->openTrackAudio(path), WidgetTracksGroup::kindSonogram);
        flushPaints();
    }
    void TearDown() override {
        delete group;
        parent.reset();
        controller.reset();
    }

    testsupport::TempDir home;
    testsupport::ScopedEnv homeVariable{"HOME", home.path().c_str()};
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QWidget> parent;
    WidgetTracksGroup* group = nullptr;
};

TEST_F(FollowPaint, ScrollingByARowAtATimeRepaintsTheScrollBarOnlyWhenItsHandleMoves) {
    PaintRecorder bar(group->scrollBar());
    for (uint64_t row = 1; row <= 40; ++row) {
        group->setScroll(row);
        flushPaints();
    }
    EXPECT_EQ(group->getScroll(), 40u);
    // 40 rows move the handle a few pixels: a few repaints, not one per row.
    EXPECT_LE(bar.paints, 10);
    // A jump moves the handle, and the bar shows it: the handle's old and new places only, not
    // the whole groove.
    bar.paints = 0;
    bar.region = QRegion();
    group->setScroll(8000);
    flushPaints();
    EXPECT_GE(bar.paints, 1);
    const QRect whole = group->scrollBar()->rect();
    EXPECT_LT(bar.region.boundingRect().height(), whole.height() - 20)
        << "painted " << bar.region.boundingRect().height() << " of " << whole.height();
}

// The style as it is, counting how often it is asked where a scroll bar's handle lies.
class HandleQueries : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        if (control == CC_ScrollBar && part == SC_ScrollBarSlider) {
            ++queries;
        }
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
    mutable int queries = 0;
};

// Most follow steps leave the handle on its pixel; those do not ask the style where it is.
TEST_F(FollowPaint, StepsThatLeaveTheHandleInPlaceDoNotAskTheStyle) {
    auto* style = new HandleQueries;
    style->setParent(group);
    group->scrollBar()->setStyle(style);
    PaintRecorder bar(group->scrollBar());
    group->setScroll(2000);
    flushPaints();
    bar.paints = 0;
    style->queries = 0;
    for (uint64_t row = 2001; row <= 2400; ++row) {
        group->setScroll(row);
        flushPaints();
    }
    EXPECT_GE(bar.paints, 2);
    // A move of the handle asks once for the change and once for each paint; no more.
    EXPECT_LE(style->queries, 3 * bar.paints + 8) << bar.paints << " paints";
}

// The bar covers what it paints, so the handle's moves repaint neither the group beneath it nor
// anything else but the bar.
TEST_F(FollowPaint, AMovingScrollBarHandleRepaintsNothingBeneathIt) {
    PaintRecorder bar(group->scrollBar());
    PaintRecorder beneath(group);
    PaintRecorder window(parent.get());
    for (uint64_t scroll : {2000u, 4000u, 6000u, 8000u}) {
        group->setScroll(scroll);
        flushPaints();
    }
    EXPECT_GE(bar.paints, 4);
    EXPECT_EQ(beneath.paints, 0);
    EXPECT_EQ(window.paints, 0);
}

// The first rows where two pictures differ, for the failure message.
std::string differingRows(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return " (sizes differ)";
    }
    std::string rows = " (rows differing:";
    int listed = 0;
    for (int y = 0; y < a.height() && listed < 12; ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                rows += " " + std::to_string(y);
                ++listed;
                break;
            }
        }
    }
    return rows + ")";
}

// A tracks group in a plain parent: a time ruler, sonograms of 256-bin columns and a waveform
// over a long sound, at 64 frames a row.
class FollowGroup : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<Controller>();
        controller->settings().misc.default_fftwin = 512;
        parent = std::make_unique<QWidget>();
        parent->resize(900, 420);
        data = controller->newTracksGroup();
        group = new WidgetTracksGroup(parent.get(), controller.get(), data);
        group->setStep(64);
        group->resize(900, 420);
        parent->show();
        const std::string path = home.file("long.wav");
        ASSERT_TRUE(
            testsupport::writeSoundFile(path, testsupport::rampSamples(44100 * 20, 2), 2, 44100));
        track = data->openTrackAudio(path);
        group->addTimeLineView(data->newTrackTimeLine());
    }
    void TearDown() override {
        delete group;
        parent.reset();
        controller.reset();
    }

    // Every analysis asked for has come back and been painted.
    bool settled() {
        const bool done = apptest::waitFor([this] {
            for (WidgetTrackAbstract* view : group->views()) {
                auto* sonogram = qobject_cast<WidgetTrackSonogram*>(view);
                auto* wave = qobject_cast<WidgetTrackWaveForm*>(view);
                if ((sonogram && sonogram->hasRequestsInFlight()) ||
                    (wave && wave->hasRequestsInFlight())) {
                    return false;
                }
            }
            return true;
        });
        flushPaints();
        return done;
    }
    // The part of a view the window shows, in the view's coordinates.
    QRect shownPart(QWidget* view) {
        const QRect inArea = view->geometry() & group->area()->rect();
        return inArea.translated(-view->pos());
    }
    // The view's pixels on screen against a fresh paint of it, over the part in sight.
    void expectShownAsPaintedAfresh(QWidget* view, const std::string& when) {
        const QRect part = shownPart(view);
        ASSERT_FALSE(part.isEmpty()) << when;
        const QImage window = parent->screen()->grabWindow(parent->winId()).toImage();
        const QImage shown = window.convertToFormat(QImage::Format_RGB32)
                                 .copy(part.translated(view->mapTo(parent.get(), QPoint())));
        const QImage fresh =
            view->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(part);
        EXPECT_EQ(shown, fresh) << when << ", " << view->metaObject()->className()
                                << differingRows(shown, fresh);
    }

    testsupport::TempDir home;
    testsupport::ScopedEnv homeVariable{"HOME", home.path().c_str()};
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QWidget> parent;
    std::shared_ptr<TracksGroup> data;
    std::shared_ptr<TrackAudio> track;
    WidgetTracksGroup* group = nullptr;
};

TEST_F(FollowGroup, ViewsInSightMoveTogetherAndShowWhatAFreshPaintWould) {
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    group->setScroll(300);
    ASSERT_TRUE(settled());
    std::vector<std::unique_ptr<PaintRecorder>> counters;
    for (WidgetTrackAbstract* view : group->views()) {
        counters.push_back(std::make_unique<PaintRecorder>(view));
    }
    // The area paints where no view covers it: only a scroll of the whole area asks it to.
    PaintRecorder area(group->area());
    uint64_t at = 300;
    for (const int by : {1, 5, 17, -3, -40, 2}) {
        const std::string when = "scrolled by " + std::to_string(by);
        for (auto& counter : counters) {
            counter->region = QRegion();
        }
        area.region = QRegion();
        at = static_cast<uint64_t>(static_cast<int64_t>(at) + by);
        group->setScroll(at);
        ASSERT_TRUE(settled()) << when;
        const int rows = std::abs(by);
        EXPECT_EQ(rowsIn(area.region), rows) << when;
        for (size_t i = 0; i < counters.size(); ++i) {
            QWidget* view = group->views()[i];
            // The ruler may draw its top band again when a label leaves or comes in.
            if (qobject_cast<WidgetTrackTimeLine*>(view)) {
                EXPECT_GE(rowsIn(counters[i]->region), rows) << when;
            } else {
                EXPECT_EQ(rowsIn(counters[i]->region), rows) << when;
            }
            expectShownAsPaintedAfresh(view, when);
        }
    }
}

TEST_F(FollowGroup, APaintAskedForBeforeAMoveLandsWhereTheMoveTakesIt) {
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    group->setScroll(300);
    ASSERT_TRUE(settled());
    for (WidgetTrackAbstract* view : group->views()) {
        if (view->viewType() != WidgetTracksGroup::kindSonogram &&
            view->viewType() != WidgetTracksGroup::kindWaveForm) {
            continue;
        }
        // A selection over view rows 100 to 139 is asked to be painted, and before that paint
        // happens the group moves on by 7 rows.
        view->selection.setRangeX(0, 100);
        view->selection.setRangeY(static_cast<int32_t>((view->getScroll() + 100) * 64), 40 * 64);
        view->update(QRect(0, 99, view->width(), 43));
        const uint64_t to = group->getScroll() + 7;
        group->setScroll(to);
        ASSERT_TRUE(settled());
        expectShownAsPaintedAfresh(view, "a selection painted across a move");
    }
}

TEST_F(FollowGroup, ViewsBeyondTheAreaAskForNothingUntilTheyComeIntoSight) {
    // Ruler 100 + 256 + 256 + 256 pixels: the last sonogram starts beyond a 600-pixel group.
    group->resize(600, 420);
    for (int i = 0; i < 3; ++i) {
        group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    }
    group->setScroll(200);
    ASSERT_TRUE(settled());
    auto* beyond = qobject_cast<WidgetTrackSonogram*>(group->views().back());
    ASSERT_NE(beyond, nullptr);
    ASSERT_TRUE(beyond->isOutOfSight());
    EXPECT_EQ(beyond->pixmapConversions(), 0u);
    EXPECT_EQ(beyond->paintedRows(), 0u);
    for (uint64_t row = 201; row < 240; row += 3) {
        group->setScroll(row);
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(beyond->pixmapConversions(), 0u);
    auto* inSight = qobject_cast<WidgetTrackSonogram*>(group->views()[1]);
    EXPECT_TRUE(inSight->isBlockShown(inSight->getScroll() / 32));

    // A wider group brings it into sight without moving it.
    group->resize(1100, 420);
    ASSERT_TRUE(settled());
    ASSERT_FALSE(beyond->isOutOfSight());
    EXPECT_TRUE(beyond->isBlockShown(beyond->getScroll() / 32));
    expectShownAsPaintedAfresh(beyond, "after widening");

    // Narrow again, it comes into sight by the horizontal scroll bar, which moves it.
    group->resize(600, 420);
    ASSERT_TRUE(settled());
    group->setScroll(2000);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(beyond->isOutOfSight());
    group->horizontalScrollBar()->setValue(group->horizontalScrollBar()->maximum());
    ASSERT_TRUE(settled());
    ASSERT_FALSE(beyond->isOutOfSight());
    EXPECT_TRUE(beyond->isBlockShown(beyond->getScroll() / 32));
    expectShownAsPaintedAfresh(beyond, "after the horizontal scroll");
}

TEST_F(FollowGroup, TheScrollBarLooksAsTheStyleDrawsItWhileItsHandleMoves) {
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    ASSERT_TRUE(settled());
    QScrollBar* bar = group->scrollBar();
    // The same bar as the style draws it in one go, for comparison.
    QScrollBar stock(Qt::Vertical);
    stock.resize(bar->size());
    std::vector<int> values;
    for (int value = 0; value < 1500; value += 11) {
        values.push_back(value);
    }
    // A row at a time, as following playback moves it: the handle moves on some steps only.
    for (int value = 4000; value < 4300; ++value) {
        values.push_back(value);
    }
    // Jumps to and from either end, where the style draws the arrows differently.
    for (const int value :
         {3000, 12000, 13000, 13300, 13500, 13600, 13700, 200, 9, 500, 9, 13700, 3000}) {
        values.push_back(value);
    }
    for (const int value : values) {
        group->setScroll(static_cast<uint64_t>(value));
        flushPaints();
        stock.setRange(bar->minimum(), bar->maximum());
        stock.setPageStep(bar->pageStep());
        stock.setValue(bar->value());
        const QImage shown = parent->screen()
                                 ->grabWindow(parent->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32)
                                 .copy(QRect(bar->mapTo(parent.get(), QPoint()), bar->size()));
        const QImage drawn = stock.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, fresh) << "screen/fresh at " << value << differingRows(shown, fresh);
        EXPECT_EQ(fresh, drawn) << "fresh/stock at " << value << differingRows(fresh, drawn);
    }
}

} // namespace
