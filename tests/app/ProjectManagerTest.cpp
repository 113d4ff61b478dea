/*
 * Drives a ProjectManager over a real Controller and a parent widget that is never shown, and
 * checks the list of projects, the current index and the widgets' visibility after each change.
 * Ordinary projects have a tracks group in the Controller, tools banks have none, so the two
 * counts differ on purpose. Track commands, failed opens, the time step and scrolling are then
 * checked through the current project's WidgetTracksGroup.
 */
#include "tests/app/AppTestSupport.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "gui/ProjectManager.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/toolbar/WidgetToolBank.h"
#include "project/TrackMarks.h"
#include "project/TracksGroup.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A manager over a plain parent widget, as the main window holds it.
class ProjectManagerTest : public ::testing::Test {
protected:
    // The manager is built last because it takes plain pointers to the other two.
    void SetUp() override {
        controller = std::make_unique<Controller>();
        parent = std::make_unique<QWidget>();
        manager = std::make_unique<ProjectManager>(parent.get(), controller.get());
    }
    // The manager goes first: it holds the project widgets through smart pointers while they are
    // also Qt children of the parent. Deleting the parent first would delete widgets that the
    // manager still holds.
    void TearDown() override {
        manager.reset();
        parent.reset();
        controller.reset();
    }

    // The projects' widgets in project order. An entry without a tracks group is taken to be a
    // tools bank. Tests compare these pointers to tell whether the same widgets survived and in
    // which order.
    std::vector<QWidget*> widgets() const {
        std::vector<QWidget*> out;
        for (const ProjectEntry& entry : manager->projects()) {
            out.push_back(entry.tracksGroup ? static_cast<QWidget*>(entry.tracksGroup.get())
                                            : static_cast<QWidget*>(entry.toolBank.get()));
        }
        return out;
    }
    // Exactly the current project's widget is visible (to its parent).
    void expectOnlyCurrentVisible() const {
        const std::vector<QWidget*> all = widgets();
        for (size_t i = 0; i < all.size(); ++i) {
            // The parent is never shown, so isVisible() would be false for each project;
            // isVisibleTo() asks whether the widget would appear if the parent did. The index is
            // cast to a signed type because current() is -1 when there is no project.
            EXPECT_EQ(all[i]->isVisibleTo(parent.get()),
                      static_cast<int32_t>(i) == manager->current())
                << "project " << i;
        }
    }

    // Members are built in the order declared: home must come before homeEnv, which takes its
    // path, and HOME is set before SetUp creates the Controller.
    testsupport::TempDir home;
    testsupport::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<ProjectManager> manager;
};

} // namespace

TEST_F(ProjectManagerTest, NewProjectsAreAppendedAndBecomeCurrent) {
    // Without projects the index is -1 and both getters give null.
    EXPECT_EQ(manager->current(), -1);
    EXPECT_EQ(manager->currentTracksGroup(), nullptr);
    EXPECT_EQ(manager->currentToolBank(), nullptr);
    ASSERT_TRUE(manager->newProject());
    ASSERT_TRUE(manager->newToolsBankProject());
    ASSERT_TRUE(manager->newProject());
    EXPECT_EQ(manager->current(), 2);
    EXPECT_NE(manager->currentTracksGroup(), nullptr);
    EXPECT_EQ(controller->tracksGroups().size(), 2u);
    // The manager's indices and the controller's differ here: project 1 is a tools bank, so
    // project 2 owns the controller's second group, at index 1.
    EXPECT_EQ(manager->currentTracksGroup()->tracksGroup(), controller->tracksGroups()[1]);
    EXPECT_EQ(manager->currentTracksGroup()->parentWidget(), parent.get());
    expectOnlyCurrentVisible();
    // On a tools bank the tracks group getter gives null, although the controller still has two
    // groups.
    manager->setCurrent(1);
    EXPECT_EQ(manager->currentTracksGroup(), nullptr);
    EXPECT_NE(manager->currentToolBank(), nullptr);
    expectOnlyCurrentVisible();
}

TEST_F(ProjectManagerTest, ClosingMakesTheFirstProjectCurrent) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager->newProject());
    }
    const std::vector<QWidget*> before = widgets();
    // Project 2 is current and project 1 is closed, yet the current index becomes 0 and not that
    // of a neighbour.
    manager->closeProject(1);
    EXPECT_EQ(manager->current(), 0);
    // The survivors must be the same widgets, not new ones. before[1] now points to a closed
    // project's widget and must not be used.
    EXPECT_EQ(widgets(), (std::vector<QWidget*>{before[0], before[2]}));
    EXPECT_EQ(controller->tracksGroups().size(), 2u);
    expectOnlyCurrentVisible();
    // An index past the end is ignored: two projects remain.
    manager->closeProject(7);
    EXPECT_EQ(manager->projects().size(), 2u);
    manager->closeCurrent();
    manager->closeCurrent();
    EXPECT_EQ(manager->current(), -1);
    EXPECT_EQ(manager->currentTracksGroup(), nullptr);
    EXPECT_EQ(controller->tracksGroups().size(), 0u);
    // Closing with nothing open is allowed and leaves the list empty.
    manager->closeCurrent();
    EXPECT_EQ(manager->projects().size(), 0u);
}

