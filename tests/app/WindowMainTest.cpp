/*
 * Drives the main window with menu choices, key presses, mouse clicks, drags and wheel turns, then
 * checks the projects, views, tracks, tool bar, settings and sound output that result. The tests
 * share the AppTest fixture: window and controller are the running program, group() is the current
 * project's widget (null without a project), home supplies file paths, and errors gathers the
 * texts of error boxes, so its size grows through a test unless it is cleared. A modal dialog
 * holds up the call that opens it, so its answer is arranged with answerFileDialog or whenModal
 * before the command is given. Playback tests put a WaveOutTestSink in place of the system output
 * first and switch back at their end.
 */
#include "tests/app/AppTestSupport.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "core/JsonDocument.h"
#include "gui/ProjectManager.h"
#include "gui/TrackHeaderInfo.h"
#include "gui/WidgetCloseButton.h"
#include "gui/WidgetHeaders.h"
#include "gui/WidgetMainMenu.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/WindowAbout.h"
#include "gui/WindowMain.h"
#include "gui/toolbar/ToolDescriptor.h"
#include "gui/toolbar/WidgetToolBar.h"
#include "playback/AudioDevice.h"
#include "playback/WaveOut.h"
#include "playback/WaveOutTestSink.h"
#include "project/TrackMarks.h"
#include "project/TrackTimeLine.h"
#include "project/TracksGroup.h"
#include "views/ErrorBox.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <sndfile.h>

#include <json/json.h>

#include <filesystem>
#include <vector>

using apptest::AppTest;
using ToolBar::ToolType;

namespace {

// Lists the type numbers in the order of the views, so one comparison checks the number, kind and
// order of tracks together. In these tests 5 is a time line, 3 a sonogram and 2 a marks track: {5,
// 3, 3} is a time line followed by two sounds.
std::vector<int> viewTypes(WidgetTracksGroup* group) {
    std::vector<int> types;
    for (WidgetTrackAbstract* view : group->views()) {
        types.push_back(view->viewType());
    }
    return types;
}

// The lock is held across both the size calculation and the read, so the length and the samples
// belong to the same state of the track. The buffer has one int16_t per frame and channel, so the
// track must hold 16-bit samples; 20000 stereo frames give 40000 values.
std::vector<int16_t> trackSamples(TrackAudio& track) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    std::vector<int16_t> samples(track.params.frames * track.params.channels);
    track.readAt(samples.data(), track.params.frames, 0);
    return samples;
}

// Qt counts the wheel angle in eighths of a degree, and a usual notch is 15 degrees, so a delta of
// 120 is one notch and 60 is half of one. Positive deltas turn the wheel away from the user.
// sendEvent delivers at once, so the effect can be checked as soon as this returns.
void sendWheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // The pixel delta stays empty and only the angle delta is filled, as with an ordinary mouse
    // wheel.
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// The entries of layout and widgets correspond by index, so the position of the type in the layout
// finds the button to click. Only the first match is clicked. A tool that is not on the bar is a
// non-fatal failure: the calling test is marked failed but runs on.
void clickTool(ToolBar::WidgetToolBar* tools, ToolBar::ToolType type) {
    for (size_t i = 0; i < tools->layout.size(); ++i) {
        if (tools->layout[i]->type == type) {
            QTest::mouseClick(tools->widgets[i], Qt::LeftButton);
            return;
        }
    }
    ADD_FAILURE() << "tool " << type << " is not on the bar";
}

} // namespace

// Checks both sides of the empty state: commands that need a project are disabled, those that can
// make or open one stay enabled, and the shortcuts, which can still arrive, have no effect on the
// project list and raise no error box.
TEST_F(AppTest, WithoutProjectsOnlyProjectFreeCommandsAreEnabled) {
    EXPECT_EQ(window->projectManager().projects().size(), 0u);
    EXPECT_EQ(window->projectHeaders()->headerCount(), 0);
    WidgetMainMenu* menu = window->mainMenu();
    for (QAction* action :
         {menu->act_new_trackaudio, menu->act_new_trackmarks, menu->act_new_tracktimeline,
          menu->act_project_save, menu->act_project_save_as, menu->act_project_close,
          menu->act_open_marks, menu->act_export}) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    for (QAction* action : {menu->act_project_new, menu->act_project_open, menu->act_open_audio,
                            menu->act_project_new_tools_bank}) {
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
    ToolBar::WidgetToolBar* tools = window->toolBar();
    // Walks the tool numbers as one unbroken range, so it depends on the order of the enum. Of the
    // tools between TOOL_SAVE and TOOL_CURSOR_SYNC only TOOL_INFO may be enabled; a tool added
    // inside that range is expected to be disabled here too.
    for (int type = ToolBar::TOOL_SAVE; type <= ToolBar::TOOL_CURSOR_SYNC; ++type) {
        const bool expected = type == ToolBar::TOOL_INFO;
        EXPECT_EQ(tools->enabled[type] != 0, expected) << "tool " << type;
    }
    for (int type : {ToolBar::TOOL_SEPARATOR, ToolBar::TOOL_NEW, ToolBar::TOOL_OPEN}) {
        EXPECT_NE(tools->enabled[type], 0u) << "tool " << type;
    }

    // Commands that need a project do nothing, silently; Space still switches Play and Stop.
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Delete);
    QTest::keyClick(window.get(), Qt::Key_End);
    window->slotProjectOpen();
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 1u);
    EXPECT_EQ(tools->value(ToolBar::TOOL_STOP), 0u);
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 0u);
    EXPECT_EQ(tools->value(ToolBar::TOOL_STOP), 1u);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(window->projectManager().projects().size(), 0u);
}

// Fixes the look of the window in exact pixels, so a change of a margin or a bar height has to be
// made here as well.
TEST_F(AppTest, WindowTitlePaletteAndLayout) {
    EXPECT_TRUE(window->windowTitle().startsWith("Tembrix "));
    // Splitting at spaces must give the program name and three further parts; an extra space
    // anywhere in the title would break the count.
    EXPECT_EQ(window->windowTitle().split(' ').size(), 4);
    EXPECT_EQ(QApplication::palette().color(QPalette::Inactive, QPalette::Window),
              QColor(238, 238, 238));
    window->slotProjectNew();
    window->resize(900, 700);
    // Lets the pending resize and layout events run; the geometry read below is settled only after
    // them.
    QApplication::processEvents();
    // The numbers build on each other: the menu button is 26 wide and the headers start 5 further
    // on, at 31. The top row is 24 high, the tool bar follows 4 below it at 28, and 28 + 24 + 4
    // gives the top height of 56 where the project begins.
    EXPECT_EQ(window->menuButton()->geometry(), QRect(0, 0, 26, 24));
    EXPECT_EQ(window->projectHeaders()->geometry(), QRect(31, 0, 900 - 31, 24));
    EXPECT_EQ(window->toolBar()->geometry(), QRect(0, 28, 900, 24));
    EXPECT_EQ(window->topHeight(), 56);
    // The readout line runs along the bottom, under the project.
    EXPECT_EQ(group()->geometry(), QRect(0, 56, 900, 700 - 56 - WindowMain::readoutHeight));
    EXPECT_EQ(window->readoutLine()->geometry(),
              QRect(0, 700 - WindowMain::readoutHeight, 900, WindowMain::readoutHeight));
}

