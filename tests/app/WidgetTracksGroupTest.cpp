#include "tests/app/AppTestSupport.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "gui/FollowAnimationDriver.h"
#include "gui/TrackHeaderInfo.h"
#include "gui/WidgetAnchor.h"
#include "gui/WidgetCloseButton.h"
#include "gui/WidgetFFTRegulator.h"
#include "gui/WidgetHeaders.h"
#include "gui/WidgetTracksGroup.h"
#include "project/TrackMarks.h"
#include "project/TrackTimeLine.h"
#include "project/TracksGroup.h"
#include "views/ErrorBox.h"
#include "views/WidgetFrequencyRuler.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackTimeLine.h"
#include "views/WidgetTrackWaveForm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// One tracks group in a plain parent, with a project of its own.
class TracksGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorBox::setHandler([this](QWidget*, const QString& text) { errors.push_back(text); });
        controller = std::make_unique<Controller>();
        parent = std::make_unique<QWidget>();
        parent->resize(1200, 700);
        data = controller->newTracksGroup();
        group = new WidgetTracksGroup(parent.get(), controller.get(), data);
        group->setStep(256);
        group->resize(1200, 600);
        parent->show();
    }
    void TearDown() override {
        delete group;
        parent.reset();
        controller.reset();
        ErrorBox::setHandler(nullptr);
    }

    std::shared_ptr<TrackAudio> openAudio(const std::string& name, size_t frames,
                                          int channels = 1) {
        const std::string path = home.file(name);
        EXPECT_TRUE(testsupport::writeSoundFile(path, testsupport::rampSamples(frames, channels),
                                                channels, 44100));
        return data->openTrackAudio(path);
    }
    WidgetHeaders* headers() const { return group->headers(); }
    void pressHeader(int index, Qt::MouseButton button = Qt::LeftButton) {
        const QPoint at(headers()->header(index)->targetX + 10, 12);
        QTest::mousePress(headers(), button, Qt::NoModifier, at);
        QTest::mouseRelease(headers(), button, Qt::NoModifier, at);
    }

    testsupport::TempDir home;
    testsupport::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QWidget> parent;
    std::shared_ptr<TracksGroup> data;
    WidgetTracksGroup* group = nullptr;
    QStringList errors;
};

} // namespace

TEST_F(TracksGroupTest, RegistersAsClientAndStartsEmpty) {
    EXPECT_EQ(data->client(), group);
    EXPECT_EQ(group->viewType(), 1);
    EXPECT_EQ(group->tracksGroup(), data);
    EXPECT_FALSE(group->scrollBar()->isEnabled());
    EXPECT_EQ(group->scrollBar()->maximum(), 0);
    EXPECT_EQ(group->rowCount(), 0u);
}

