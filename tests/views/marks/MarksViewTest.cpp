/*
 * Exercises a marks view by sending it mouse, key and drag-and-drop events, then checks the stored
 * marks, the audio cursor and selection, the view's layout and single painted pixels. The fixture
 * shows the view inside a window over a fresh project, with 256 frames to a pixel row, so
 * positions are written as row numbers and turned into frames. Mouse tests add marks first, then
 * paint, then send events, because hits are looked up in the layout that painting measures. The
 * view and the test share the same marks and audio track objects, so a test can set up or inspect
 * state behind the view's back.
 */
#include "views/WidgetTrackMarks.h"

#include "audio/TrackAudio.h"
#include "project/TrackMarks.h"
#include "project/TracksGroup.h"
#include "views/WidgetTextEditEnter.h"
#include "views/WidgetTrackTimeLine.h"

#include "tests/support/PaintRecorder.h"
#include "tests/views/marks/StandInGroup.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Frames per pixel row. At this step the 200 rows of the view cover 51200 frames.
constexpr uint32_t kStep = 256;
// The colours are compared exactly, so sample points have to stay clear of text, lines and the
// knob picture.
const QColor kWhite(255, 255, 255);
const QColor kBar(107, 183, 243);
const QColor kBox(250, 240, 230);
const QColor kSelectedBar(0, 142, 255);
const QColor kSelectedBox(0, 51, 153);
// Used both for the view's right edge line and for a dragged mark lying over another one; a grey
// pixel at x = 139 therefore says nothing about a conflict.
const QColor kGrey(160, 160, 160);

// Gives the first frame of a content row, for example row 10 is frame 2560. In a scrolled view the
// scroll has to be added to the widget row first.
uint32_t frameOfRow(int row) {
    return static_cast<uint32_t>(row) * kStep;
}

// A 140 x 200 marks view at step 256 in a group over a project with one audio track.
class MarksViewTest : public ::testing::Test {
protected:
    MarksViewTest() {
        project = std::make_shared<TracksGroup>();
        audio = addAudioTrack(*project, dir, 44100);
        marks = project->newTrackMarks();
        group = std::make_unique<StandInGroup>(project);
        group->resize(140, 200);
        view = new WidgetTrackMarks(group.get(), group.get(), nullptr, marks);
        view->setGeometry(0, 0, 140, 200);
        // The group gets a plain pointer, so the view has to live as long as the group uses it.
        group->views.push_back(view);
        view->setStep(kStep);
        group->show();
    }

    // Paints the view; text boxes are measured while painting, so hit tests need one first.
    QImage paint() {
        // Refreshing before the grab brings marks added directly to the track into the layout.
        view->refresh();
        return view->grab().toImage();
    }

    // The row is a content row, but the length is in frames. A failed ASSERT leaves just this
    // helper: the test is marked as failed and still runs on.
    void addMark(int row, uint32_t length, const char* text = "", bool selected = false) {
        ASSERT_TRUE(marks->addMark(frameOfRow(row), length, text, selected));
    }

    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mousePress(view, button, modifiers, at);
    }
    void move(QPoint at) { QTest::mouseMove(view, at); }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(view, button, Qt::NoModifier, at);
    }
    // QTest leaves its button state down after a double click; the release puts it right.
    void doubleClick(QPoint at) {
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Hover, press, move in two steps, release: a drag as a hand makes it.
    void drag(QPoint from, QPoint to) {
        // The halfway stop gives the view a move event between press and end: from y = 12 to 32 it
        // passes 22.
        move(from);
        press(from);
        move((from + to) / 2);
        move(to);
        release(to);
    }

    // Members are destroyed in reverse order, so the directory goes last, after the group, the
    // marks, the track and the project have been let go here.
    testsupport::TempDir dir;
    std::shared_ptr<TracksGroup> project;
    std::shared_ptr<TrackAudio> audio;
    std::shared_ptr<TrackMarks> marks;
    std::unique_ptr<StandInGroup> group;
    // Created in the constructor and never deleted by the fixture itself.
    WidgetTrackMarks* view = nullptr;
};

using testsupport::PaintRecorder;