// An empty path list must not leave an empty project behind, so there is no current group either.
TEST_F(AppTest, StartupWithoutPathsMakesNoProject) {
    window->openStartupPaths({});
    EXPECT_EQ(window->projectManager().projects().size(), 0u);
    EXPECT_EQ(group(), nullptr);
}

// The paths share one project. The time line is created in front of the sounds, and the sounds
// keep the order of the command line.
TEST_F(AppTest, StartupWithPathsShowsTimeLineThenOneSonogramPerPath) {
    const std::string a = makeSound("a.wav", 20000);
    const std::string b = makeSound("b.wav", 30000, 2);
    window->openStartupPaths({a, b});

    ASSERT_EQ(window->projectManager().projects().size(), 1u);
    EXPECT_EQ(window->projectHeaders()->headerCount(), 1);
    EXPECT_EQ(window->projectHeaders()->header(0)->name, "New Project");
    ASSERT_NE(group(), nullptr);
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{5, 3, 3}));
    const auto& timeLines = group()->tracksGroup()->tracksTimeLine();
    ASSERT_EQ(timeLines.size(), 1u);
    EXPECT_EQ(timeLines[0]->name(), "time");
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(group()->tracksGroup()->getTracksAudio(audio), 2u);
    EXPECT_EQ(audio[0]->name(), a);
    EXPECT_EQ(audio[1]->name(), b);
    // View 0 is the time line, so the view of sound i is at index i + 1. Shared pointers are
    // compared here: the view must hold the very track of the group, not another one with equal
    // contents.
    EXPECT_EQ(group()->views()[1]->trackAudio(), audio[0]);
    EXPECT_EQ(group()->views()[2]->trackAudio(), audio[1]);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(window->mainMenu()->act_project_close->isEnabled());
}

// The missing file stands between two good ones, so stopping at the first failure would lose b,
// and the check of the remaining tracks would show it.
TEST_F(AppTest, StartupReportsAndSkipsAPathThatCannotBeOpened) {
    const std::string a = makeSound("a.wav", 20000);
    const std::string b = makeSound("b.wav", 20000);
    const std::string missing = home.file("missing.wav");
    window->openStartupPaths({a, missing, b});

    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].toStdString(),
              "Can't open " + home.file("missing.wav") + ": No such file or directory");
    ASSERT_NE(group(), nullptr);
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{5, 3, 3}));
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(group()->tracksGroup()->getTracksAudio(audio), 2u);
    EXPECT_EQ(audio[0]->name(), a);
    EXPECT_EQ(audio[1]->name(), b);
}

namespace {

// The box names the file and gives the opener's reason after it, so that with several files
// the person can tell which one failed and why.
void expectNamesFileAndReason(const QString& message, const std::string& path) {
    const QString front = QStringLiteral("Can't open %1: ").arg(QString::fromStdString(path));
    EXPECT_TRUE(message.startsWith(front)) << message.toStdString();
    // A message that ends right after the colon would pass the check above, so the length makes
    // sure that some reason follows.
    EXPECT_GT(message.size(), front.size()) << "no reason in " << message.toStdString();
    // The path may occur once only: a reason from the opener that repeats it would name the file
    // twice in the same box.
    EXPECT_EQ(message.count(QString::fromStdString(path)), 1) << message.toStdString();
}

} // namespace

TEST_F(AppTest, FilesThatCannotBeOpenedAreNamedInTheirErrorBoxes) {
    const std::string missing = home.file("missing.wav");
    const std::string text = home.file("notes.wav");
    // This file exists and can be read, so opening it fails because of its content, while the
    // missing one fails for lack of a file. Both kinds of failure have to give the same form of
    // message.
    testsupport::writeText(text, "not a sound file, only text\n");
    const std::string good = makeSound("good.wav", 20000);

    // From the command line: one box per bad file, in order; the good one opens.
    window->openStartupPaths({missing, good, text});
    ASSERT_EQ(errors.size(), 2);
    expectNamesFileAndReason(errors[0], missing);
    expectNamesFileAndReason(errors[1], text);
    // The project gets its time line and the one good sound; neither failed path leaves a view
    // behind.
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{5, 3}));

    // From "Open Audio" (its dialog only offers files that exist).
    errors.clear();
    apptest::answerFileDialog(QString::fromStdString(text));
    chooseMenuItem("Open Audio");
    ASSERT_EQ(errors.size(), 1);
    expectNamesFileAndReason(errors[0], text);
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{5, 3}));
}

// Takes three failures through the same box: two whose own message lacks the path, which must be
// put in front, and one whose message contains it, which must not get it twice. The errors add up,
// so each step looks at the next index.
TEST_F(AppTest, FileErrorsWithoutThePathGetItInFront) {
    window->slotProjectNew();
    // The project's directory is taken by a file: the model's message does not name it.
    const std::string blocked = home.file("blocked");
    testsupport::writeText(blocked, "x");
    // With a directory already set, the save goes straight to writing and asks no question. A
    // plain file has that name, so the directory cannot be made.
    group()->tracksGroup()->directory = blocked;
    window->slotProjectSave();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0],
              QString::fromStdString(blocked +
                                     ": Cannot create directory: file with the same name exists."));

    const std::string marks = home.file("marks.json");
    testsupport::writeText(marks, "{ broken");
    apptest::answerFileDialog(QString::fromStdString(marks));
    chooseMenuItem("Open Marks");
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[1],
              QString::fromStdString(marks + ": TrackMarks::load(), cannot read json document"));

    // A message that names the file already is shown as it is.
    const std::string empty = home.file("empty");
    std::filesystem::create_directory(empty);
    apptest::answerFileDialog(QString::fromStdString(empty));
    chooseMenuItem("Open Project...");
    ASSERT_EQ(errors.size(), 3);
    EXPECT_EQ(errors[2],
              QString::fromStdString("Can't open file: " + empty + "/tembrix_project.json"));
}