TEST_F(TracksGroupTest, LaysOutHeaderBarAreaScrollBarAndViews) {
    auto track = openAudio("a.wav", 44100);
    auto marks = data->newTrackMarks();
    auto time = data->newTrackTimeLine();
    group->addTimeLineView(time);
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    group->addMarksView(marks);
    group->resize(900, 500);
    QApplication::processEvents();

    EXPECT_EQ(group->scrollBar()->geometry(), QRect(880, 0, 20, 500));
    EXPECT_EQ(headers()->geometry(), QRect(0, 0, 880, 25));
    // The views are wider in all than the area: a horizontal scroll bar below them takes its
    // height from them. Between the headers and the views runs the strip of frequency rulers.
    const int ruler = WidgetFrequencyRuler::rulerHeight;
    EXPECT_EQ(group->rulerStrip()->geometry(), QRect(0, 25, 880, ruler));
    EXPECT_TRUE(group->rulerStrip()->isVisible());
    EXPECT_EQ(group->area()->geometry(), QRect(0, 25 + ruler, 880, 455 - ruler));
    EXPECT_TRUE(group->horizontalScrollBar()->isVisible());
    EXPECT_EQ(group->horizontalScrollBar()->geometry(), QRect(0, 480, 880, 20));
    const std::vector<WidgetTrackAbstract*>& views = group->views();
    ASSERT_EQ(views.size(), 4u);
    const int timeWidth = views[0]->width();
    const int widths[] = {timeWidth, 1024, 128, 140};
    int x = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i]->geometry(), QRect(x, 0, widths[i], 455 - ruler)) << "view " << i;
        EXPECT_EQ(headers()->header(static_cast<int>(i))->width, widths[i]) << "header " << i;
        // Only the sonogram has a ruler, over its own column.
        WidgetFrequencyRuler* over = group->rulerOf(views[i]);
        if (i == 1) {
            ASSERT_NE(over, nullptr);
            EXPECT_EQ(over->geometry(), QRect(x, 0, widths[i], ruler));
        } else {
            EXPECT_EQ(over, nullptr) << "view " << i;
        }
        x += widths[i];
    }
    // The sonogram's window is the configured one; its header has an anchor and a size selector.
    auto* sonogram = dynamic_cast<WidgetTrackSonogram*>(views[1]);
    ASSERT_NE(sonogram, nullptr);
    EXPECT_EQ(sonogram->windowSize, 2048u);
    int anchors = 0;
    int regulators = 0;
    for (int i = 0; i < 4; ++i) {
        for (const auto& widget : headers()->header(i)->widgets) {
            anchors += qobject_cast<WidgetAnchor*>(widget.data()) != nullptr;
            if (auto* regulator = qobject_cast<WidgetFFTRegulator*>(widget.data())) {
                ++regulators;
                EXPECT_EQ(regulator->currentText(), "2048");
                EXPECT_EQ(regulator->view, views[1]);
            }
        }
    }
    EXPECT_EQ(anchors, 2);
    EXPECT_EQ(regulators, 1);
    EXPECT_EQ(headers()->header(1)->name, "a.wav");
    EXPECT_EQ(headers()->header(1)->toolTip, QString::fromStdString(track->name()));
    EXPECT_EQ(track->viewCount, 2u);
    EXPECT_EQ(marks->viewCount, 1u);
    EXPECT_TRUE(group->scrollBar()->isEnabled());
    // The whole second fits in the views: no time scrolling.
    EXPECT_EQ(group->scrollBar()->maximum(), 0);
    EXPECT_EQ(group->rowCount(), 44100u / 256u + 1u);
}

