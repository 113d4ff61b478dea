#include "tests/app/AppTestSupport.h"

#include "app/Controller.h"

#include "audio/TrackAudio.h"
#include "gui/WidgetMainMenu.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/WindowMain.h"
#include "project/MarksExchange.h"
#include "project/TrackMarks.h"
#include "project/TracksGroup.h"
#include "views/WidgetTrackAbstract.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using apptest::AppTest;

namespace {

std::vector<std::shared_ptr<TrackMarks>> marksTracks(WidgetTracksGroup* group) {
    std::vector<std::shared_ptr<TrackMarks>> tracks;
    group->tracksGroup()->getTracksMarks(tracks);
    return tracks;
}

struct Seen {
    uint32_t pos;
    uint32_t len;
    std::string text;
};

std::vector<Seen> seen(const std::vector<Mark>& marks) {
    std::vector<Seen> out;
    for (const Mark& mark : marks) {
        out.push_back({mark.pos, mark.len, mark.text});
    }
    return out;
}

bool operator==(const Seen& a, const Seen& b) {
    return a.pos == b.pos && a.len == b.len && a.text == b.text;
}

std::ostream& operator<<(std::ostream& out, const Seen& mark) {
    return out << "{" << mark.pos << ", " << mark.len << ", \"" << mark.text << "\"}";
}

} // namespace

TEST_F(AppTest, MarksImportAndExportNeedAProject) {
    WidgetMainMenu* menu = window->mainMenu();
    EXPECT_FALSE(menu->act_import_marks->isEnabled());
    EXPECT_FALSE(menu->act_export_marks->isEnabled());
    window->slotProjectNew();
    EXPECT_TRUE(menu->act_import_marks->isEnabled());
    EXPECT_TRUE(menu->act_export_marks->isEnabled());

    // Nothing to export yet: said so, and no dialog is shown.
    chooseMenuItem("Export Marks...");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "The project has no marks track to export.");

    // A cancelled import changes nothing.
    apptest::answerFileDialog(QString());
    chooseMenuItem("Import Marks...");
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(marksTracks(group()).empty());
}

// Import makes a marks track for a project without one, at the project's rate; export writes
// the current marks track in the format of the chosen name, and reading it back gives the same
// marks.
TEST_F(AppTest, MarksImportAndExportThroughTheMenu) {
    window->openStartupPaths({makeSound("a.wav", 1000, 1, 48000)});
    ASSERT_NE(group(), nullptr);
    ASSERT_TRUE(marksTracks(group()).empty());

    const std::string in = home.file("in.csv");
    testsupport::writeText(in, "start,end,label\n0.5,1,\"one, two\"\n2,2.25,drei — 三\n");
    apptest::answerFileDialog(QString::fromStdString(in));
    chooseMenuItem("Import Marks...");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
    ASSERT_EQ(marksTracks(group()).size(), 1u);
    const std::shared_ptr<TrackMarks> track = marksTracks(group())[0];
    const std::vector<Seen> expected = {{24000, 24000, "one, two"}, {96000, 12000, "drei — 三"}};
    EXPECT_EQ(seen(MarksExchange::marksOf(*track)), expected);
    // The new track is shown in the group.
    ASSERT_NE(group()->selectedView(), nullptr);
    EXPECT_EQ(group()->selectedView()->trackMarks(), track);

    for (const char* name : {"out.TextGrid", "out.txt", "out.selections.txt", "out.csv"}) {
        SCOPED_TRACE(name);
        const std::string out = home.file(name);
        apptest::answerFileDialog(QString::fromStdString(out));
        chooseMenuItem("Export Marks...");
        EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
        EXPECT_EQ(seen(MarksExchange::marksOf(MarksExchange::readFile(out, 48000))), expected);
    }
    EXPECT_EQ(testsupport::readText(home.file("out.txt")),
              "0.500000\t1.000000\tone, two\n2.000000\t2.250000\tdrei — 三\n");

    // Importing the same marks again: each overlaps its twin, so none is added, and the box
    // says which lines.
    const uint32_t counter = track->changeCounter();
    apptest::answerFileDialog(QString::fromStdString(home.file("out.TextGrid")));
    chooseMenuItem("Import Marks...");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QString::fromStdString(home.file("out.TextGrid") + ": ")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("2 of 2 marks overlap other marks and were not imported"))
        << errors[0].toStdString();
    EXPECT_EQ(track->changeCounter(), counter);
    EXPECT_EQ(marksTracks(group()).size(), 1u);
}