// Runs the same sequence from the menu and from the tool bar, as both must fall back to the
// directory dialog while the project has no directory, and must stop asking once it has one.
TEST_F(AppTest, SaveOfANeverSavedProjectAsksForADirectory) {
    window->openStartupPaths({makeSound("a.wav", 20000)});
    struct Case {
        const char* name;
        std::function<void()> save;
    };
    const std::vector<Case> cases = {
        {"menu", [this] { chooseMenuItem("Save Project"); }},
        {"tool", [this] { clickTool(window->toolBar(), ToolBar::TOOL_SAVE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each round starts again without a directory; otherwise the second
        // round would save where the first one did and never ask.
        window->slotProjectNew();
        chooseMenuItem("New Audio Track");
        // The round's name is part of the path, so a project file left by the menu round cannot
        // satisfy the check of the tool round.
        const std::string directory = home.file(std::string("saved-") + c.name);

        // Cancelled: nothing saved, nothing reported.
        bool asked = false;
        // The callback returns true only once it has met a visible file dialog and dealt with it;
        // for other widgets it returns false. It writes to asked by reference, which works because
        // the dialog is answered while the save below is still running.
        apptest::whenModal([&asked](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible()) {
                return false;
            }
            asked = true;
            // The dialog of "Save Project As...".
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
            EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
            dialog->reject();
            return true;
        });
        c.save();
        // The expectations on the dialog sit inside the callback, so without this check a save
        // that never asked would pass them unseen.
        EXPECT_TRUE(asked);
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
        // A cancelled save must leave the directory empty, as that is what makes the next save ask
        // again.
        EXPECT_TRUE(group()->tracksGroup()->directory.empty());

        // Answered: saved there; the next Save writes there again without asking.
        apptest::answerFileDialog(QString::fromStdString(directory));
        c.save();
        ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
        ASSERT_TRUE(std::filesystem::exists(directory + "/tembrix_project.json"));
        // Removing the file makes the next check meaningful: if it exists again, the second save
        // has written it. No dialog answer is arranged for that save, since none may be needed.
        std::filesystem::remove(directory + "/tembrix_project.json");
        c.save();
        EXPECT_TRUE(std::filesystem::exists(directory + "/tembrix_project.json"));
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    }
}

// The first track decides the format of a project. A new audio track in an empty project has
// nothing to follow and so sets the default, while later tracks take over whatever format is
// there.
TEST_F(AppTest, NewAudioTrackInAProjectWithoutFormatIs44100Hz16BitStereo) {
    chooseMenuItem("New Project");
    ASSERT_TRUE(window->mainMenu()->act_new_trackaudio->isEnabled());
    chooseMenuItem("New Audio Track");
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    ASSERT_EQ(viewTypes(group()), (std::vector<int>{3}));
    const std::shared_ptr<TracksGroup> tracks = group()->tracksGroup();
    // Checks the track and the project's own format with the same expectations, so that the two
    // cannot drift apart. The frame count is 0 in both, as nothing has been recorded or loaded
    // yet.
    for (const AudioParams& params :
         {group()->views()[0]->trackAudio()->params, tracks->getAudioParams()}) {
        EXPECT_EQ(params.rate, 44100u);
        EXPECT_EQ(params.bits, 16u);
        EXPECT_EQ(params.channels, 2u);
        EXPECT_TRUE(params.isSigned);
        EXPECT_FALSE(params.isFloat);
        EXPECT_FALSE(params.bigendian);
        EXPECT_EQ(params.frames, 0u);
    }
    // A second one, and a sound file opened after, keep the project's format.
    chooseMenuItem("New Audio Track");
    // This sound differs from the project in rate and channels: 22050 Hz mono against 44100 Hz
    // stereo. The project's rate must not move to that of the newcomer.
    window->projectManager().openTrackAudio(makeSound("mono.wav", 1000, 1, 22050),
                                            WidgetTracksGroup::kindSonogram);
    EXPECT_EQ(tracks->getAudioParams().rate, 44100u);
    EXPECT_EQ(group()->views()[1]->trackAudio()->params.channels, 2u);

    // A project whose first track set its format gives that format to a new track.
    window->openStartupPaths({makeSound("narrow.wav", 1000, 1, 22050)});
    chooseMenuItem("New Audio Track");
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    // The startup project already holds a time line and the mono sound, so the new track is the
    // last view. It must follow that sound with 22050 Hz and one channel instead of the default
    // 44100 Hz stereo.
    EXPECT_EQ(group()->views().back()->trackAudio()->params.rate, 22050u);
    EXPECT_EQ(group()->views().back()->trackAudio()->params.channels, 1u);
}

TEST_F(AppTest, OpenAudioWithoutProjectCreatesNewProjectFirst) {
    const std::string a = makeSound("a.wav", 20000);
    apptest::answerFileDialog(QString::fromStdString(a));
    chooseMenuItem("Open Audio");

    ASSERT_EQ(window->projectManager().projects().size(), 1u);
    ASSERT_EQ(window->projectHeaders()->headerCount(), 1);
    EXPECT_EQ(window->projectHeaders()->header(0)->name, "New Project");
    ASSERT_NE(group(), nullptr);
    // A project made by "Open Audio" holds just the sound, without the time line that startup
    // paths add in front.
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{3}));
    EXPECT_EQ(group()->views()[0]->trackAudio()->name(), a);
    EXPECT_TRUE(window->mainMenu()->act_new_trackaudio->isEnabled());
}

// The null QString stands for a cancelled dialog. Since a project is made only for a chosen file,
// cancelling must leave no empty project and keep the project commands disabled.
TEST_F(AppTest, CancelledOpenAudioCreatesNothing) {
    apptest::answerFileDialog(QString());
    chooseMenuItem("Open Audio");
    EXPECT_EQ(window->projectManager().projects().size(), 0u);
    EXPECT_EQ(window->projectHeaders()->headerCount(), 0);
    EXPECT_FALSE(window->mainMenu()->act_new_trackaudio->isEnabled());
}

// Closes projects in three ways and repeats each removal in a list of its own, then checks that
// headers and projects still pair up by index. Of projects 0 to 4 the menu takes 4, the tool takes
// 0 and the middle header takes 2, which leaves 1 and 3.
TEST_F(AppTest, ClosingProjectsKeepsHeadersAndProjectsMatched) {
    for (int i = 0; i < 5; ++i) {
        chooseMenuItem("New Project");
    }
    ProjectManager& manager = window->projectManager();
    WidgetHeaders* headers = window->projectHeaders();
    ASSERT_EQ(manager.projects().size(), 5u);
    // Keeps the widgets' addresses as their identity, because the projects all have the same name.
    // An entry is erased along with its project, so only pointers to living widgets are used at
    // the end.
    std::vector<WidgetTracksGroup*> remaining;
    for (const ProjectEntry& entry : manager.projects()) {
        remaining.push_back(entry.tracksGroup.get());
    }

    // The menu closes the current project (the last one made).
    chooseMenuItem("Close Project");
    // Index 4 is the project made last, which is the current one after five calls of "New
    // Project".
    remaining.erase(remaining.begin() + 4);
    // The Close tool, placed on the bar and clicked, closes the current one: now the first.
    ASSERT_TRUE(window->toolBar()->insertTool(ToolBar::TOOL_CLOSE, -1));
    // The position -1 appends the tool, so its widget is the last one on the bar.
    auto* closeTool = qobject_cast<QAbstractButton*>(window->toolBar()->widgets.back());
    ASSERT_NE(closeTool, nullptr);
    QTest::mouseClick(closeTool, Qt::LeftButton);
    remaining.erase(remaining.begin());
    // The close button of the header in the middle.
    ASSERT_EQ(headers->headerCount(), 3);
    WidgetCloseButton* button = headers->header(1)->closeButton;
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Lets work queued by the click run before the lists are compared.
    QApplication::processEvents();
    remaining.erase(remaining.begin() + 1);

    ASSERT_EQ(manager.projects().size(), 2u);
    ASSERT_EQ(headers->headerCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(manager.projects()[i].tracksGroup.get(), remaining[i]);
        // A press on header i makes project i current and shows it alone.
        const int x = headers->header(i)->targetX + 10;
        QTest::mousePress(headers, Qt::LeftButton, Qt::NoModifier, QPoint(x, 12));
        QTest::mouseRelease(headers, Qt::LeftButton, Qt::NoModifier, QPoint(x, 12));
        EXPECT_EQ(manager.current(), i);
        EXPECT_TRUE(remaining[i]->isVisible());
        EXPECT_FALSE(remaining[1 - i]->isVisible());
    }
    // The controller keeps its own list of groups, which must shrink together with the window's.
    EXPECT_EQ(controller->tracksGroups().size(), 2u);
}