// A scroll can shift the old picture and paint just the new rows while the last mark starting
// above the top stays the same. From 20 to 35 the top passes the mark at row 30, so all 200 rows
// are painted; from 70 to 76 it stays inside the mark that began at row 60, so 6 are enough. From
// 62 to 58 that mark is no longer above the top, which again costs a full paint.
TEST_F(MarksViewTest, ScrollingMovesThePictureUnlessTheMarkAboveTheTopChanges) {
    const struct {
        const char* name;
        uint64_t from;
        int64_t by;
        // Rows painted: the new ones, or the whole view.
        int rows;
    } cases[] = {
        {"down with no mark above the top", 0, 5, 5},  {"down past a mark's start", 20, 15, 200},
        {"up with the same mark above", 40, -3, 3},    {"down inside a long mark", 70, 6, 6},
        {"up above a long mark's start", 62, -4, 200}, {"a jump past the view", 0, 300, 200},
    };
    addMark(30, 100, "one");
    addMark(60, 50 * kStep, "two");
    addMark(150, 0, "three", true);
    addMark(230, 0, "four");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setScroll(c.from);
        view->refresh();
        // Lets the paints caused by the new starting point finish, so that the recorder created
        // next counts those of the scroll under test.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
        PaintRecorder painted(view);
        // The sum is formed in signed numbers because the distance may be negative: 40 and -3 give
        // 37.
        view->setScroll(static_cast<uint64_t>(static_cast<int64_t>(c.from) + c.by));
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
        EXPECT_EQ(painted.rows, c.rows);
        // The pixels on the screen, partly shifted and partly new, must equal a picture painted
        // from scratch; a right row count alone would not show a wrongly shifted picture. Both
        // images are brought to one format, since images of different formats do not compare as
        // equal. The grab paints the view itself, so the row count is checked before it.
        const QImage shown = view->screen()
                                 ->grabWindow(group->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32)
                                 .copy(view->geometry());
        EXPECT_EQ(shown, view->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
}

TEST_F(MarksViewTest, ScrollingWhileEditingRedrawsTheWholeView) {
    addMark(30, 100, "one");
    paint();
    // The mark is less than one row long, but its text box reaches below row 32, so the double
    // click hits it.
    doubleClick({10, 32});
    ASSERT_TRUE(view->isEditing());
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    // Created after the editor has opened and been painted, so that its rows are not counted.
    PaintRecorder painted(view);
    view->setScroll(4);
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    // All but the rows under the editor, not just the four coming into sight.
    EXPECT_GT(painted.rows, 150);
}

// Moves and resizes snap to whole rows; length 0 rows is stored as one frame.
TEST_F(MarksViewTest, DragsSnapToRows) {
    struct Case {
        const char* what;
        int row;
        uint32_t length;
        QPoint from, to;
        uint32_t pos, len;
    };
    // A move keeps the distance between pointer and mark start: pressed at 12, two rows below the
    // start, and released at 32, the mark lands at row 30. Edges and the knob go to the pointer's
    // row instead. The start edge is gripped at 11 and dropped at 5, so the mark starts at row 5,
    // not 4, and grows from 50 to 55 rows. The knob is gripped at 15 and dropped at 40, so the
    // length becomes 40 - 10 = 30 rows, whatever the grip offset.
    const Case cases[] = {
        {"short mark moved by its text", 10, 100, {10, 12}, {10, 32}, frameOfRow(30), 1},
        {"long mark moved inside its bar",
         10,
         50 * kStep,
         {130, 40},
         {130, 50},
         frameOfRow(20),
         50 * kStep},
        {"end edge dragged down", 10, 50 * kStep, {130, 60}, {130, 80}, frameOfRow(10), 70 * kStep},
        {"start edge dragged up", 10, 50 * kStep, {130, 11}, {130, 5}, frameOfRow(5), 55 * kStep},
        {"knob of a short mark pulls the end",
         10,
         3 * kStep,
         {130, 15},
         {130, 40},
         frameOfRow(10),
         30 * kStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        marks->clearMarks();
        addMark(c.row, c.length);
        paint();
        drag(c.from, c.to);
        ASSERT_EQ(marks->marks().size(), 1u);
        // The size check above guards this access: on an empty track begin() must not be read.
        const Mark& result = marks->marks().begin()->second;
        EXPECT_EQ(result.pos, c.pos);
        EXPECT_EQ(result.len, c.len);
        EXPECT_TRUE(result.selected);
        EXPECT_FALSE(view->layout.dragging);
    }
}

// A moved mark is the same annotation in a new place: its text and band go with it.
TEST_F(MarksViewTest, DraggedMarkKeepsItsTextAndBand) {
    // Filled in by hand because the fixture's addMark() takes no band. A dragged mark is out of
    // the track until the release, so each of its fields has to survive in the drag and be put
    // back.
    Mark mark;
    mark.pos = frameOfRow(10);
    mark.len = 100;
    mark.text = "call";
    mark.hasBand = true;
    mark.lowHz = 4000.0;
    mark.highHz = 6000.0;
    ASSERT_TRUE(marks->insertMark(mark));
    paint();
    drag({10, 12}, {10, 32});
    ASSERT_EQ(marks->marks().size(), 1u);
    const Mark& result = marks->marks().begin()->second;
    EXPECT_EQ(result.pos, frameOfRow(30));
    EXPECT_EQ(result.text, "call");
    EXPECT_TRUE(result.hasBand);
    EXPECT_EQ(result.lowHz, 4000.0);
    EXPECT_EQ(result.highHz, 6000.0);
}

TEST_F(MarksViewTest, DragMovesTheAudioCursorAndSelection) {
    addMark(10, 4 * kStep);
    paint();
    move({10, 12});
    press({10, 12});
    // The cursor goes to the start of the mark, row 10, and not to the pressed row 12.
    EXPECT_EQ(audio->cursor, frameOfRow(10));
    EXPECT_EQ(audio->selectionStart, frameOfRow(10));
    EXPECT_EQ(audio->selectionLength, 4 * kStep);
    move({10, 22});
    EXPECT_TRUE(view->layout.dragging);
    EXPECT_FALSE(marks->findMark(frameOfRow(10))) << "a dragged mark leaves the track";
    // The pointer moved 10 rows, so cursor and selection start move from row 10 to 20 while the
    // button is still down.
    EXPECT_EQ(audio->cursor, frameOfRow(20));
    EXPECT_EQ(audio->selectionStart, frameOfRow(20));
    release({10, 22});
    EXPECT_TRUE(marks->findMark(frameOfRow(20)));
}

// The pointer shows a vertical resize shape for as long as it stays near an edge.
TEST_F(MarksViewTest, PointerShapeFollowsTheEdges) {
    addMark(10, 50 * kStep);
    addMark(100, 10 * kStep);
    paint();
    // The marks cover rows 10 to 59 and 100 to 109, so the edges in question are at rows 60 and
    // 100. Rows 61 and 98 still count as near, while row 80 lies 20 rows from both. The last step
    // is at x = 2, far from the bar, and shows that the edge is found there too. The steps run in
    // order, so the shape must also change back.
    const struct {
        QPoint at;
        Qt::CursorShape shape;
    } steps[] = {{{130, 40}, Qt::ArrowCursor},   {{130, 60}, Qt::SizeVerCursor},
                 {{130, 61}, Qt::SizeVerCursor}, {{130, 98}, Qt::SizeVerCursor},
                 {{130, 80}, Qt::ArrowCursor},   {{2, 60}, Qt::SizeVerCursor}};
    for (const auto& s : steps) {
        move(s.at);
        EXPECT_EQ(view->cursor().shape(), s.shape) << s.at.x() << ", " << s.at.y();
    }
}

TEST_F(MarksViewTest, PressOnEmptyRowPlacesTheCursorAndClearsTheSelection) {
    addMark(10, kStep, "", true);
    // Values unlike the defaults, put there directly, so that the click has something to clear.
    audio->selectionStart = 5;
    audio->selectionLength = 7;
    paint();
    press({10, 100});
    release({10, 100});
    EXPECT_EQ(audio->cursor, frameOfRow(100));
    EXPECT_EQ(audio->selectionLength, 0u);
    EXPECT_FALSE(marks->findMark(frameOfRow(10))->selected) << "a plain click deselects";
    EXPECT_GT(group->refreshes, 0);
}

// A plain click replaces the selection and a Ctrl click adds to it. The last plain click, on the
// third mark, must drop both marks gathered before.
TEST_F(MarksViewTest, CtrlKeepsTheSelection) {
    addMark(10, kStep);
    addMark(50, kStep);
    addMark(90, kStep);
    paint();
    press({10, 12});
    release({10, 12});
    press({10, 52}, Qt::LeftButton, Qt::ControlModifier);
    release({10, 52});
    EXPECT_TRUE(marks->findMark(frameOfRow(10))->selected);
    EXPECT_TRUE(marks->findMark(frameOfRow(50))->selected);
    press({10, 92});
    release({10, 92});
    EXPECT_FALSE(marks->findMark(frameOfRow(10))->selected);
    EXPECT_FALSE(marks->findMark(frameOfRow(50))->selected);
    EXPECT_TRUE(marks->findMark(frameOfRow(90))->selected);
}

TEST_F(MarksViewTest, MarkStartingAboveTheTopIsDrawn) {
    // Rows 5 to 24 of the content become widget rows -5 to 14 after scrolling by 10, hence a bar
    // at row 12 and white at row 16.
    addMark(5, 20 * kStep);
    view->setScroll(10);
    const QImage image = paint();
    ASSERT_EQ(view->layout.count, 1u);
    EXPECT_EQ(image.pixelColor(130, 2), kBar);
    EXPECT_EQ(image.pixelColor(130, 12), kBar);
    EXPECT_EQ(image.pixelColor(130, 16), kWhite) << "the bar ends at the mark's last row";
    // Rows 10 ... 24 of the content: the band is hit below the top edge.
    EXPECT_EQ(view->layout.hitTest(130, 3), 0);
}

TEST_F(MarksViewTest, MarkEndingAboveTheTopIsNotDrawn) {
    // The mark covers rows 2 to 6 and ends above the top at row 10. It still takes a place in the
    // layout, so an item there does not imply visible pixels.
    addMark(2, 5 * kStep, "gone");
    view->setScroll(10);
    const QImage image = paint();
    ASSERT_EQ(view->layout.count, 1u) << "queried, so that a long mark could be drawn";
    EXPECT_EQ(image.pixelColor(5, 0), kWhite);
    EXPECT_EQ(image.pixelColor(130, 0), kWhite);
}

TEST_F(MarksViewTest, OnlyTheFirstMarkOfARowIsDrawnAndHit) {
    ASSERT_TRUE(marks->addMark(frameOfRow(10), 10, "first", false));
    // Frames 2560 and 2600 both fall into row 10 at 256 frames a row. The marks do not overlap, so
    // the track holds both, though the layout keeps one.
    ASSERT_TRUE(marks->addMark(frameOfRow(10) + 40, 10, "second", false));
    paint();
    ASSERT_EQ(view->layout.count, 1u);
    EXPECT_EQ(view->layout.items[0].mark.pos, frameOfRow(10));
    press({10, 12});
    release({10, 12});
    EXPECT_TRUE(marks->findMark(frameOfRow(10))->selected);
    EXPECT_FALSE(marks->findMark(frameOfRow(10) + 40)->selected);
}

TEST_F(MarksViewTest, PaintsStatesAndTheKnob) {
    addMark(10, 40 * kStep, "plain");
    addMark(100, 2 * kStep, "chosen", true);
    const QImage image = paint();
    EXPECT_EQ(image.pixelColor(120, 12), kBox);
    EXPECT_EQ(image.pixelColor(130, 30), kBar);
    EXPECT_EQ(image.pixelColor(120, 102), kSelectedBox);
    EXPECT_EQ(image.pixelColor(130, 101), kSelectedBar);
    EXPECT_EQ(image.pixelColor(5, 10), QColor(0, 0, 0)) << "a line at the mark's first row";
    EXPECT_EQ(image.pixelColor(139, 150), kGrey) << "the right edge line";
    // The knob picture lies under the short mark's bar (rows 102 ... 109).
    bool knobDrawn = false;
    // Looks for any pixel that is not white instead of fixed colours, so the picture may change.
    // Column 139 is left out, since the grey edge line would always count as a hit.
    for (int y = 102; y < 110; ++y) {
        for (int x = 124; x < 139; ++x) {
            knobDrawn = knobDrawn || image.pixelColor(x, y) != kWhite;
        }
    }
    EXPECT_TRUE(knobDrawn);
    EXPECT_GE(view->layout.items[0].textHeight, 16);
}

TEST_F(MarksViewTest, MultiLineTextMakesATallerBox) {
    addMark(10, kStep, "one");
    addMark(100, kStep, "one\ntwo\nthree");
    paint();
    ASSERT_EQ(view->layout.count, 2u);
    // More than twice the height is enough here; exactly three times would tie the test to the
    // font's line spacing and the box's margins.
    EXPECT_GT(view->layout.items[1].textHeight, 2 * view->layout.items[0].textHeight);
}

TEST_F(MarksViewTest, NarrowViewDrawsTheBarUnderAFullWidthTextBox) {
    // At 30 pixels there is no room for text and bar side by side. The box takes the full width
    // and hides the bar at row 12; further down, at row 45, the bar shows at x = 5 but no longer
    // reaches x = 20.
    view->resize(30, 200);
    addMark(10, 40 * kStep);
    const QImage image = paint();
    ASSERT_EQ(view->layout.count, 1u);
    const MarkItem& item = view->layout.items[0];
    EXPECT_EQ(item.knobX, 0);
    EXPECT_EQ(item.textWidth, 30);
    EXPECT_EQ(image.pixelColor(25, 12), kBox);
    EXPECT_EQ(image.pixelColor(5, 45), kBar);
    EXPECT_EQ(image.pixelColor(20, 45), kWhite);
}

TEST_F(MarksViewTest, DragOverAnotherMarkIsGreyAndRestoredOnRelease) {
    addMark(10, 5 * kStep, "a");
    addMark(40, 20 * kStep, "b");
    paint();
    // The steps of drag() are written out so that the state can be checked before the release.
    // From 12 to 42 the mark moves 30 rows, from row 10 to 40, straight onto the start of the
    // other mark.
    move({10, 12});
    press({10, 12});
    move({10, 27});
    move({10, 42});
    ASSERT_TRUE(view->layout.dragging);
    EXPECT_TRUE(view->layout.dragItem.conflict);
    // Grabbed without refresh(), so the picture shows the state that the drag events left.
    const QImage image = view->grab().toImage();
    EXPECT_EQ(image.pixelColor(100, 43), kGrey);
    EXPECT_EQ(image.pixelColor(130, 43), kGrey);
    release({10, 42});
    EXPECT_FALSE(view->layout.dragging);
    ASSERT_TRUE(marks->findMark(frameOfRow(10)));
    EXPECT_EQ(marks->findMark(frameOfRow(10))->len, 5 * kStep);
    EXPECT_EQ(marks->findMark(frameOfRow(40))->len, 20 * kStep);
    EXPECT_EQ(marks->marks().size(), 2u);
    const QImage after = paint();
    EXPECT_NE(after.pixelColor(100, 43), kGrey);
}

// The drag moves the audio cursor and selection along; a refused drop puts them back with the
// mark, so that what plays or is cut is still the mark.
TEST_F(MarksViewTest, RefusedDragRestoresTheAudioSelection) {
    addMark(10, 5 * kStep, "a");
    addMark(40, 20 * kStep, "b");
    paint();
    move({10, 12});
    press({10, 12});
    move({10, 27});
    move({10, 42});
    ASSERT_TRUE(view->layout.dragItem.conflict);
    // Cursor and selection follow the mark even to a place where it cannot be dropped, which is
    // why the release has to undo them.
    EXPECT_EQ(audio->selectionStart, frameOfRow(40));
    release({10, 42});
    EXPECT_EQ(audio->cursor, frameOfRow(10));
    EXPECT_EQ(audio->selectionStart, frameOfRow(10));
    EXPECT_EQ(audio->selectionLength, 5 * kStep);
    EXPECT_GT(group->refreshes, 0);
}

TEST_F(MarksViewTest, DragNeverGoesAboveFrameZero) {
    addMark(3, 5 * kStep);
    paint();
    // The mark is gripped two rows below its start, so the pointer at -20 asks for row -22. The
    // start stops at 0 and the length stays 5 rows instead of being cut.
    drag({10, 5}, {10, -20});
    ASSERT_EQ(marks->marks().size(), 1u);
    EXPECT_EQ(marks->marks().begin()->second.pos, 0u);
    EXPECT_EQ(marks->marks().begin()->second.len, 5 * kStep);
}

TEST_F(MarksViewTest, DoubleClickOnEmptyRowAddsAMarkAndOpensTheEditor) {
    paint();
    doubleClick({20, 30});
    const auto added = marks->findMark(frameOfRow(30));
    ASSERT_TRUE(added);
    // A new mark gets one frame, the shortest length the view stores.
    EXPECT_EQ(added->len, 1u);
    EXPECT_TRUE(added->selected);
    ASSERT_TRUE(view->isEditing());
    const WidgetTextEditEnter* editor = view->textEditor();
    EXPECT_TRUE(editor->isVisible());
    // The editor spans the view's width and starts at the mark's row. Its 22 rows are the same
    // amount that editing an existing mark adds to the height of its text.
    EXPECT_EQ(editor->geometry(), QRect(0, 30, 140, 22));
}

TEST_F(MarksViewTest, DoubleClickOnAMarkEditsItsText) {
    addMark(20, 3 * kStep, "old text");
    paint();
    doubleClick({20, 22});
    ASSERT_TRUE(view->isEditing());
    WidgetTextEditEnter* editor = view->textEditor();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("old text"));
    EXPECT_EQ(editor->geometry().top(), 20);
    EXPECT_EQ(editor->height(), view->layout.items[0].textHeight + 22);
    EXPECT_EQ(marks->marks().size(), 1u);
}

TEST_F(MarksViewTest, EditorKeysCommitTheText) {
    // Escape is among the committing keys: it keeps the typed text and does not cancel the edit.
    const struct {
        Qt::Key key;
        const char* name;
    } keys[] = {{Qt::Key_Escape, "Escape"}, {Qt::Key_Return, "Return"}, {Qt::Key_F2, "F2"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        marks->clearMarks();
        addMark(20, kStep, "x");
        paint();
        doubleClick({20, 22});
        ASSERT_TRUE(view->isEditing());
        WidgetTextEditEnter* editor = view->textEditor();
        // With all the old text selected, typing replaces the "x" instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("caf"));
        // The accented letter is sent as a key event carrying its text. The mark stores UTF-8, so
        // this one character becomes the two bytes c3 a9.
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_Eacute, QStringLiteral("\u00e9"),
                            Qt::NoModifier);
        QTest::keyClick(editor, k.key);
        EXPECT_FALSE(view->isEditing());
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(marks->findMark(frameOfRow(20))->text, "caf\xc3\xa9");
    }
}

// The two Enter keys differ: the one on the keypad puts a line break into the text and leaves the
// editor open, while Return commits.
TEST_F(MarksViewTest, KeypadEnterBreaksTheLine) {
    paint();
    doubleClick({20, 30});
    WidgetTextEditEnter* editor = view->textEditor();
    QTest::keyClicks(editor, QStringLiteral("a"));
    QTest::keyClick(editor, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClicks(editor, QStringLiteral("b"));
    EXPECT_TRUE(view->isEditing());
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(marks->findMark(frameOfRow(30))->text, "a\nb");
}

TEST_F(MarksViewTest, PressInTheViewCommitsAnOpenEdit) {
    paint();
    doubleClick({20, 30});
    QTest::keyClicks(view->textEditor(), QStringLiteral("kept"));
    // Row 150 is well below the editor, which opened at row 30. No commit key is sent, so the
    // press alone must store the text.
    press({20, 150});
    release({20, 150});
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(marks->findMark(frameOfRow(30))->text, "kept");
}

TEST_F(MarksViewTest, DoubleClickOnAnOccupiedFrameAddsNothing) {
    // The second mark shares its first row with the first, so it is neither drawn nor hit, but it
    // covers the frames of row 25.
    ASSERT_TRUE(marks->addMark(frameOfRow(10), 10, "shown", false));
    ASSERT_TRUE(marks->addMark(frameOfRow(10) + 40, 20 * kStep, "hidden", false));
    paint();
    // Confirms that the row looks empty to the hit test. The hidden mark covers frames 2600 to
    // 7719 and row 25 starts at frame 6400, so a new mark there would overlap it and is refused,
    // and no editor opens.
    ASSERT_EQ(view->layout.hitTest(130, 25), -1);
    doubleClick({130, 25});
    EXPECT_EQ(marks->marks().size(), 2u);
    EXPECT_FALSE(view->isEditing());
}

// A right-click selects the mark under it, so the menu's delete takes it with the others.
TEST_F(MarksViewTest, ContextMenuDeletesSelectedMarks) {
    addMark(10, kStep, "a", true);
    addMark(50, kStep, "b");
    addMark(90, kStep, "c");
    paint();
    QStringList entries;
    bool iconShown = false;
    // Has to be queued before the press: it runs in the event loop of the open menu, and the
    // checks after the release rely on its results.
    QTimer::singleShot(0, [&] {
        // This ASSERT leaves just the lambda. The list of entries then stays empty and the
        // comparison below fails as well.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            entries << action->text();
        }
        // value(0) gives a null pointer for an empty menu, where indexing would be out of range.
        QAction* remove = menu->actions().value(0);
        iconShown = remove && !remove->icon().isNull();
        if (remove) {
            remove->trigger();
        }
        // Triggering an action from code does not close the menu; it has to be closed for the
        // press to return.
        menu->close();
    });
    press({10, 52}, Qt::RightButton);
    release({10, 52}, Qt::RightButton);
    EXPECT_EQ(entries, QStringList({"Delete selected marks", "Close menu"}));
    EXPECT_TRUE(iconShown);
    // The mark at row 10 was selected before and goes too, so a right-click adds to the selection
    // here and does not replace it.
    EXPECT_FALSE(marks->findMark(frameOfRow(10)));
    EXPECT_FALSE(marks->findMark(frameOfRow(50)));
    EXPECT_TRUE(marks->findMark(frameOfRow(90)));
}

TEST_F(MarksViewTest, RightClickOnEmptyRowOpensNoMenu) {
    addMark(10, kStep, "a", true);
    paint();
    bool menuOpened = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuOpened = true;
            // An unexpected menu is closed so that the test fails instead of waiting in it.
            popup->close();
        }
    });
    press({10, 150}, Qt::RightButton);
    release({10, 150}, Qt::RightButton);
    // With no menu open nothing has run the queued call yet. It must run now, as it refers to
    // local variables that are gone once the test returns.
    QApplication::processEvents();
    EXPECT_FALSE(menuOpened);
    EXPECT_TRUE(marks->findMark(frameOfRow(10))->selected);
}