TEST_F(ProjectManagerTest, ClosingAToolsBankLeavesTheControllerAlone) {
    ASSERT_TRUE(manager->newProject());
    ASSERT_TRUE(manager->newToolsBankProject());
    manager->closeProject(1);
    // The one group left belongs to project 0; the tools bank never had one to remove.
    EXPECT_EQ(controller->tracksGroups().size(), 1u);
    EXPECT_EQ(manager->projects().size(), 1u);
}

TEST_F(ProjectManagerTest, MovingKeepsTheCurrentProject) {
    // The order lists old indices by new position, and "to" is the index after the move. Moving 0
    // to 2 turns 0, 1, 2 into 1, 2, 0: if project 0 was current, the index becomes 2; if project 1
    // was, it slides to 0. A move onto itself, or from or to index 3, changes nothing.
    struct Case {
        uint32_t from, to;
        int32_t currentBefore;
        std::vector<int> order;
        int32_t currentAfter;
    };
    const Case cases[] = {
        {0, 2, 0, {1, 2, 0}, 2}, {2, 0, 0, {2, 0, 1}, 1}, {0, 2, 1, {1, 2, 0}, 0},
        {2, 0, 2, {2, 0, 1}, 0}, {1, 1, 1, {0, 1, 2}, 1}, {0, 3, 0, {0, 1, 2}, 0},
        {3, 0, 2, {0, 1, 2}, 2},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so that its project indices start again at 0; the parent
        // and the controller stay the same.
        manager = std::make_unique<ProjectManager>(parent.get(), controller.get());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(manager->newProject());
        }
        const std::vector<QWidget*> before = widgets();
        manager->setCurrent(static_cast<uint32_t>(c.currentBefore));
        // The widget, not the index, is what has to stay current through the move.
        QWidget* shown = before[static_cast<size_t>(c.currentBefore)];
        manager->moveProject(c.from, c.to);
        std::vector<QWidget*> expected;
        for (int i : c.order) {
            expected.push_back(before[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(widgets(), expected) << c.from << " to " << c.to;
        EXPECT_EQ(manager->current(), c.currentAfter) << c.from << " to " << c.to;
        EXPECT_EQ(manager->currentTracksGroup(), shown);
        EXPECT_TRUE(shown->isVisibleTo(parent.get()));
    }
}

TEST_F(ProjectManagerTest, SetCurrentOutOfRangeChangesNothing) {
    ASSERT_TRUE(manager->newProject());
    ASSERT_TRUE(manager->newProject());
    // Index 2 is one past the last of two projects, so the project created last stays current.
    manager->setCurrent(2);
    EXPECT_EQ(manager->current(), 1);
    manager->setCurrent(0);
    EXPECT_EQ(manager->current(), 0);
    expectOnlyCurrentVisible();
}

TEST_F(ProjectManagerTest, LayoutMovesAndResizesEveryProject) {
    ASSERT_TRUE(manager->newProject());
    ASSERT_TRUE(manager->newToolsBankProject());
    manager->moveAll(0, 56);
    manager->resizeAll(640, 400);
    // Project 0 is hidden behind the tools bank and must follow too, or it would have an old
    // geometry when it becomes current.
    for (QWidget* widget : widgets()) {
        EXPECT_EQ(widget->geometry(), QRect(0, 56, 640, 400));
    }
}

TEST_F(ProjectManagerTest, TrackCommandsActOnTheCurrentOrdinaryProjectOnly) {
    const std::string path = home.file("a.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(path, testsupport::rampSamples(5000, 2), 2, 44100));
    const std::string marksPath = home.file("marks.json");

    ASSERT_TRUE(manager->newProject());
    // Taken before the tools bank is created, because afterwards currentTracksGroup() gives null.
    WidgetTracksGroup* group = manager->currentTracksGroup();
    ASSERT_TRUE(manager->newToolsBankProject());
    manager->newTrackTimeLine();
    manager->newTrackMarks();
    manager->openTrackAudio(path, WidgetTracksGroup::kindSonogram);
    manager->newTrackAudio(WidgetTracksGroup::kindSonogram);
    // No file exists at marksPath yet; with a tools bank current the call must still return
    // without an exception, which would fail the test.
    manager->openTrackMarks(marksPath);
    EXPECT_TRUE(group->views().empty());

    manager->setCurrent(0);
    manager->newTrackTimeLine();
    manager->openTrackAudio(path, WidgetTracksGroup::kindSonogram);
    manager->openTrackAudio(path, WidgetTracksGroup::kindWaveForm);
    manager->newTrackMarks();
    ASSERT_EQ(group->views().size(), 4u);
    // Views stand in the order of the commands: time line (5), sonogram (3), waveform (4), marks
    // (2).
    EXPECT_EQ(group->views()[0]->trackAbstract()->name(), "time");
    EXPECT_EQ(group->views()[0]->viewType(), 5);
    EXPECT_EQ(group->views()[1]->viewType(), 3);
    EXPECT_EQ(group->views()[2]->viewType(), 4);
    EXPECT_EQ(group->views()[3]->viewType(), 2);
    // Opening the same path twice gives two tracks with a view each, not one track with two views.
    EXPECT_EQ(group->views()[1]->trackAudio()->viewCount, 1u);

    // The new audio track takes the parameters of the first one.
    manager->newTrackAudio(WidgetTracksGroup::kindSonogram);
    ASSERT_EQ(group->views().size(), 5u);
    EXPECT_EQ(group->views()[4]->trackAudio()->params.channels, 2u);
    // The format is copied but not the sound: the new track has two channels and no frames.
    EXPECT_EQ(group->views()[4]->trackAudio()->params.frames, 0u);

    // A marks file saved from a track opens as a new marks track.
    std::shared_ptr<TrackMarks> marks = group->views()[3]->trackMarks();
    // From here on marksPath exists, so the command ignored earlier can now open it.
    ASSERT_TRUE(marks->addMark(100, 50, "hello", false));
    marks->save(marksPath);
    manager->openTrackMarks(marksPath);
    ASSERT_EQ(group->views().size(), 6u);
    EXPECT_EQ(group->views()[5]->trackMarks()->marks().size(), 1u);
}

TEST_F(ProjectManagerTest, FailedOpensLeaveNoTrackAndNoView) {
    ASSERT_TRUE(manager->newProject());
    WidgetTracksGroup* group = manager->currentTracksGroup();
    // The failure reaches the caller as an exception. The kind 3 is the view type that a sonogram
    // reports in the test above.
    EXPECT_THROW(manager->openTrackAudio(home.file("missing.wav"), 3), std::exception);
    const std::string broken = home.file("broken.json");
    testsupport::writeText(broken, "{ this is not json");
    EXPECT_THROW(manager->openTrackMarks(broken), std::exception);
    EXPECT_TRUE(group->views().empty());
    std::vector<std::shared_ptr<TrackAudio>> audio;
    std::vector<std::shared_ptr<TrackMarks>> marks;
    // The views alone would not show a track that was added to the group before reading failed, so
    // the group's own lists are checked as well.
    EXPECT_EQ(group->tracksGroup()->getTracksAudio(audio), 0u);
    EXPECT_EQ(group->tracksGroup()->getTracksMarks(marks), 0u);
}

TEST_F(ProjectManagerTest, NewProjectTakesTheTimeStepState) {
    controller->settings().toolbar.states["timestep"] = 1024;
    ASSERT_TRUE(manager->newProject());
    EXPECT_EQ(manager->currentTracksGroup()->step, 1024u);

    // Without the state: the group keeps its own step and the state appears with 0.
    controller->settings().toolbar.states.erase("timestep");
    ASSERT_TRUE(manager->newProject());
    EXPECT_EQ(manager->currentTracksGroup()->step, 1u);
    // Must come before the next check: operator[] inserts a missing key with 0, so reading first
    // would make both checks pass by themselves.
    ASSERT_EQ(controller->settings().toolbar.states.count("timestep"), 1u);
    EXPECT_EQ(controller->settings().toolbar.states["timestep"], 0u);
}

TEST_F(ProjectManagerTest, ScrollCurrentLowersTheTimeScrollBar) {
    const std::string path = home.file("long.wav");
    // Ten seconds, 441000 frames, so that the time scroll bar can reach the value 300 set below.
    ASSERT_TRUE(
        testsupport::writeSoundFile(path, testsupport::rampSamples(44100 * 10, 1), 1, 44100));
    ASSERT_TRUE(manager->newProject());
    manager->resizeAll(800, 500);
    manager->openTrackAudio(path, WidgetTracksGroup::kindSonogram);
    WidgetTracksGroup* group = manager->currentTracksGroup();
    group->setScroll(300);
    // The argument is subtracted: 300 - 100 = 200, then 200 + 50 = 250. Subtracting 1000 stops at
    // 0 and must not wrap round, since the position is unsigned.
    manager->scrollCurrent(100);
    EXPECT_EQ(group->getScroll(), 200u);
    manager->scrollCurrent(-50);
    EXPECT_EQ(group->getScroll(), 250u);
    manager->scrollCurrent(1000);
    EXPECT_EQ(group->getScroll(), 0u);
    ASSERT_TRUE(manager->newToolsBankProject());
    manager->scrollCurrent(10);
    EXPECT_EQ(group->getScroll(), 0u);
}
