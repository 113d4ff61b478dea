// What following the play position costs the tracks group: its scroll bar repaints only when the
// handle moves, and the views move their pixels rather than painting again.
#include "tests/app/AppTestSupport.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "gui/WidgetTracksGroup.h"
#include "project/TracksGroup.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted = painted.united(static_cast<QPaintEvent*>(event)->region());
        }
        return false;
    }
    int paints = 0;
    QRegion painted;
};

void flushPaints() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(FollowPaint, ScrollingByARowAtATimeRepaintsTheScrollBarOnlyWhenItsHandleMoves) {
    testsupport::TempDir home;
    testsupport::ScopedEnv homeVariable("HOME", home.path().c_str());
    auto controller = std::make_unique<Controller>();
    auto parent = std::make_unique<QWidget>();
    parent->resize(600, 400);
    auto data = controller->newTracksGroup();
    auto* group = new WidgetTracksGroup(parent.get(), controller.get(), data);
    group->setStep(64);
    group->resize(600, 400);
    parent->show();
    const std::string path = home.file("long.wav");
    // 44100 * 20 frames at 64 a row: about 13800 rows behind a bar a few hundred pixels high.
    ASSERT_TRUE(
        testsupport::writeSoundFile(path, testsupport::rampSamples(44100 * 20, 1), 1, 44100));
    group->addAudioView(data->openTrackAudio(path), WidgetTracksGroup::kindSonogram);
    flushPaints();

    PaintCounter bar(group->scrollBar());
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
    bar.painted = QRegion();
    group->setScroll(8000);
    flushPaints();
    EXPECT_GE(bar.paints, 1);
    const QRect whole = group->scrollBar()->rect();
    EXPECT_LT(bar.painted.boundingRect().height(), whole.height() - 20)
        << "painted " << bar.painted.boundingRect().height() << " of " << whole.height();

    delete group;
    parent.reset();
    controller.reset();
}

} // namespace