TEST_F(TracksGroupTest, ClosingTheLastViewOfATrackRemovesItFromTheProject) {
    auto track = openAudio("a.wav", 20000);
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    std::vector<std::shared_ptr<TrackAudio>> audio;
    group->slotHeaderClose(1);
    EXPECT_EQ(group->views().size(), 1u);
    EXPECT_EQ(headers()->headerCount(), 1);
    EXPECT_EQ(data->getTracksAudio(audio), 1u);
    EXPECT_EQ(track->viewCount, 1u);
    group->slotHeaderClose(5);
    EXPECT_EQ(group->views().size(), 1u);
    // By the header's close button.
    QTest::mouseClick(headers()->header(0)->closeButton, Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_TRUE(group->views().empty());
    EXPECT_EQ(headers()->headerCount(), 0);
    EXPECT_EQ(data->getTracksAudio(audio), 0u);
    EXPECT_FALSE(group->scrollBar()->isEnabled());
}

TEST_F(TracksGroupTest, HeaderPressSelectsTheTrack) {
    auto a = openAudio("a.wav", 20000);
    auto b = openAudio("b.wav", 20000);
    auto marks = data->newTrackMarks();
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    group->addAudioView(b, WidgetTracksGroup::kindSonogram);
    group->addMarksView(marks);
    // A new view is the selected one, as its header shows.
    EXPECT_EQ(group->selectedView(), group->views()[2]);
    EXPECT_TRUE(marks->selected);
    EXPECT_EQ(data->activeTrackAudio(), nullptr);

    pressHeader(1);
    EXPECT_EQ(group->selectedView(), group->views()[1]);
    EXPECT_EQ(data->activeTrackAudio(), b);
    EXPECT_FALSE(a->selected);
    EXPECT_FALSE(marks->selected);
    EXPECT_TRUE(headers()->header(1)->selected);
    EXPECT_FALSE(headers()->header(2)->selected);
    pressHeader(0);
    EXPECT_EQ(data->activeTrackAudio(), a);
    EXPECT_FALSE(b->selected);
}

TEST_F(TracksGroupTest, HeaderMoveResizeAndRename) {
    auto a = openAudio("a.wav", 20000);
    auto marks = data->newTrackMarks();
    group->addAudioView(a, WidgetTracksGroup::kindWaveForm);
    group->addMarksView(marks);
    WidgetTrackAbstract* wave = group->views()[0];
    WidgetTrackAbstract* marksView = group->views()[1];

    group->slotHeaderMove(0, 1);
    EXPECT_EQ(group->views(), (std::vector<WidgetTrackAbstract*>{marksView, wave}));
    EXPECT_EQ(wave->x(), 140);
    group->slotHeaderMove(0, 2);
    EXPECT_EQ(group->views()[0], marksView);

    group->slotHeaderResize(1, 300);
    EXPECT_EQ(wave->width(), 300);
    group->slotHeaderResize(0, 60);
    EXPECT_EQ(marksView->width(), 60);
    EXPECT_EQ(wave->x(), 60);

    group->slotHeaderRename(1, QString::fromUtf8("bird \xF0\x9F\x90\xA6 song"));
    EXPECT_EQ(a->name(), "bird \xF0\x9F\x90\xA6 song");
    group->slotHeaderRename(9, "nothing");
}

TEST_F(TracksGroupTest, HeaderMenuAddsViewsOfTheSameTrackAndSavesIt) {
    auto a = openAudio("a.wav", 20000, 2);
    auto marks = data->newTrackMarks();
    group->addMarksView(marks);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);

    // Marks and time-line headers have no menu.
    bool opened = false;
    QPointer<QTimer> watcher = apptest::whenModal(
        [&opened](QWidget* widget) {
            if (auto* menu = qobject_cast<QMenu*>(widget)) {
                opened = true;
                menu->close();
                return true;
            }
            return false;
        },
        300);
    group->slotHeaderMenu(0, 10, 10);
    ASSERT_TRUE(apptest::waitFor([&watcher] { return watcher.isNull(); }, 5000));
    EXPECT_FALSE(opened);
    EXPECT_EQ(group->menuIndex(), -1);

    // A right press on the sonogram's header opens the menu.
    apptest::answerMenu("+ WaveForm");
    pressHeader(1, Qt::RightButton);
    EXPECT_EQ(group->menuIndex(), -1);
    ASSERT_EQ(group->views().size(), 3u);
    EXPECT_EQ(group->views()[2]->viewType(), 4);
    EXPECT_EQ(group->views()[2]->trackAudio(), a);

    apptest::answerMenu("+ FFT");
    pressHeader(2, Qt::RightButton);
    ASSERT_EQ(group->views().size(), 4u);
    EXPECT_EQ(group->views()[3]->viewType(), 3);
    EXPECT_EQ(a->viewCount, 3u);

    const std::string directory = home.file("saved-track");
    apptest::answerMenu("Save As WAV...");
    apptest::answerFileDialog(QString::fromStdString(directory));
    pressHeader(1, Qt::RightButton);
    EXPECT_TRUE(std::filesystem::exists(directory + "/track.json"));
    EXPECT_TRUE(errors.isEmpty());

    // A failing save is shown in the error box.
    const std::string blocked = home.file("blocked");
    testsupport::writeText(blocked, "a file, not a directory");
    apptest::answerMenu("Save As WAV...");
    apptest::answerFileDialog(QString::fromStdString(blocked + "/inside"));
    pressHeader(1, Qt::RightButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QString::fromStdString(blocked + "/inside")))
        << errors[0].toStdString();
}

TEST_F(TracksGroupTest, HeaderMenuChoosesTheChannelPairOfAView) {
    auto six = openAudio("six.wav", 20000, 6);
    auto stereo = openAudio("stereo.wav", 20000, 2);
    ASSERT_EQ(six->params.channels, 6u);
    group->addAudioView(six, WidgetTracksGroup::kindSonogram);
    group->addAudioView(six, WidgetTracksGroup::kindWaveForm);
    group->addAudioView(stereo, WidgetTracksGroup::kindSonogram);
    auto* sonogram = qobject_cast<WidgetTrackSonogram*>(group->views()[0]);
    auto* wave = qobject_cast<WidgetTrackWaveForm*>(group->views()[1]);
    ASSERT_NE(sonogram, nullptr);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(sonogram->firstChannel(), 0u);

    apptest::answerMenu("Channels 3\u20134");
    pressHeader(0, Qt::RightButton);
    EXPECT_EQ(sonogram->firstChannel(), 2u);
    EXPECT_EQ(wave->firstChannel(), 0u);
    apptest::answerMenu("Channels 5\u20136");
    pressHeader(1, Qt::RightButton);
    EXPECT_EQ(wave->firstChannel(), 4u);
    EXPECT_EQ(sonogram->firstChannel(), 2u);

    // A stereo track is shown whole: its menu offers no pairs, only the picture controls after
    // the group's own entries.
    QStringList items;
    apptest::whenModal([&items](QWidget* widget) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu || !menu->isVisible()) {
            return false;
        }
        for (QAction* action : menu->actions()) {
            items << action->text();
        }
        menu->close();
        return true;
    });
    pressHeader(2, Qt::RightButton);
    EXPECT_EQ(items, (QStringList{"+ FFT", "+ WaveForm", "Save As WAV...", "", "Brightness...",
                                  "Contrast...", "Colour Map", "Frequency Axis", "Reset Picture"}));
}