// The shown project and the highlighted header are separate states. After each close they have to
// agree, whether the closed project was another one or the one on show.
TEST_F(AppTest, AfterACloseTheShownProjectsHeaderIsSelected) {
    for (int i = 0; i < 3; ++i) {
        chooseMenuItem("New Project");
    }
    ProjectManager& manager = window->projectManager();
    WidgetHeaders* headers = window->projectHeaders();
    // Collects every selected header instead of the first, so that two highlighted headers or none
    // at all show up as a difference from the single index expected.
    auto selectedHeaders = [headers] {
        std::vector<int> selected;
        for (int i = 0; i < headers->headerCount(); ++i) {
            if (headers->header(i)->selected) {
                selected.push_back(i);
            }
        }
        return selected;
    };
    // The close button of the middle header; the first project is shown next.
    QTest::mouseClick(headers->header(1)->closeButton, Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, 5));
    QApplication::processEvents();
    ASSERT_EQ(manager.current(), 0);
    EXPECT_EQ(selectedHeaders(), std::vector<int>{0});
    // "Close Project" on the second one: again the first is shown.
    QTest::mousePress(headers, Qt::LeftButton, Qt::NoModifier,
                      QPoint(headers->header(1)->targetX + 10, 12));
    QTest::mouseRelease(headers, Qt::LeftButton, Qt::NoModifier,
                        QPoint(headers->header(1)->targetX + 10, 12));
    ASSERT_EQ(manager.current(), 1);
    chooseMenuItem("Close Project");
    ASSERT_EQ(manager.current(), 0);
    EXPECT_EQ(selectedHeaders(), std::vector<int>{0});
    chooseMenuItem("Close Project");
    // With the last project gone there is no header left to be selected, and asking for the list
    // must cope with that.
    EXPECT_TRUE(selectedHeaders().empty());
    EXPECT_EQ(headers->headerCount(), 0);
}

// Follows one edit through the keyboard from selection to delete and compares the full samples
// after each change, not just the length, so that a span put in the wrong place is noticed.
TEST_F(AppTest, SelectCopyPasteUndoRedoDeleteThroughTheKeyboard) {
    const size_t frames = 50000;
    window->openStartupPaths({makeSound("a.wav", frames)});
    // View 0 is the time line that comes with startup paths; the sonogram is view 1.
    WidgetTrackAbstract* view = group()->views()[1];
    std::shared_ptr<TrackAudio> track = view->trackAudio();
    const std::vector<int16_t> original = trackSamples(*track);
    const uint32_t step = group()->step;
    // The positions below depend on this scale: one row of the sonogram stands for 256 frames, so
    // row 10 is frame 2560.
    ASSERT_EQ(step, 256u);

    // Drag a time span in the sonogram from row 10 to row 30.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    QTest::mouseMove(view, QPoint(50, 20));
    QTest::mouseMove(view, QPoint(50, 30));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 30));
    ASSERT_TRUE(track->selected);
    EXPECT_EQ(track->cursor, 10u * step);
    const uint64_t start = track->selectionStart;
    const uint64_t length = track->selectionLength;
    EXPECT_EQ(start, 10u * step);
    ASSERT_GT(length, 0u);

    // Switch the insert tool on with a click, copy, then paste at the cursor.
    clickTool(window->toolBar(), ToolBar::TOOL_INSERT);
    ASSERT_EQ(window->toolBar()->value(ToolBar::TOOL_INSERT), 1u);
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
    // Ctrl+Shift+C comes first, while nothing has been copied yet. If it acted as a copy, the
    // paste after it would lengthen the track.
    EXPECT_EQ(track->params.frames, frames) << "Ctrl+Shift+C must not copy";
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(track->params.frames, frames + length);
    // Everything up to the end of the span, then everything from its start: with the span BC, ABCD
    // becomes ABCBCD. Placing the copy before or after the original span gives the same samples,
    // so this checks the content without depending on which of the two happened.
    std::vector<int16_t> expected(original.begin(), original.begin() + start + length);
    expected.insert(expected.end(), original.begin() + start, original.end());
    EXPECT_EQ(trackSamples(*track), expected);

    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(track->params.frames, frames);
    EXPECT_EQ(trackSamples(*track), original);
    QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(track->params.frames, frames + length);
    EXPECT_EQ(trackSamples(*track), expected);

    // Delete removes the selected span (the pasted copy) and clears the selection.
    QTest::keyClick(window.get(), Qt::Key_Delete);
    EXPECT_EQ(track->params.frames, frames);
    EXPECT_EQ(trackSamples(*track), original);
    EXPECT_EQ(track->selectionLength, 0u);
    EXPECT_TRUE(errors.isEmpty());
}