// A file with a bad line is refused whole: the box names the file and the line, no mark is
// added and no marks track is made.
TEST_F(AppTest, MarksImportOfABadFileImportsNothing) {
    window->slotProjectNew();
    const std::string bad = home.file("bad.txt");
    testsupport::writeText(bad, "1\t2\tfine\n3\t4\tfine too\n5\tsix\toops\n");
    apptest::answerFileDialog(QString::fromStdString(bad));
    chooseMenuItem("Import Marks...");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0],
              QString::fromStdString(bad + ": line 3: the end time \"six\" is not a number"));
    EXPECT_TRUE(marksTracks(group()).empty());

    // Into an existing track: it keeps exactly what it had.
    window->slotTrackMarksNew();
    const std::shared_ptr<TrackMarks> track = marksTracks(group()).at(0);
    track->addMark(10, 10, "mine", false);
    const uint32_t counter = track->changeCounter();
    apptest::answerFileDialog(QString::fromStdString(bad));
    chooseMenuItem("Import Marks...");
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].contains("line 3")) << errors[1].toStdString();
    EXPECT_EQ(seen(MarksExchange::marksOf(*track)), (std::vector<Seen>{{10, 10, "mine"}}));
    EXPECT_EQ(track->changeCounter(), counter);
}

// Ctrl+M marks the active audio track's selection on the current marks track (made when the
// project has none); a time-and-frequency selection gives the mark its band in Hz, a
// selection across every frequency none; a place already taken is refused with a message.
TEST_F(AppTest, MarkSelectionKeepsTheBandOfTheSelection) {
    window->openStartupPaths({makeSound("a.wav", 96000, 1, 48000)});
    ASSERT_NE(group(), nullptr);
    std::vector<std::shared_ptr<TrackAudio>> audio;
    group()->tracksGroup()->getTracksAudio(audio);
    ASSERT_EQ(audio.size(), 1u);
    const std::shared_ptr<TrackAudio> track = audio[0];
    track->selected = true;
    ASSERT_EQ(group()->tracksGroup()->activeTrackAudio(), track);
    const uint32_t size = controller->settings().misc.default_fftwin;
    track->selectionStart = 4800;
    track->selectionLength = 9600;
    track->bandStart = size / 8;   // 6 kHz at 48 kHz
    track->bandLength = size / 16; // 3 kHz wide

    QTest::keyClick(this->window.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
    ASSERT_EQ(marksTracks(group()).size(), 1u);
    const std::shared_ptr<TrackMarks> marks = marksTracks(group())[0];
    std::optional<Mark> mark = marks->findMark(4800);
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->len, 9600u);
    EXPECT_TRUE(mark->hasBand);
    EXPECT_DOUBLE_EQ(mark->lowHz, 6000.0);
    EXPECT_DOUBLE_EQ(mark->highHz, 9000.0);

    // The same place again: refused, said so, nothing added.
    chooseMenuItem("Mark Selection");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "The selection overlaps a mark; no mark was added.");
    EXPECT_EQ(marks->marks().size(), 1u);

    // A time selection spans every bin: no band.
    track->selectionStart = 48000;
    track->selectionLength = 4800;
    track->bandStart = 0;
    track->bandLength = size / 2;
    QTest::keyClick(this->window.get(), Qt::Key_M, Qt::ControlModifier);
    mark = marks->findMark(48000);
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->len, 4800u);
    EXPECT_FALSE(mark->hasBand);
}