TEST_F(TracksGroupTest, MoveCursorStopsAtZeroAndKeepsTheCursorVisible) {
    auto a = openAudio("a.wav", 44100 * 10);
    auto b = openAudio("b.wav", 44100 * 10);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    group->addAudioView(b, WidgetTracksGroup::kindSonogram);
    group->slotHeaderSelected(0);
    a->cursor = 3 * 256;
    EXPECT_EQ(group->moveCursor(-5), 0);
    EXPECT_EQ(a->cursor, 0u);
    EXPECT_EQ(b->cursor, 0u);
    group->moveCursor(1000);
    EXPECT_EQ(a->cursor, 1000u * 256u);
    EXPECT_EQ(b->cursor, 1000u * 256u);
    const int height = group->area()->height();
    EXPECT_EQ(group->getScroll(), 1000u - static_cast<uint64_t>(height - height / 5));

    // With "cursor_async" only the active track moves.
    controller->settings().toolbar.states["cursor_async"] = 1;
    group->moveCursor(-1);
    EXPECT_EQ(a->cursor, 999u * 256u);
    EXPECT_EQ(b->cursor, 1000u * 256u);

    group->slotHeaderClose(1);
    group->slotHeaderClose(0);
    group->moveCursor(5);
}

TEST_F(TracksGroupTest, StepModeAndScrollReachEveryView) {
    auto a = openAudio("a.wav", 44100 * 8);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    group->addAudioView(a, WidgetTracksGroup::kindWaveForm);
    group->setStep(0);
    EXPECT_EQ(group->step, 256u);
    group->setStep(512);
    for (WidgetTrackAbstract* view : group->views()) {
        EXPECT_EQ(view->step, 512u);
    }
    // The last row may come up to the bottom of the views.
    EXPECT_EQ(group->scrollBar()->maximum(),
              static_cast<int>(group->rowCount()) - group->area()->height());
    // The waveform takes a time-and-frequency request as select time.
    group->setMode(2);
    EXPECT_EQ(group->views()[0]->mode, 2);
    EXPECT_EQ(group->views()[1]->mode, 1);
    group->setMode(0);
    EXPECT_EQ(group->views()[0]->mode, 0);
    EXPECT_EQ(group->views()[1]->mode, 0);
    group->setScroll(100);
    for (WidgetTrackAbstract* view : group->views()) {
        EXPECT_EQ(view->getScroll(), 100u);
    }
    group->scrollBy(30);
    EXPECT_EQ(group->scrollBar()->value(), 70);
    EXPECT_EQ(group->views()[1]->getScroll(), 70u);
    // A view added later takes the group's scroll, step and the tool bar's mode.
    group->addAudioView(a, WidgetTracksGroup::kindWaveForm);
    EXPECT_EQ(group->views()[2]->getScroll(), 70u);
    EXPECT_EQ(group->views()[2]->step, 512u);
}

TEST_F(TracksGroupTest, UndoRedoActOnTheActiveTrack) {
    auto a = openAudio("a.wav", 10000);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    {
        std::lock_guard<std::mutex> lock(*a->mutex);
        ASSERT_TRUE(a->removeAudio(0, 1000));
    }
    group->undo();
    EXPECT_EQ(a->params.frames, 10000u);
    group->redo();
    EXPECT_EQ(a->params.frames, 9000u);
    data->setTracksSelected(false);
    group->undo();
    EXPECT_EQ(a->params.frames, 9000u);
}

TEST_F(TracksGroupTest, RebuildShowsMarksThenAudio) {
    auto a = openAudio("a.wav", 10000);
    auto marks = data->newTrackMarks();
    group->addTimeLineView(data->newTrackTimeLine());
    group->addAudioView(a, WidgetTracksGroup::kindWaveForm);
    group->addMarksView(marks);
    // A track that had no view yet comes in too, as after opening a project.
    auto b = openAudio("b.wav", 10000);
    group->rebuildViews();
    // The shown tracks left the project with their last views; only b remains to be shown.
    ASSERT_EQ(group->views().size(), 1u);
    EXPECT_EQ(group->views()[0]->trackAudio(), b);
    EXPECT_EQ(group->views()[0]->viewType(), 3);
    EXPECT_EQ(headers()->headerCount(), 1);
}