// Uses 20 seconds of sound, 882000 frames or about 3445 rows at 256 frames each, so that the view
// has plenty of room to scroll and the page keys do not reach the end.
TEST_F(AppTest, HomeEndAndCursorKeys) {
    window->openStartupPaths({makeSound("long.wav", 44100 * 20)});
    window->resize(800, 600);
    QApplication::processEvents();
    WidgetTracksGroup* g = group();
    std::shared_ptr<TrackAudio> track = g->views()[1]->trackAudio();
    ASSERT_TRUE(track->selected);
    const uint32_t rows = g->rowCount();
    ASSERT_GT(rows, 2000u);

    // End shows the last row at the bottom of the views, never past it.
    const uint64_t last = rows - static_cast<uint32_t>(g->area()->height());
    QTest::keyClick(window.get(), Qt::Key_End);
    EXPECT_EQ(g->getScroll(), last);
    EXPECT_EQ(g->views()[1]->getScroll(), last);
    QTest::keyClick(window.get(), Qt::Key_Home);
    EXPECT_EQ(g->getScroll(), 0u);

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int64_t rows;
    };
    // A page is 1.3 times the height of the window, not of the view: 780 rows for a window 600
    // high.
    const int64_t page = static_cast<int64_t>(1.3 * window->height());
    const Case cases[] = {
        {Qt::Key_Down, Qt::NoModifier, 1},       {Qt::Key_Down, Qt::ControlModifier, 5},
        {Qt::Key_Up, Qt::NoModifier, -1},        {Qt::Key_PageDown, Qt::NoModifier, page},
        {Qt::Key_PageUp, Qt::NoModifier, -page}, {Qt::Key_Up, Qt::ControlModifier, -5}};
    // The expected row carries over from one key to the next, so the order of the cases matters.
    // With a page of 780 it goes 1, 6, 5, 785, 5, 0, and the cursor is that row times 256 frames,
    // 200960 at the farthest.
    int64_t row = 0;
    for (const Case& c : cases) {
        QTest::keyClick(window.get(), c.key, c.modifiers);
        // The model stops at row 0 just as the cursor must.
        row = std::max<int64_t>(0, row + c.rows);
        EXPECT_EQ(track->cursor, static_cast<uint64_t>(row) * 256u) << "key " << c.key;
        // The view has to follow the cursor: its row must lie within the visible ones, from top up
        // to but not including top plus the height.
        const int64_t top = static_cast<int64_t>(g->getScroll());
        EXPECT_GE(row, top);
        EXPECT_LT(row, top + g->area()->height());
    }
    // Moving up past the start stops at 0.
    QTest::keyClick(window.get(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(track->cursor, 0u);
}

// Calls the timer slot by hand, so each call is one animation step and the result does not depend
// on time. No events are processed between the calls, so even a timer that the wheel starts again
// cannot add steps of its own.
TEST_F(AppTest, WheelScrollsSmoothlyAndNotchesAdd) {
    window->openStartupPaths({makeSound("long.wav", 44100 * 20)});
    window->animationTimer().stop();
    WidgetTracksGroup* g = group();
    g->setScroll(1000);
    ASSERT_EQ(g->getScroll(), 1000u);

    sendWheel(window.get(), 120);
    // Each step moves half of what the one before it did. The seven steps add up to 127, so the
    // view goes from row 1000 to 873.
    const int expectedSteps[] = {64, 32, 16, 8, 4, 2, 1};
    uint64_t scroll = 1000;
    for (int stepRows : expectedSteps) {
        window->slotTimerAnimation();
        scroll -= stepRows;
        EXPECT_EQ(g->getScroll(), scroll);
    }
    // One step more than the list has: the movement has run out and the view must stay where it
    // is.
    window->slotTimerAnimation();
    EXPECT_EQ(g->getScroll(), 1000u - 127u);

    // Two quick notches backward: 128, 64, ... toward the end, 255 in all.
    sendWheel(window.get(), -120);
    sendWheel(window.get(), -120);
    // Two notches need eight steps, from 128 down to 1; ten calls leave some spare to show that
    // the view then rests. It goes from 873 to 1128.
    for (int i = 0; i < 10; ++i) {
        window->slotTimerAnimation();
    }
    EXPECT_EQ(g->getScroll(), 1000u - 127u + 255u);
    // Less than a notch adds nothing.
    sendWheel(window.get(), 60);
    EXPECT_EQ(window->scrollVelocity(), 0);
}

// With Ctrl the wheel changes the time scale instead of scrolling. The new value must reach the
// tool bar, the project and the view alike.
TEST_F(AppTest, CtrlWheelDoublesAndHalvesTheTimeStep) {
    window->openStartupPaths({makeSound("a.wav", 44100)});
    ToolBar::WidgetToolBar* tools = window->toolBar();
    ASSERT_EQ(tools->value(ToolBar::TOOL_TIMESTEP), 256u);
    sendWheel(window.get(), -120, Qt::ControlModifier);
    EXPECT_EQ(tools->value(ToolBar::TOOL_TIMESTEP), 512u);
    EXPECT_EQ(group()->step, 512u);
    EXPECT_EQ(group()->views()[1]->step, 512u);
    // Nine halvings lead from 512 to 1. The other three notches must hold it at 1, since a step of
    // 0 frames would leave the rows without any length.
    for (int i = 0; i < 12; ++i) {
        sendWheel(window.get(), 120, Qt::ControlModifier);
    }
    EXPECT_EQ(tools->value(ToolBar::TOOL_TIMESTEP), 1u);
    EXPECT_EQ(group()->step, 1u);
    EXPECT_EQ(window->scrollVelocity(), 0);
}

// The window puts its geometry into the controller's settings when it is destroyed, so each case
// needs a window of its own and reads the result from the controller, which lives on.
TEST_F(AppTest, GeometryIsWrittenAtDestruction) {
    struct Case {
        int width, height;
        uint32_t storedWidth, storedHeight;
        int32_t storedX, storedY;
    };
    // The cases sit at the limit of 100. A width of exactly 100 keeps the height and the position
    // but is stored as 1024. At 99 in either direction nothing of the geometry is kept: it is
    // stored as 1024 x 768 at 0, 0.
    const Case cases[] = {{640, 480, 640, 480, 30, 40},
                          {100, 480, 1024, 480, 30, 40},
                          {99, 480, 1024, 768, 0, 0},
                          {640, 99, 1024, 768, 0, 0}};
    for (const Case& c : cases) {
        // The first round uses the window of the fixture; the later ones have to make a new one,
        // as destroyWindow at the end of a round leaves none.
        if (!window) {
            window = std::make_unique<WindowMain>(controller.get());
            window->show();
        }
        window->resize(c.width, c.height);
        window->move(30, 40);
        QApplication::processEvents();
        // Makes sure that the window really took the requested size. If the platform refused it,
        // the stored values would say nothing about the case.
        ASSERT_EQ(window->size(), QSize(c.width, c.height));
        destroyWindow();
        const Settings::SettingsGui& gui = controller->settings().gui;
        EXPECT_EQ(gui.width, c.storedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(gui.height, c.storedHeight) << c.width << "x" << c.height;
        EXPECT_EQ(gui.x, c.storedX) << c.width << "x" << c.height;
        EXPECT_EQ(gui.y, c.storedY) << c.width << "x" << c.height;
        EXPECT_FALSE(gui.fullscreen);
    }
}

// Saves a project with sound and marks, reads it back into another project and compares the
// contents.
TEST_F(AppTest, SaveProjectAsAndOpenProjectRoundTrip) {
    window->openStartupPaths({makeSound("a.wav", 30000, 2)});
    chooseMenuItem("New Marks Track");
    WidgetTracksGroup* g = group();
    std::vector<std::shared_ptr<TrackMarks>> marks;
    ASSERT_EQ(g->tracksGroup()->getTracksMarks(marks), 1u);
    ASSERT_TRUE(marks[0]->addMark(1000, 500, "first", false));
    ASSERT_TRUE(marks[0]->addMark(9000, 100, "second", false));

    const std::string directory = home.file("project");
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Save Project As...");
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    ASSERT_TRUE(std::filesystem::exists(directory + "/tembrix_project.json"));

    chooseMenuItem("New Project");
    // The project must be opened into a different group; otherwise the checks below could be met
    // by the tracks that were never closed.
    ASSERT_NE(group(), g);
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Open Project...");
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    // The marks come before the sound, and the time line of the startup project is not among the
    // views that return.
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{2, 3}));
    std::vector<std::shared_ptr<TrackMarks>> reopened;
    ASSERT_EQ(group()->tracksGroup()->getTracksMarks(reopened), 1u);
    EXPECT_EQ(reopened[0]->marks().size(), 2u);
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(group()->tracksGroup()->getTracksAudio(audio), 1u);
    EXPECT_EQ(audio[0]->params.frames, 30000u);
    EXPECT_EQ(audio[0]->params.channels, 2u);
    // Opening fills the current project and does not rename its header, so the second header still
    // has the name given by "New Project".
    EXPECT_EQ(window->projectHeaders()->header(1)->name, "New Project");

    // Cancelled dialogs save and open nothing.
    const std::string other = home.file("other");
    apptest::answerFileDialog(QString());
    chooseMenuItem("Save Project As...");
    EXPECT_FALSE(std::filesystem::exists(other));
}