TEST_F(MarksViewTest, ClickTakesTheFocusAndDeleteRemovesSelectedMarks) {
    EXPECT_EQ(view->focusPolicy(), Qt::ClickFocus);
    addMark(10, kStep, "a");
    addMark(50, kStep, "b");
    paint();
    group->activateWindow();
    // A widget has the focus only while its window is active, and activation may arrive later, so
    // the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(group.get()));
    press({10, 12});
    release({10, 12});
    EXPECT_TRUE(view->hasFocus());
    // F2 commits in the editor; sent to the view it must leave the marks alone.
    QTest::keyClick(view, Qt::Key_F2);
    EXPECT_EQ(marks->marks().size(), 2u);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_FALSE(marks->findMark(frameOfRow(10)));
    EXPECT_TRUE(marks->findMark(frameOfRow(50)));
}

// Drags the given data onto the view and drops it at widget row y; returns whether the view took
// the drop.
bool dropAt(WidgetTrackMarks* view, QMimeData& data, int y) {
    const QPoint at(20, y);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDragMoveEvent over(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &over);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    return drop.isAccepted();
}

// Builds the mark format: the length as four bytes, lowest first, then the text. A length of 1000
// gives e8 03 00 00, and 70000 gives 70 11 01 00, which needs more than two bytes.
QByteArray markPayload(uint32_t length, const QByteArray& text) {
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.append(static_cast<char>((length >> (8 * i)) & 0xff));
    }
    return bytes + text;
}