TEST_F(TracksGroupTest, FollowPlaybackAdvances44FramesPerMillisecond) {
    auto a = openAudio("a.wav", 44100 * 30);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    group->slotHeaderSelected(0);
    a->cursor = 256 * 2000;
    group->startPlaybackAnimation();
    ASSERT_NE(group->animation(), nullptr);
    EXPECT_EQ(group->animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(group->animation()->loopCount(), -1);
    EXPECT_EQ(group->animation()->duration(), 1000);
    EXPECT_EQ(group->playbackRow(1000), (256u * 2000u + 44000u) / 256u);
    EXPECT_EQ(group->playbackRow(0), 2000u);
    // The animation's ticks scroll the views so that the play position stays in sight.
    ASSERT_TRUE(apptest::waitFor([this] { return group->getScroll() > 0; }, 3000));
    // Row 2000 below the view: it comes in at four fifths of the height.
    const uint64_t nearBottom = static_cast<uint64_t>(group->area()->height() * 4 / 5);
    EXPECT_GE(group->getScroll(), 2000u - nearBottom - 1);
    EXPECT_LE(group->getScroll(), 2100u);
    group->setScroll(4000);
    ASSERT_TRUE(apptest::waitFor([this] { return group->getScroll() < 4000; }, 3000));
    EXPECT_GE(group->getScroll(), 2000u - nearBottom - 1);
    EXPECT_LE(group->getScroll(), 2100u);
    group->stopPlaybackAnimation();
    EXPECT_EQ(group->animation()->state(), QAbstractAnimation::Stopped);
}

// While playback is followed the animation is ticked at the follow's own rate, not Qt's 16 ms,
// so the GUI thread is not woken for ticks that would move nothing; only one group's driver
// ticks at a time, and a stopped or deleted group gives the ticking back.
TEST_F(TracksGroupTest, FollowPlaybackTicksAtTheFollowRateOnlyWhilePlaying) {
    auto a = openAudio("a.wav", 44100 * 30);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    group->slotHeaderSelected(0);
    a->cursor = 256 * 2000;
    FollowAnimationDriver* driver = group->followDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_FALSE(driver->inUse());
    EXPECT_EQ(driver->intervalMs(), 32);

    group->startPlaybackAnimation();
    EXPECT_TRUE(driver->inUse());
    const uint64_t ticksAtStart = driver->ticks();
    // The driver's ticks advance the animation and scroll the views.
    ASSERT_TRUE(apptest::waitFor([&] { return group->getScroll() > 0; }, 3000));
    EXPECT_TRUE(driver->isRunning());
    EXPECT_GT(driver->ticks(), ticksAtStart);
    EXPECT_GT(group->animation()->currentTime(), 0);

    // Another group starting its follow leaves the ticking with the first.
    std::shared_ptr<TracksGroup> otherData = controller->newTracksGroup();
    auto* other = new WidgetTracksGroup(parent.get(), controller.get(), otherData);
    other->setStep(256);
    const std::string otherPath = home.file("b.wav");
    ASSERT_TRUE(
        testsupport::writeSoundFile(otherPath, testsupport::rampSamples(44100, 1), 1, 44100));
    other->addAudioView(otherData->openTrackAudio(otherPath), WidgetTracksGroup::kindSonogram);
    other->slotHeaderSelected(0);
    other->startPlaybackAnimation();
    EXPECT_EQ(other->animation()->state(), QAbstractAnimation::Running);
    EXPECT_FALSE(other->followDriver()->inUse());
    EXPECT_TRUE(driver->inUse());

    group->stopPlaybackAnimation();
    EXPECT_FALSE(driver->inUse());
    EXPECT_FALSE(driver->isRunning());
    const uint64_t ticksStopped = driver->ticks();
    QTest::qWait(100);
    EXPECT_EQ(driver->ticks(), ticksStopped);

    // A group deleted while following gives the ticking back.
    group->startPlaybackAnimation();
    EXPECT_TRUE(driver->inUse());
    delete group;
    group = nullptr;
    other->startPlaybackAnimation();
    EXPECT_TRUE(other->followDriver()->inUse());
    other->stopPlaybackAnimation();
    delete other;
}

namespace {

// Geometry of a header's widget in the group's coordinates.
QRect inGroup(const WidgetTracksGroup* group, const QWidget* widget) {
    return QRect(widget->mapTo(group, QPoint(0, 0)), widget->size());
}

} // namespace

// A sonogram as wide as the window: its size selector, anchor and close button stay in the part
// of the header in sight, also while the row of views is scrolled sideways, and the horizontal
// scroll bar reaches the last view.
TEST_F(TracksGroupTest, HeaderControlsStayInSightOfAWideSonogram) {
    auto track = openAudio("a.wav", 44100);
    auto marks = data->newTrackMarks();
    group->addTimeLineView(data->newTrackTimeLine());
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    group->addMarksView(marks);
    group->resize(1024, 700);
    QApplication::processEvents();

    const int areaWidth = 1024 - WidgetTracksGroup::scrollBarWidth;
    QScrollBar* sideways = group->horizontalScrollBar();
    ASSERT_TRUE(sideways->isVisible());
    EXPECT_EQ(sideways->maximum(), 100 + 1024 + 128 + 140 - areaWidth);
    const QRect shown(0, 0, areaWidth, WidgetTracksGroup::headerHeight);
    const TrackHeaderInfo& sonogram = *headers()->header(1);
    auto checkInSight = [&](const char* when) {
        SCOPED_TRACE(when);
        int regulators = 0;
        int anchors = 0;
        for (const auto& widget : sonogram.widgets) {
            if (widget->isHidden()) {
                continue;
            }
            EXPECT_TRUE(shown.contains(inGroup(group, widget))) << inGroup(group, widget).x();
            regulators += qobject_cast<WidgetFFTRegulator*>(widget.data()) != nullptr;
            anchors += qobject_cast<WidgetAnchor*>(widget.data()) != nullptr;
        }
        EXPECT_EQ(regulators, 1);
        EXPECT_EQ(anchors, 1);
        EXPECT_FALSE(sonogram.closeButton->isHidden());
        EXPECT_GT(sonogram.textWidth, 0);
    };
    checkInSight("scrolled to the left");
    // The controls sit at the right edge of the part of the header in sight.
    EXPECT_EQ(inGroup(group, sonogram.closeButton).right(), areaWidth - 1 - 8);

    // A click on the groove right of the handle pages on.
    QTest::mouseClick(sideways, Qt::LeftButton, Qt::NoModifier,
                      QPoint(sideways->width() - 30, sideways->height() / 2));
    EXPECT_GT(sideways->value(), 0);
    checkInSight("scrolled part of the way");
    sideways->setValue(sideways->maximum());
    checkInSight("scrolled to the right");
    // The last view and its header's close button are in reach now; the button closes it.
    WidgetTrackAbstract* last = group->views()[3];
    EXPECT_EQ(last->geometry().right(), areaWidth - 1);
    WidgetCloseButton* close = headers()->header(3)->closeButton;
    ASSERT_FALSE(close->isHidden());
    EXPECT_TRUE(shown.contains(inGroup(group, close)));
    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(group->views().size(), 3u);
    EXPECT_EQ(marks->viewCount, 0u);
    // The row is narrower now; what is left is scrolled back into place.
    EXPECT_EQ(sideways->maximum(), 100 + 1024 + 128 - areaWidth);
    EXPECT_EQ(group->views()[2]->geometry().right(), areaWidth - 1);
    EXPECT_EQ(headers()->header(2)->currentX - headers()->scrollX(), group->views()[2]->x());
}

// The first window leaves room for a ruler and a sonogram at the default size, within the
// screen.
TEST_F(TracksGroupTest, FirstWindowWidthFitsRulerAndSonogram) {
    const int screen = parent->screen()->availableGeometry().width();
    EXPECT_EQ(WidgetTracksGroup::firstWindowWidth(parent.get(), 0, 2048),
              std::min(100 + 1024 + 20, screen));
    EXPECT_EQ(WidgetTracksGroup::firstWindowWidth(parent.get(), 0, 256), 100 + 128 + 20);
    EXPECT_EQ(WidgetTracksGroup::firstWindowWidth(parent.get(), 3000, 256), 3000);
    EXPECT_EQ(WidgetTracksGroup::firstWindowWidth(nullptr, 0, 2048), 100 + 1024 + 20);
}

TEST_F(TracksGroupTest, TitlesAreNamesWithThePathAsToolTip) {
    const struct {
        std::string name;
        QString title;
    } cases[] = {{"/home/u/takes/long take.wav", "long take.wav"},
                 {"/home/u/takes/session one/", "session one"},
                 {"C:\\sounds\\a.wav", "a.wav"},
                 {"time", "time"},
                 {"/", "/"}};
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetTracksGroup::headerTitle(c.name), c.title) << c.name;
    }
    auto track = openAudio("a rather long name for a sound file.wav", 4410);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    const TrackHeaderInfo& info = *headers()->header(0);
    EXPECT_EQ(info.name, "a rather long name for a sound file.wav");
    EXPECT_EQ(info.toolTip, QString::fromStdString(track->name()));
    // The waveform's header is narrow: the title is cut in the middle, both ends still shown.
    const QString shown = info.shownTitle(QFontMetrics(headers()->font()));
    EXPECT_NE(shown, info.name);
    EXPECT_TRUE(shown.startsWith("a r")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".wav")) << shown.toStdString();
}