// The sound is given by a bare name that is valid only while the working directory is home.
// Reopening after the directory has changed back succeeds only if the saved project finds the
// sound without relying on the working directory.
TEST_F(AppTest, ASoundFileNamedRelativeOnTheCommandLineReopensFromElsewhere) {
    makeSound("a.wav", 30000);
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    window->openStartupPaths({"a.wav"});
    const std::string directory = home.file("project");
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Save Project As...");
    // Changed back before the first assertion, because an assertion that fails leaves the test at
    // once and the following tests would run in the wrong directory.
    std::filesystem::current_path(started);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

    chooseMenuItem("New Project");
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Open Project...");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(group()->tracksGroup()->getTracksAudio(audio), 1u);
    EXPECT_EQ(audio[0]->params.frames, 30000u);
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{3}));
}

// One of two sounds is deleted after saving, so the project opens as far as a and then fails at b.
// What was read must stay and be visible, with one error box for the whole.
TEST_F(AppTest, AProjectThatOpensPartWayShowsTheTracksItRead) {
    const std::string a = makeSound("a.wav", 30000);
    const std::string b = makeSound("b.wav", 20000);
    window->openStartupPaths({a, b});
    const std::string directory = home.file("project");
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Save Project As...");
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    // The deletion has to come after the save, so that the project file still lists both sounds.
    std::filesystem::remove(b);

    chooseMenuItem("New Project");
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Open Project...");
    ASSERT_EQ(errors.size(), 1);
    // The project and, from the opener, the sound file that failed.
    EXPECT_TRUE(errors[0].startsWith(QString::fromStdString(directory + ": ")))
        << errors[0].toStdString();
    // The message is nested: first the project's directory, then the reason, which names the sound
    // that failed. Both are needed to find the cause.
    EXPECT_TRUE(errors[0].contains(QString::fromStdString("Can't open " + b + ": ")))
        << errors[0].toStdString();
    // Every track of the project has a view: none plays or is saved unseen.
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(group()->tracksGroup()->getTracksAudio(audio), 1u);
    EXPECT_EQ(audio[0]->params.frames, 30000u);
    ASSERT_EQ(viewTypes(group()), (std::vector<int>{3}));
    EXPECT_EQ(group()->views()[0]->trackAudio(), audio[0]);

    // A directory that is no project adds nothing and leaves the views as they are.
    chooseMenuItem("New Project");
    window->openStartupPaths({});
    // Gives the project one view, so that the last check can tell views left alone from views
    // cleared away.
    chooseMenuItem("New TimeLine");
    const std::string empty = home.file("empty");
    std::filesystem::create_directory(empty);
    apptest::answerFileDialog(QString::fromStdString(empty));
    chooseMenuItem("Open Project...");
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{5}));
}

TEST_F(AppTest, FailingCommandShowsTheErrorBox) {
    window->slotProjectNew();
    window->slotTrackMarksSaveAllAs();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Not implemented.");

    // The real box: critical, titled "error", the message and one Cancel button.
    ErrorBox::setHandler(nullptr);
    // Set inside the callback. Without it the test would pass if no box came up, because none of
    // the expectations in the callback would have run.
    bool seen = false;
    // Arranged before the command, since the box is modal and the command returns only once it is
    // closed. The click on Cancel at the end is what closes it.
    apptest::whenModal([&seen](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box) {
            return false;
        }
        seen = true;
        EXPECT_EQ(box->windowTitle(), "error");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), "Not implemented.");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Cancel);
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        return true;
    });
    window->slotTrackMarksSaveAllAs();
    EXPECT_TRUE(seen);
}

// The export writes the selected audio track to the chosen file, container by extension;
// without a selected track, or to a place that cannot be written, it says why.
TEST_F(AppTest, ExportWritesTheSelectedTrack) {
    // There is a project but no track in it, so the export must stop with a message before it asks
    // for a file; no dialog answer is arranged.
    window->slotProjectNew();
    window->slotTrackAudioExport();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "No audio track is selected.");

    // A file named for another container opens by its content.
    const std::string a = makeSound("a.aiff", 20000, 2, 22050);
    apptest::answerFileDialog(QString::fromStdString(a));
    chooseMenuItem("Open Audio");
    // Still the one error from the export without a selection; opening the sound has added none.
    ASSERT_EQ(errors.size(), 1);
    auto track = group()->views()[0]->trackAudio();
    ASSERT_TRUE(track);
    track->selected = true;
    const std::string out = home.file("out.flac");
    apptest::answerFileDialog(QString::fromStdString(out));
    window->slotTrackAudioExport();
    EXPECT_EQ(errors.size(), 1);
    // The result is read back with libsndfile directly instead of through the program, so an error
    // made alike in writing and reading cannot hide.
    SF_INFO info = {};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // The format field holds the container and the sample encoding together; the mask leaves the
    // container alone for the comparison.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(info.frames, 20000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 22050);

    // The directory nowhere is never created, so the file cannot be made there. The message has to
    // contain the full path chosen.
    const std::string bad = home.file("nowhere/out.wav");
    apptest::answerFileDialog(QString::fromStdString(bad));
    window->slotTrackAudioExport();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].contains(QString::fromStdString(bad))) << errors[1].toStdString();
}

// Ctrl+Q ends the process at once, so it is pressed in a child process made by the death test. The
// parent then checks that the settings file is untouched.
TEST_F(AppTest, CtrlQEndsAtOnceLeavingTheSettingsFile) {
    const std::string settingsFile = home.file(".tembrix.json");
    testsupport::writeText(settingsFile, "{ \"gui\" : { \"width\" : 700 } }\n");
    // In the fast style the child is forked at this point and runs only the statement, with the
    // window already there. Exit code 3 is reached only if Ctrl+Q returns, and so differs from the
    // 0 expected of a proper end.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            window->resize(300, 300);
            QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // Compared as text: even a rewrite with the same values would probably change the unusual
    // spacing and be noticed.
    EXPECT_EQ(testsupport::readText(settingsFile), "{ \"gui\" : { \"width\" : 700 } }\n");
}