TEST_F(MarksViewTest, DropsMakeSelectedMarks) {
    struct Case {
        const char* what;
        const char* mime;
        QByteArray payload;
        uint32_t len;
        std::string text;
    };
    // Plain text brings no length and becomes a mark of one frame, as does a length of 0. The
    // payloads with a zero byte inside are given with their size, because QByteArray would
    // otherwise stop at that byte and the part to be cut off would never reach the view.
    const Case cases[] = {
        {"plain text", "text/plain", "hello", 1, "hello"},
        {"plain text up to a zero byte", "text/plain", QByteArray("ab\0cd", 5), 1, "ab"},
        {"mark", "application/x-tembrix-mark", markPayload(1000, "note"), 1000, "note"},
        {"mark up to a zero byte", "application/x-tembrix-mark",
         markPayload(70000, QByteArray("n\0x", 3)), 70000, "n"},
        {"mark of length 0", "application/x-tembrix-mark", markPayload(0, ""), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        marks->clearMarks();
        QMimeData data;
        data.setData(c.mime, c.payload);
        EXPECT_TRUE(dropAt(view, data, 10));
        // Frame 2560 is the start of row 10, where the data was dropped.
        const auto dropped = marks->findMark(2560);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->len, c.len);
        EXPECT_EQ(dropped->text, c.text);
        EXPECT_TRUE(dropped->selected);
        EXPECT_EQ(view->layout.count, 1u) << "the view shows the dropped mark";
    }
}