// Zooming and End never scroll past the last row: the end of the sound is then at the bottom.
TEST_F(TracksGroupTest, ZoomAndEndStopAtTheLastRow) {
    auto a = openAudio("a.wav", 44100 * 20);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    QApplication::processEvents();
    WidgetTrackAbstract* view = group->views()[0];
    const uint64_t shown = static_cast<uint64_t>(group->area()->height());
    ASSERT_EQ(static_cast<uint64_t>(view->height()), shown);
    auto lastScroll = [&] { return group->rowCount() - shown; };
    auto expectScroll = [&](uint64_t expected, const char* when) {
        EXPECT_EQ(group->getScroll(), expected) << when;
        EXPECT_EQ(view->getScroll(), expected) << when;
        EXPECT_EQ(static_cast<uint64_t>(group->scrollBar()->value()), expected) << when;
    };

    // End, as the main window gives it.
    group->setScroll(group->rowCount());
    expectScroll(lastScroll(), "End");

    // The pointer over the view, in range: the frame under it stays on its screen row.
    group->setScroll(1000);
    QTest::mouseMove(view, QPoint(50, 100));
    ASSERT_TRUE(view->isMouseInside());
    group->setStep(128);
    expectScroll((1000 + 100) * 2 - 100, "zoom in under the pointer");
    group->setStep(256);
    expectScroll(1000, "zoom back");

    // The pointer below the end of the sound at the end: zooming out keeps the end at the bottom.
    group->setScroll(group->rowCount());
    QTest::mouseMove(view, QPoint(50, static_cast<int>(shown) - 2));
    group->setStep(512);
    expectScroll(lastScroll(), "zoom out at the end");
    EXPECT_GT(group->getScroll(), 0u);

    // Zooming out while scrolled, the pointer away from the views.
    QTest::mouseMove(group->scrollBar(), QPoint(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    ASSERT_FALSE(view->isMouseInside());
    group->setStep(256);
    group->setScroll(2000);
    ASSERT_EQ(group->getScroll(), 2000u);
    group->setStep(1024);
    expectScroll(lastScroll(), "zoom out while scrolled");
    group->setStep(16384);
    ASSERT_LT(group->rowCount(), shown);
    expectScroll(0, "the whole sound in sight");
}

TEST_F(TracksGroupTest, ATrackOpenedLaterIsTheEditTarget) {
    group->addTimeLineView(data->newTrackTimeLine());
    auto a = openAudio("a.wav", 20000);
    group->addAudioView(a, WidgetTracksGroup::kindSonogram);
    EXPECT_EQ(data->activeTrackAudio(), a);
    auto b = openAudio("b.wav", 20000);
    group->addAudioView(b, WidgetTracksGroup::kindSonogram);
    EXPECT_EQ(data->activeTrackAudio(), b);
    EXPECT_FALSE(a->selected);
    EXPECT_EQ(group->selectedView(), group->views()[2]);
    EXPECT_TRUE(headers()->header(2)->selected);
    EXPECT_FALSE(headers()->header(1)->selected);
    auto c = openAudio("c.wav", 20000);
    group->addAudioView(c, WidgetTracksGroup::kindSonogram);
    EXPECT_EQ(data->activeTrackAudio(), c);
}

// A ruler added to an empty project labels the time as soon as a sound gives the project its rate.
TEST_F(TracksGroupTest, RulerIsLabelledRightAfterTheFirstSoundOpens) {
    group->addTimeLineView(data->newTrackTimeLine());
    auto* ruler = dynamic_cast<WidgetTrackTimeLine*>(group->views()[0]);
    ASSERT_NE(ruler, nullptr);
    EXPECT_EQ(ruler->labelInterval, 0u);
    group->addAudioView(openAudio("a.wav", 44100), WidgetTracksGroup::kindSonogram);
    EXPECT_EQ(ruler->labelInterval, 400u);
    // The first label (400 ms, about 69 rows down) is drawn.
    const QImage image = ruler->grab().toImage();
    const int row = static_cast<int>(400.0 / (256.0 / 44100.0 * 1000.0));
    EXPECT_EQ(image.pixelColor(5, row), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(50, row + 2), QColor(221, 221, 238));
}

// Picking an FFT size makes the view exactly as wide as its bins; the views right of it follow.
TEST_F(TracksGroupTest, ViewWidthFollowsTheFftSize) {
    auto track = openAudio("a.wav", 44100);
    group->addTimeLineView(data->newTrackTimeLine());
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    auto* sonogram = dynamic_cast<WidgetTrackSonogram*>(group->views()[1]);
    ASSERT_NE(sonogram, nullptr);
    WidgetFFTRegulator* regulator = nullptr;
    for (const auto& widget : headers()->header(1)->widgets) {
        if (auto* found = qobject_cast<WidgetFFTRegulator*>(widget.data())) {
            regulator = found;
        }
    }
    ASSERT_NE(regulator, nullptr);
    const struct {
        const char* size;
        int width;
    } cases[] = {{"512", 256}, {"128", 64}, {"4096", 2048}, {"2048", 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        regulator->setCurrentIndex(regulator->findText(c.size));
        EXPECT_EQ(sonogram->windowSize, QString(c.size).toUInt());
        EXPECT_EQ(sonogram->width(), c.width);
        EXPECT_EQ(static_cast<int>(sonogram->extentX), c.width);
        EXPECT_EQ(headers()->header(1)->width, c.width);
        EXPECT_EQ(group->views()[2]->x(), group->views()[0]->width() + c.width);
        EXPECT_EQ(headers()->header(2)->targetX, group->views()[0]->width() + c.width);
    }
}

// The frequency ruler stays over its sonogram: through FFT size changes, header moves and the
// group's sideways scroll; the strip goes when the last sonogram closes and the views take its
// place.
TEST_F(TracksGroupTest, FrequencyRulerStaysOverItsSonogram) {
    auto track = openAudio("a.wav", 44100);
    group->addTimeLineView(data->newTrackTimeLine());
    group->addAudioView(track, WidgetTracksGroup::kindSonogram);
    group->addAudioView(track, WidgetTracksGroup::kindWaveForm);
    group->resize(900, 500);
    QApplication::processEvents();
    auto* sonogram = dynamic_cast<WidgetTrackSonogram*>(group->views()[1]);
    ASSERT_NE(sonogram, nullptr);
    WidgetFrequencyRuler* ruler = group->rulerOf(sonogram);
    ASSERT_NE(ruler, nullptr);
    const int height = WidgetFrequencyRuler::rulerHeight;
    auto expectOver = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(ruler->mapTo(group, QPoint(0, 0)),
                  sonogram->mapTo(group, QPoint(0, 0)) - QPoint(0, height));
        EXPECT_EQ(ruler->width(), sonogram->width());
        const auto row =
            WidgetFrequencyRuler::marksFor(sonogram->frequencyAxis(), ruler->fontMetrics());
        const auto shown = ruler->shownMarks();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().hz, row.front().hz);
    };
    expectOver("added");

    WidgetFFTRegulator* regulator = nullptr;
    for (const auto& widget : headers()->header(1)->widgets) {
        if (auto* found = qobject_cast<WidgetFFTRegulator*>(widget.data())) {
            regulator = found;
        }
    }
    ASSERT_NE(regulator, nullptr);
    regulator->setCurrentIndex(regulator->findText("512"));
    ASSERT_EQ(sonogram->width(), 256);
    expectOver("FFT size 512");

    group->slotHeaderMove(1, 2);
    QApplication::processEvents();
    ASSERT_EQ(group->views()[2], sonogram);
    expectOver("moved to the right");

    regulator->setCurrentIndex(regulator->findText("4096"));
    ASSERT_TRUE(group->horizontalScrollBar()->isVisible());
    group->horizontalScrollBar()->setValue(300);
    expectOver("scrolled sideways");
    EXPECT_EQ(group->rulerStrip()->width(), group->area()->width());

    group->slotHeaderClose(2);
    QApplication::processEvents();
    EXPECT_FALSE(group->rulerStrip()->isVisible());
    EXPECT_EQ(group->area()->geometry(), QRect(0, 25, 880, 475));
    EXPECT_EQ(group->views()[0]->height(), 475);
}