TEST_F(AppTest, AddButtonMakesANewProjectAndInfoCentresTheAboutWindow) {
    QPushButton* add = window->projectHeaders()->addButton;
    ASSERT_TRUE(add->isVisible());
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(window->projectManager().projects().size(), 1u);
    EXPECT_EQ(window->projectHeaders()->headerCount(), 1);

    window->resize(800, 600);
    window->move(10, 20);
    // Filled in by the callback while the window is open, because it can no longer be asked once
    // the command has returned. It stays null if the window never appears, which the assertion
    // below catches.
    QRect aboutGeometry;
    apptest::whenModal([&aboutGeometry](QWidget* widget) {
        auto* about = qobject_cast<WindowAbout*>(widget);
        if (!about) {
            return false;
        }
        aboutGeometry = QRect(about->pos(), about->size());
        QTest::mouseClick(about->button, Qt::LeftButton);
        return true;
    });
    window->slotToolBarAction(ToolBar::TOOL_INFO, 0);
    ASSERT_FALSE(aboutGeometry.isNull());
    // Both halves are integer divisions made separately. An about window 301 wide gives 400 - 150
    // = 250, so it starts 250 to the right of the main window's left edge.
    EXPECT_EQ(aboutGeometry.x(), window->pos().x() + 800 / 2 - aboutGeometry.width() / 2);
    EXPECT_EQ(aboutGeometry.y(), window->pos().y() + 600 / 2 - aboutGeometry.height() / 2);
}

// Sends tool actions straight to the slot, without clicking, and checks that they arrive in the
// current project: 0 and 2 are the modes the views take for TOOL_HAND and TOOL_SELECT_BOTH.
TEST_F(AppTest, ToolBarRoutesModeAndStepToTheCurrentProject) {
    window->openStartupPaths({makeSound("a.wav", 44100)});
    window->slotToolBarAction(ToolBar::TOOL_HAND, 1);
    EXPECT_EQ(group()->views()[1]->mode, 0);
    window->slotToolBarAction(ToolBar::TOOL_SELECT_BOTH, 1);
    EXPECT_EQ(group()->views()[1]->mode, 2);
    window->slotToolBarAction(ToolBar::TOOL_TIMESTEP, 1024);
    EXPECT_EQ(group()->step, 1024u);
    // From a step of 1024 the argument 3 leads to 512, while 10 leaves the step as it is.
    window->slotStepFrames(3);
    EXPECT_EQ(group()->step, 512u);
    window->slotStepFrames(10);
    EXPECT_EQ(group()->step, 512u);
    window->slotToolBarAction(ToolBar::TOOL_NEW, 0);
    EXPECT_EQ(window->projectManager().projects().size(), 2u);
    // Closes the project just made by TOOL_NEW, so the one with the sound remains along with its
    // header.
    window->slotToolBarAction(ToolBar::TOOL_CLOSE, 0);
    EXPECT_EQ(window->projectManager().projects().size(), 1u);
    EXPECT_EQ(window->projectHeaders()->headerCount(), 1);
}

// The sound is only 3000 frames long and is left to end by itself. The tool bar then has to change
// over from Play to Stop without a key press, and the view must stop following the position.
TEST_F(AppTest, PlaybackThatRunsOutPutsStopDownAndStopsFollowing) {
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::Immediate);
    waveOutUseTestSink(sink);
    window->openStartupPaths({makeSound("short.wav", 3000, 2)});
    ToolBar::WidgetToolBar* tools = window->toolBar();
    // Looks up to 500 times at intervals of 10 ms, so it gives up after about 5 seconds.
    // QTest::qWait keeps processing events meanwhile, which the window needs in order to notice
    // the end of the sound.
    auto stopComesDown = [tools] {
        for (int i = 0; i < 500 && tools->value(ToolBar::TOOL_STOP) == 0; ++i) {
            QTest::qWait(10);
        }
        return tools->value(ToolBar::TOOL_STOP) == 1;
    };
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_EQ(tools->value(ToolBar::TOOL_PLAY), 1u);
    EXPECT_TRUE(stopComesDown());
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 0u);
    EXPECT_NE(group()->animation()->state(), QAbstractAnimation::Running);
    // The next Space plays again.
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 1u);
    EXPECT_TRUE(stopComesDown());
    EXPECT_TRUE(errors.isEmpty());
    // The sink is shared by the whole process, so the system output is put back for whatever runs
    // next.
    waveOutUseSystemOutput();
}

// The timer should cost nothing while the window is at rest. A sliding header, a wheel notch and
// playback each start it in turn, and it must stop by itself after each of them.
TEST_F(AppTest, AnimationTimerRunsOnlyWhileSomethingMoves) {
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::RealTime);
    waveOutUseTestSink(sink);
    const std::string sound = makeSound("long.wav", 44100 * 20);
    window->openStartupPaths({sound});
    QTimer& timer = window->animationTimer();
    // The timer is captured by reference, so one helper serves for each wait; it returns false if
    // the timer is still running when the waiting time is up.
    const auto idles = [&] { return apptest::waitFor([&] { return !timer.isActive(); }); };
    EXPECT_TRUE(idles());

    // A second project's header slides in.
    window->openStartupPaths({sound});
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(idles());
    // The timer may stop only when the headers have arrived; stopping earlier would leave one
    // standing part of the way.
    for (const auto& header : window->projectHeaders()->headers) {
        EXPECT_EQ(header->currentX, header->targetX);
    }

    sendWheel(window.get(), 120);
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(idles());
    EXPECT_EQ(window->scrollVelocity(), 0);

    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_EQ(window->toolBar()->value(ToolBar::TOOL_PLAY), 1u);
    // Waits a little, so that the check finds a timer kept alive by playback and not one that is
    // just running out.
    QTest::qWait(100);
    EXPECT_TRUE(timer.isActive());
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_TRUE(idles());
    EXPECT_TRUE(errors.isEmpty());
    waveOutUseSystemOutput();
}

// Tells the two speeds of the timer apart by its interval: 16 ms, about 60 ticks a second, while
// something moves, and longer while there is only the end of the sound to watch for.
TEST_F(AppTest, WhilePlayingAloneTheAnimationTimerOnlyWatchesForTheEnd) {
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::RealTime);
    waveOutUseTestSink(sink);
    const std::string sound = makeSound("long.wav", 44100 * 20);
    window->openStartupPaths({sound});
    QTimer& timer = window->animationTimer();
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_EQ(window->toolBar()->value(ToolBar::TOOL_PLAY), 1u);
    // The tracks group's own animation follows the play position; the window's timer has
    // nothing to move and ticks slowly, only to notice the end of the sound.
    EXPECT_TRUE(apptest::waitFor([&] { return timer.isActive() && timer.interval() > 16; }));
    // A wheel notch has the timer move the view smoothly again, at full rate.
    sendWheel(window.get(), 120);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 16);
    // The wheel movement must run out first; only then may the timer fall back to the longer
    // interval, as playback is still going on.
    EXPECT_TRUE(apptest::waitFor([&] { return window->scrollVelocity() == 0; }));
    EXPECT_TRUE(apptest::waitFor([&] { return timer.interval() > 16; }));
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_TRUE(apptest::waitFor([&] { return !timer.isActive(); }));
    EXPECT_TRUE(errors.isEmpty());
    waveOutUseSystemOutput();
}