TEST_F(MarksViewTest, MarkDataWinsOverText) {
    QMimeData data;
    data.setText("text");
    data.setData("application/x-tembrix-mark", markPayload(5, "mark"));
    dropAt(view, data, 10);
    EXPECT_EQ(marks->findMark(2560)->text, "mark");
}

TEST_F(MarksViewTest, ShortMarkPayloadIsIgnored) {
    // Both payloads, of 0 and 3 bytes, are too short to hold the four-byte length.
    for (const QByteArray& payload : {QByteArray(), QByteArray("\x01\x02\x03", 3)}) {
        QMimeData data;
        data.setData("application/x-tembrix-mark", payload);
        dropAt(view, data, 10);
        EXPECT_TRUE(marks->marks().empty());
    }
}

TEST_F(MarksViewTest, DropOnAnotherMarkIsRefused) {
    // Covers rows 5 to 14, so the drop at row 10 falls inside it although no mark starts there.
    addMark(5, 10 * kStep, "there");
    QMimeData data;
    data.setText("new");
    dropAt(view, data, 10);
    EXPECT_EQ(marks->marks().size(), 1u);
    EXPECT_EQ(marks->findMark(frameOfRow(5))->text, "there");
}

TEST_F(MarksViewTest, DragEnterAcceptsOnlyMarkFormats) {
    struct Case {
        const char* mime;
        bool accepted;
    };
    for (const Case& c : {Case{"text/plain", true}, Case{"application/x-tembrix-mark", true},
                          Case{"image/png", false}}) {
        SCOPED_TRACE(c.mime);
        QMimeData data;
        data.setData(c.mime, "x");
        QDragEnterEvent event(QPoint(20, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        // Cleared first, so that an accepted event can be put down to the view.
        event.setAccepted(false);
        QApplication::sendEvent(view, &event);
        EXPECT_EQ(event.isAccepted(), c.accepted);
        // Ends this drag before the next format enters.
        QDragLeaveEvent leave;
        QApplication::sendEvent(view, &leave);
    }
}

TEST_F(MarksViewTest, DragMoveMovesTheAudioCursor) {
    view->setScroll(100);
    QMimeData data;
    data.setText("x");
    // Enters at row 5 but moves to row 10, so the final cursor can be told apart from one set on
    // entering. With the scroll of 100 the expected row is 110, and leaving must not move it back.
    QDragEnterEvent enter(QPoint(20, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDragMoveEvent over(QPoint(20, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &over);
    QDragLeaveEvent leave;
    QApplication::sendEvent(view, &leave);
    EXPECT_EQ(audio->cursor, frameOfRow(110));
}

TEST_F(MarksViewTest, StepAndScrollRebuildTheLayout) {
    addMark(10, kStep);
    addMark(300, kStep);
    paint();
    EXPECT_EQ(view->layout.count, 1u);
    // Twice the frames per row bring the second mark into sight: frame 76800 was row 300, beyond
    // the 200 rows, and is now row 150. There is no paint in between, so the layout must be
    // rebuilt by the setters themselves.
    view->setStep(2 * kStep);
    EXPECT_EQ(view->layout.step, 2 * kStep);
    EXPECT_EQ(view->layout.count, 2u);
    EXPECT_EQ(view->layout.items[1].y, 150);
    view->setScroll(140);
    EXPECT_EQ(view->layout.scroll, 140);
    EXPECT_EQ(view->getSeenVersion(), static_cast<int32_t>(marks->changeCounter()));
}

// A marks view with short, long, selected, multi-line and conflicting marks beside a time line. Set
// TEMBRIX_MARKS_PICTURE to a file name to keep the picture.
TEST_F(MarksViewTest, PictureOfTheViews) {
    group->resize(240, 300);
    view->resize(140, 300);
    auto ruler =
        new WidgetTrackTimeLine(group.get(), group.get(), nullptr, project->newTrackTimeLine());
    ruler->setGeometry(140, 0, 100, 300);
    ruler->show();
    group->views.push_back(ruler);
    // Both views need the same step for their rows to line up in the picture.
    ruler->setStep(kStep);
    addMark(5, 100, "short");
    addMark(30, 60 * kStep, "a long interval");
    addMark(110, 4 * kStep, "selected", true);
    addMark(150, 30 * kStep, "first line\nsecond line\nthird");
    addMark(220, 6 * kStep, "dragged");
    addMark(260, 20 * kStep, "in the way");
    paint();
    move({10, 222});
    // Ctrl keeps the mark at row 110 selected while another one is dragged; a plain press would
    // deselect it and the check of its box colour would fail.
    press({10, 222}, Qt::LeftButton, Qt::ControlModifier);
    move({10, 240});
    // From 222 to 257 the mark moves 35 rows and covers rows 255 to 260. Its last row meets the
    // mark starting at 260, which is enough for a conflict.
    move({10, 257});
    ASSERT_TRUE(view->layout.dragItem.conflict);
    const QImage image = group->grab().toImage();
    if (const char* keep = std::getenv("TEMBRIX_MARKS_PICTURE")) {
        image.save(QString::fromLocal8Bit(keep));
    }
    EXPECT_EQ(image.pixelColor(100, 258), kGrey);
    EXPECT_EQ(image.pixelColor(120, 112), kSelectedBox);
    EXPECT_EQ(image.pixelColor(230, 72), QColor(221, 221, 238)) << "the ruler's first label";
    // The refused drop puts the mark back at row 220.
    release({10, 257});
    EXPECT_TRUE(marks->findMark(frameOfRow(220)));
}

} // namespace