// Checks that playback belongs to a project: closing another one does not disturb it, closing its
// own ends it, by the header button as well as by the menu.
TEST_F(AppTest, ClosingThePlayingProjectStopsItsPlayback) {
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::RealTime);
    waveOutUseTestSink(sink);
    const std::string sound = makeSound("long.wav", 44100 * 20);
    window->openStartupPaths({sound});
    window->openStartupPaths({sound});
    ASSERT_EQ(window->projectManager().projects().size(), 2u);
    ToolBar::WidgetToolBar* tools = window->toolBar();
    AudioDevice* device = controller->audioDevice().get();

    // The second project plays; closing the first by its header leaves it playing.
    QTest::keyClick(window.get(), Qt::Key_Space);
    // Waits until sound has really reached the sink, so the close comes in the middle of playback
    // and not before it has begun.
    ASSERT_TRUE(sink->waitForWrites(1, 5000));
    QTest::mouseClick(window->projectHeaders()->header(0)->closeButton, Qt::LeftButton,
                      Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    ASSERT_EQ(window->projectManager().projects().size(), 1u);
    EXPECT_NE(device->currentState(), AudioDevice::kIdle);
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 1u);

    // Closing the playing one by its header silences it and puts Stop down.
    WidgetCloseButton* button = window->projectHeaders()->header(0)->closeButton;
    // After the first close the playing project has moved up to index 0, so the same position now
    // closes the other project.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    ASSERT_EQ(window->projectManager().projects().size(), 0u);
    // The device may need a moment to come to rest, so its state is polled for up to 2 seconds.
    EXPECT_TRUE(
        apptest::waitFor([device] { return device->currentState() == AudioDevice::kIdle; }, 2000));
    EXPECT_EQ(tools->value(ToolBar::TOOL_STOP), 1u);
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 0u);

    // The same through "Close Project" on the menu.
    window->openStartupPaths({sound});
    QTest::keyClick(window.get(), Qt::Key_Space);
    // The sink goes on counting from the first playback. Waiting for one write more than the
    // present number makes sure that this playback, too, has begun.
    ASSERT_TRUE(sink->waitForWrites(sink->writes() + 1, 5000));
    chooseMenuItem("Close Project");
    EXPECT_TRUE(
        apptest::waitFor([device] { return device->currentState() == AudioDevice::kIdle; }, 2000));
    EXPECT_EQ(tools->value(ToolBar::TOOL_STOP), 1u);
    EXPECT_TRUE(errors.isEmpty());
    waveOutUseSystemOutput();
}

// Goes through a whole program life twice with the same settings file. If Play were stored as
// down, the next start would show it pressed with nothing playing, and the first click would only
// release it.
TEST_F(AppTest, AfterClosingWhilePlayingTheNextStartPlaysOnTheFirstClick) {
    auto sink = std::make_shared<WaveOutTestSink>(WaveOutTestSink::Pacing::RealTime);
    waveOutUseTestSink(sink);
    const std::string sound = makeSound("long.wav", 44100 * 20);
    window->openStartupPaths({sound});
    clickTool(window->toolBar(), ToolBar::TOOL_PLAY);
    ASSERT_TRUE(sink->waitForWrites(1, 5000));
    ASSERT_EQ(window->toolBar()->value(ToolBar::TOOL_PLAY), 1u);

    // Closed while playing; the settings file is written as the program ends.
    window->close();
    // The window goes first, as it was made with a pointer to the controller. The file is read
    // only after both are gone.
    destroyWindow();
    controller.reset();
    Json::Value stored;
    readJsonDocument(home.file(".tembrix.json"), stored);
    EXPECT_EQ(stored["toolbar"]["states"]["play"].asUInt(), 0u) << stored.toStyledString();
    EXPECT_EQ(stored["toolbar"]["states"]["stop"].asUInt(), 1u) << stored.toStyledString();

    // The next start: Stop down, Play up, and a click on Play plays.
    controller = std::make_unique<Controller>();
    // The window needs the new controller, so that is made just before it and takes the stored
    // settings with it into this second life.
    window = std::make_unique<WindowMain>(controller.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->openStartupPaths({sound});
    ToolBar::WidgetToolBar* tools = window->toolBar();
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 0u);
    EXPECT_EQ(tools->value(ToolBar::TOOL_STOP), 1u);
    // The sink is the same one as before, so its count is taken before the click. Only a write
    // made after it proves that this click started the sound.
    const int written = sink->writes();
    clickTool(tools, ToolBar::TOOL_PLAY);
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 1u);
    EXPECT_NE(controller->audioDevice()->currentState(), AudioDevice::kIdle);
    EXPECT_TRUE(sink->waitForWrites(written + 1, 5000));
    clickTool(tools, ToolBar::TOOL_STOP);
    EXPECT_TRUE(apptest::waitFor(
        [this] { return controller->audioDevice()->currentState() == AudioDevice::kIdle; }, 2000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    waveOutUseSystemOutput();
}

TEST_F(AppTest, PlayThatPlaysNothingComesBackUp) {
    chooseMenuItem("New Project");
    ToolBar::WidgetToolBar* tools = window->toolBar();
    // An empty project has no format the device takes.
    clickTool(tools, ToolBar::TOOL_PLAY);
    // Checked right after the click, without waiting. Play must come up again within the command
    // itself, and a project with nothing to play is not worth an error box.
    EXPECT_EQ(tools->value(ToolBar::TOOL_PLAY), 0u);
    EXPECT_EQ(tools->value(ToolBar::TOOL_STOP), 1u);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(AppTest, OpeningAProjectReportsProgressPerTrack) {
    window->openStartupPaths({makeSound("a.wav", 1000), makeSound("b.wav", 1000)});
    chooseMenuItem("New Marks Track");
    const std::string directory = home.file("project");
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Save Project As...");
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

    // Opened in a group of its own, without a window, so the callback can be watched directly.
    TracksGroup reopened;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    reopened.openProject(directory, [&calls](uint64_t done, uint64_t total) {
        calls.emplace_back(done, total);
        return false; // opening goes on to the end whatever the answer
    });
    // The total of 3 is two sounds and one marks track; the time line is not counted. One call
    // comes before the first track and one after each, so three tracks give four calls, and the
    // last has done equal to total.
    EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    std::vector<std::shared_ptr<TrackMarks>> marks;
    EXPECT_EQ(reopened.getTracksMarks(marks), 1u);

    // Through the window: the same project opens whole, with no error.
    chooseMenuItem("New Project");
    apptest::answerFileDialog(QString::fromStdString(directory));
    chooseMenuItem("Open Project...");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    // The marks view comes first although its track was added last, followed by the two sounds.
    EXPECT_EQ(viewTypes(group()), (std::vector<int>{2, 3, 3}));
}
