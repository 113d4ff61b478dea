/*
 * Tests the header bar by sending it mouse, key, resize and tool tip events and then checking its
 * public state and the signals it emitted. The fixture supplies a bar of fixed size, so the
 * expected positions are plain sums of header widths, margins and widget sizes. Signal spies are
 * attached before the action under test, which lets a count of zero prove silence. The rename
 * tests build a window of their own, because the editor needs real keyboard focus.
 */
#include "gui/WidgetHeaders.h"

#include "GuiTestSupport.h"
#include "gui/WidgetCloseButton.h"
#include "gui/WidgetLineEdit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using guitest::moveFree;
using guitest::moveHeld;
using guitest::press;
using guitest::release;

namespace {

class HeadersTest : public ::testing::Test {
protected:
    // The expected coordinates below rest on this size: the height of 24 centres the widgets and
    // sets the side of the add button.
    void SetUp() override { bar.resize(800, 24); }

    // Headers named "h0", "h1", ... of the given widths.
    void addHeaders(std::initializer_list<int> widths, int options = 0) {
        // Numbering goes on from the present count, so a second call after one header adds "h1",
        // not another "h0".
        int i = bar.headerCount();
        for (int w : widths) {
            bar.addHeader(QString("h%1").arg(i++), w, options);
        }
    }
    // Names in the order of the headers vector, which a completed drag rearranges.
    QStringList names() const {
        QStringList out;
        for (const auto& h : bar.headers) {
            out << h->name;
        }
        return out;
    }
    // Positions as currently shown. During a drag or an animation they can differ from the places
    // the headers will settle in.
    std::vector<int> xs() const {
        std::vector<int> out;
        for (const auto& h : bar.headers) {
            out.push_back(h->currentX);
        }
        return out;
    }

    WidgetHeaders bar;
};

} // namespace

TEST_F(HeadersTest, HitTests) {
    addHeaders({100, 50, 80});
    // The headers cover 0..99, 100..149 and 150..229, which puts the right edges at 100, 150 and
    // 230. An edge is hit up to four pixels to either side, so 96 to 104 give edge 0 whichever
    // header lies beneath. The last edge reaches to 234, where there is no header any more.
    for (auto [x, header, edge] : {std::tuple{-1, -1, -1},
                                   {0, 0, -1},
                                   {95, 0, -1},
                                   {96, 0, 0},
                                   {104, 1, 0},
                                   {105, 1, -1},
                                   {149, 1, 1},
                                   {229, 2, 2},
                                   {230, -1, 2},
                                   {234, -1, 2},
                                   {235, -1, -1}}) {
        EXPECT_EQ(bar.headerAt(x), header) << x;
        EXPECT_EQ(bar.edgeAt(x), edge) << x;
    }
}

TEST_F(HeadersTest, AddHeaderSelectsItWithoutASignal) {
    bar.selectOnPress = true;
    QSignalSpy selected(&bar, &WidgetHeaders::signalSelected);
    EXPECT_EQ(bar.addHeader("a", 100, 0), 0u);
    EXPECT_EQ(bar.addHeader("b", 100, 0), 1u);
    EXPECT_FALSE(bar.headers[0]->selected);
    EXPECT_TRUE(bar.headers[1]->selected);
    // The spy was attached before the two additions, so zero covers both of them, including the
    // change of selection from "a" to "b".
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(xs(), (std::vector<int>{0, 100}));
    EXPECT_EQ(bar.headers[1]->height, 24);

    press(&bar, QPoint(50, 10));
    release(&bar, QPoint(50, 10));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toUInt(), 0u);
    EXPECT_TRUE(bar.headers[0]->selected);
    EXPECT_FALSE(bar.headers[1]->selected);
    // setSelected and setSelectedAll say nothing either.
    bar.setSelected(1, true);
    bar.setSelectedAll(false);
    EXPECT_EQ(selected.count(), 1);
}

TEST_F(HeadersTest, FourPixelsDoNotMoveAHeader) {
    addHeaders({100, 100, 100});
    QSignalSpy moved(&bar, &WidgetHeaders::signalMove);
    press(&bar, QPoint(50, 10));
    // 54 and 46 are each exactly four pixels from the press at 50. The distance is taken from the
    // press, not from the previous move, or the step of eight between them would start a drag.
    moveHeld(&bar, QPoint(54, 10));
    moveHeld(&bar, QPoint(46, 10));
    EXPECT_EQ(xs(), (std::vector<int>{0, 100, 200}));
    release(&bar, QPoint(46, 10));
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(names(), (QStringList{"h0", "h1", "h2"}));

    // Five pixels do: the header follows the pointer.
    press(&bar, QPoint(50, 10));
    moveHeld(&bar, QPoint(55, 10));
    // The whole distance of five counts once the drag has begun; the four pixels of tolerance are
    // not subtracted.
    EXPECT_EQ(bar.headers[0]->currentX, 5);
    release(&bar, QPoint(55, 10));
    // A drop in the header's own place is no move: it slides back to 0 and no signal is sent.
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(xs(), (std::vector<int>{0, 100, 200}));
}

TEST_F(HeadersTest, DraggingMakesRoomAndDropsWhereThePointerIs) {
    addHeaders({100, 100, 100}, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    QSignalSpy moved(&bar, &WidgetHeaders::signalMove);
    press(&bar, QPoint(50, 10));
    moveHeld(&bar, QPoint(160, 10)); // over h1: h1 slides left to make room after it
    // The pointer went from 50 to 160, so the header moves by 110 from 0. h2 stays at 200 because
    // the pointer has not reached it.
    EXPECT_EQ(bar.headers[0]->currentX, 110);
    EXPECT_EQ(bar.headers[1]->currentX, 0);
    EXPECT_EQ(bar.headers[2]->currentX, 200);
    release(&bar, QPoint(160, 10));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toUInt(), 0u);
    EXPECT_EQ(moved[0][1].toUInt(), 1u);
    EXPECT_EQ(names(), (QStringList{"h1", "h0", "h2"}));
    EXPECT_EQ(xs(), (std::vector<int>{0, 100, 200}));
    // A close button holds the index of its header, so reordering has to renumber the buttons of
    // both headers that changed places.
    EXPECT_EQ(bar.headers[1]->closeButton->index, 1u);
    EXPECT_EQ(bar.headers[0]->closeButton->index, 0u);
    // The close button travels with its header.
    EXPECT_EQ(bar.headers[1]->closeButton->x(), 100 + 100 - 22);
}

TEST_F(HeadersTest, DroppingBeyondTheEndGoesToTheLastIndex) {
    addHeaders({100, 100, 100});
    QSignalSpy moved(&bar, &WidgetHeaders::signalMove);
    press(&bar, QPoint(50, 10));
    moveHeld(&bar, QPoint(500, 10));
    release(&bar, QPoint(500, 10));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][1].toUInt(), 2u);
    EXPECT_EQ(names(), (QStringList{"h1", "h2", "h0"}));

    // Left of the bar: index 0.
    press(&bar, QPoint(250, 10));
    moveHeld(&bar, QPoint(-100, 10));
    release(&bar, QPoint(-100, 10));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved[1][0].toUInt(), 2u);
    EXPECT_EQ(moved[1][1].toUInt(), 0u);
    EXPECT_EQ(names(), (QStringList{"h0", "h1", "h2"}));
}

TEST_F(HeadersTest, ResizingKeepsThirtyPixels) {
    addHeaders({100, 100});
    QSignalSpy resized(&bar, &WidgetHeaders::signalResize);
    // Two pixels right of the edge at 100 is within reach of it; 50 is in the middle of a header
    // and brings the normal cursor back.
    moveFree(&bar, QPoint(102, 10));
    EXPECT_EQ(bar.cursor().shape(), Qt::SizeHorCursor);
    moveFree(&bar, QPoint(50, 10));
    EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);

    press(&bar, QPoint(100, 10));
    moveHeld(&bar, QPoint(140, 10));
    // Pressed on the edge at 100 and moved to 140, which adds 40 to the width of 100. The header
    // after it is pushed along at once, not just on release.
    EXPECT_EQ(bar.headers[0]->width, 140);
    EXPECT_EQ(bar.headers[1]->currentX, 140);
    moveHeld(&bar, QPoint(10, 10));
    // The pointer at 10 would leave a width of 10, so the lower limit of 30 applies.
    EXPECT_EQ(bar.headers[0]->width, 30);
    release(&bar, QPoint(10, 10));
    // One signal for each of the two moves; the release adds none.
    ASSERT_EQ(resized.count(), 2);
    EXPECT_EQ(resized[1][0].toUInt(), 0u);
    EXPECT_EQ(resized[1][1].toUInt(), 30u);
    EXPECT_EQ(xs(), (std::vector<int>{0, 30}));
}

TEST_F(HeadersTest, TabsAreNotResized) {
    bar.tabStyle = true;
    bar.selectOnPress = true;
    addHeaders({100, 100});
    QSignalSpy resized(&bar, &WidgetHeaders::signalResize);
    QSignalSpy selected(&bar, &WidgetHeaders::signalSelected);
    moveFree(&bar, QPoint(100, 10));
    EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);
    // 98 is two pixels from the edge at 100 and would start a resize in the other style.
    press(&bar, QPoint(98, 10));
    moveHeld(&bar, QPoint(150, 10));
    release(&bar, QPoint(150, 10));
    EXPECT_EQ(resized.count(), 0);
    EXPECT_EQ(bar.headers[0]->width, 100);
    // The press near the edge still selected the tab under it.
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toUInt(), 0u);
}

TEST_F(HeadersTest, ClosingRenumbersTheCloseButtons) {
    addHeaders({100, 100, 100, 100}, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy closed(&bar, &WidgetHeaders::signalClose);
    // Kept before the deletion, because the same button object must survive and go from index 3 to
    // 2.
    WidgetCloseButton* last = bar.headers[3]->closeButton;
    bar.setSelected(1, false);
    bar.setSelected(0, true);
    bar.delHeader(2);
    bar.delHeader(7); // out of range: nothing
    ASSERT_EQ(bar.headerCount(), 3);
    EXPECT_EQ(names(), (QStringList{"h0", "h1", "h3"}));
    EXPECT_EQ(last->index, 2u);
    EXPECT_EQ(last->x(), 200 + 100 - 22);
    EXPECT_TRUE(bar.headers[0]->selected); // the others keep their selection
    // The button is 14 pixels square, so (7, 7) is its middle, while x = 30 further down lies
    // outside it.
    QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(7, 7));
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0][0].toUInt(), 2u);
    // A release outside the button reports nothing.
    press(last, QPoint(7, 7));
    release(last, QPoint(30, 7));
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(HeadersTest, LaysOutWidgetsFromTheRight) {
    addHeaders({100}, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    const TrackHeaderInfo& h = *bar.headers[0];
    // x is 100 - 8 - 14 = 78, a margin of 8 right of the button; y is (24 - 14) / 2 = 5.
    EXPECT_EQ(h.closeButton->geometry(), QRect(78, 5, 14, 14));
    // 43 is the left margin of 8 plus the 35 pixels taken at the right: 8 + 14 + 4 + 5 + 4.
    EXPECT_EQ(h.textWidth, 100 - 43);
    auto* extra = new QWidget;
    extra->resize(20, 20);
    bar.addWidgetToHeader(0, extra);
    EXPECT_EQ(extra->parentWidget(), &bar);
    // Right of it: 8 + close button 14 + 4 + gap 5 + 4.
    EXPECT_EQ(extra->geometry(), QRect(100 - 35 - 20, 2, 20, 20));
    // 59 is those 35 pixels, the widget's 20 and a space of 4, which leaves 33 for the title.
    EXPECT_EQ(h.textWidth, 100 - 8 - 59);

    // With an index out of range the widget is destroyed.
    QPointer<QWidget> orphan = new QWidget;
    bar.addWidgetToHeader(5, orphan);
    EXPECT_TRUE(orphan.isNull());
}

TEST_F(HeadersTest, TooNarrowForTheCloseButton) {
    // The button needs 14 pixels and its margin of 8, so 22 is the narrowest header that shows it
    // and 21 is one too few.
    addHeaders({21}, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    const TrackHeaderInfo& h = *bar.headers[0];
    EXPECT_TRUE(h.closeButton->isHidden());
    EXPECT_TRUE(h.widgets[1]->isHidden());
    // With the widgets hidden just the two margins of 8 remain, which leaves 5 pixels of text.
    EXPECT_EQ(h.textWidth, 21 - 16);
    bar.delHeader(0);
    addHeaders({22}, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    EXPECT_FALSE(bar.headers[0]->closeButton->isHidden());
}

TEST_F(HeadersTest, FitToWidthSharesTheBar) {
    bar.resize(700, 24);
    addHeaders({100, 300}, TrackHeaderInfo::OPTION_STRETCH);
    bar.fitToWidth = true;
    QSignalSpy resized(&bar, &WidgetHeaders::signalResize);
    // The bar is not shown, and Qt holds back resize events for hidden widgets, so the event is
    // sent by hand. The bar is resized first so that its own width already is 800 when the handler
    // runs.
    QResizeEvent event(QSize(800, 24), QSize(700, 24));
    bar.resize(800, 24);
    QApplication::sendEvent(&bar, &event);
    // The widths grow in proportion: 100 and 300 are a quarter and three quarters of 400, so they
    // become 200 and 600 of 800.
    EXPECT_EQ(bar.headers[0]->width, 200);
    EXPECT_EQ(bar.headers[1]->width, 600);
    EXPECT_EQ(xs(), (std::vector<int>{0, 200}));
    ASSERT_EQ(resized.count(), 2);
    EXPECT_EQ(resized[0][1].toUInt(), 200u);
    EXPECT_EQ(resized[1][0].toUInt(), 1u);
    EXPECT_EQ(resized[1][1].toUInt(), 600u);
}

TEST_F(HeadersTest, FitLeavesFixedHeadersAndTheAddButtonAlone) {
    bar.setAddButtonShown(true);
    bar.addHeader("fixed", 176, 0);
    bar.addHeader("s1", 100, TrackHeaderInfo::OPTION_STRETCH);
    bar.addHeader("s2", 100, TrackHeaderInfo::OPTION_STRETCH);
    bar.fitToWidth = true;
    QResizeEvent event(QSize(800, 24), QSize(800, 24));
    QApplication::sendEvent(&bar, &event);
    // 800 - 24 - 176 = 600 shared by two equal stretching headers.
    EXPECT_EQ(bar.headers[0]->width, 176);
    EXPECT_EQ(bar.headers[1]->width, 300);
    EXPECT_EQ(bar.headers[2]->width, 300);
    // 176 + 300 + 300 = 776, so the 24 pixels kept free hold the button exactly.
    EXPECT_EQ(bar.addButton->pos(), QPoint(776, 0));
}

TEST_F(HeadersTest, AddButtonFollowsTheHeaders) {
    QSignalSpy added(&bar, &WidgetHeaders::signalAdd);
    EXPECT_TRUE(bar.addButton->isHidden());
    bar.setAddButtonShown(true);
    EXPECT_FALSE(bar.addButton->isHidden());
    addHeaders({120, 80});
    // Placed right after the last header, at 120 + 80 = 200, as a square of the bar's height.
    EXPECT_EQ(bar.addButton->geometry(), QRect(200, 0, 24, 24));
    QTest::mouseClick(bar.addButton, Qt::LeftButton);
    EXPECT_EQ(added.count(), 1);
}

TEST_F(HeadersTest, RightClickAsksForAMenu) {
    addHeaders({100, 100});
    QSignalSpy menu(&bar, &WidgetHeaders::signalMenu);
    press(&bar, QPoint(150, 7), Qt::RightButton);
    // The headers end at 200, so this press meets none and must not ask for a menu.
    press(&bar, QPoint(450, 7), Qt::RightButton);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu[0][0].toUInt(), 1u);
    EXPECT_EQ(menu[0][1].toInt(), 150);
    EXPECT_EQ(menu[0][2].toInt(), 7);
}

TEST_F(HeadersTest, AnimationHalvesTheDistance) {
    bar.animateMoves = true;
    addHeaders({100});
    addHeaders({100}); // slides in from the left
    TrackHeaderInfo& h = *bar.headers[1];
    EXPECT_EQ(h.targetX, 100);
    EXPECT_EQ(h.currentX, 0);
    std::vector<int> steps;
    for (int i = 0; i < 10; ++i) {
        bar.animate();
        steps.push_back(h.currentX);
    }
    // Each step covers half of what is left, rounded down: 25 left moves 12, from 75 to 87. With
    // one pixel left the half would be 0, so a step of at least one is needed to arrive at 100
    // instead of stopping at 99.
    EXPECT_EQ(steps, (std::vector<int>{50, 75, 87, 93, 96, 98, 99, 100, 100, 100}));
}

// The parameter picks how editing ends: 0 Return, 1 Escape, 2 Enter on the keypad, 3 loss of
// focus. The same checks follow each one, so Escape keeps the typed text too.
class RenameTest : public ::testing::TestWithParam<int> {};

TEST_P(RenameTest, EditorTextReplacesTheName) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new WidgetHeaders;
    bar->setFixedSize(400, 24);
    auto* other = new QLineEdit;
    layout->addWidget(bar);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    // Keyboard focus needs an active window; without it the focus change in the last case would
    // not reach the editor.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bar->addHeader("first", 100, 0);
    bar->addHeader("second", 100, 0);
    QSignalSpy renamed(bar, &WidgetHeaders::signalRename);

    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_EQ(bar->renaming, 1);
    ASSERT_TRUE(bar->renameEditor->isVisible());
    EXPECT_EQ(bar->renameEditor->text(), "second");
    // The editor is inset by 5 pixels at both sides of the second header, which starts at 100: x
    // is 105 and the width 100 - 10 = 90.
    EXPECT_EQ(bar->renameEditor->geometry().topLeft(), QPoint(105, 1));
    EXPECT_EQ(bar->renameEditor->width(), 90);
    // End drops a selection and puts the cursor last, so the "!" is appended instead of replacing
    // the name.
    QTest::keyClick(bar->renameEditor, Qt::Key_End);
    QTest::keyClicks(bar->renameEditor, "!");
    switch (GetParam()) {
    case 0:
        QTest::keyClick(bar->renameEditor, Qt::Key_Return);
        break;
    case 1:
        QTest::keyClick(bar->renameEditor, Qt::Key_Escape);
        break;
    case 2:
        QTest::keyClick(bar->renameEditor, Qt::Key_Enter, Qt::KeypadModifier);
        break;
    default:
        other->setFocus();
        break;
    }
    // Hiding the editor takes its focus away as well, so a count of one also shows that the same
    // edit is not reported twice.
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(renamed[0][0].toUInt(), 1u);
    EXPECT_EQ(renamed[0][1].toString(), "second!");
    EXPECT_EQ(bar->headers[1]->name, "second!");
    EXPECT_FALSE(bar->renameEditor->isVisible());
    EXPECT_EQ(bar->renaming, -1);
}

INSTANTIATE_TEST_SUITE_P(Endings, RenameTest, ::testing::Values(0, 1, 2, 3));

TEST_F(HeadersTest, RenameSetsTheNameQuietly) {
    addHeaders({100});
    QSignalSpy renamed(&bar, &WidgetHeaders::signalRename);
    bar.rename(0, "new name");
    // There is just one header, so index 3 is out of range and the call changes nothing.
    bar.rename(3, "nobody");
    EXPECT_EQ(bar.headers[0]->name, "new name");
    EXPECT_EQ(renamed.count(), 0);
}

TEST_F(HeadersTest, PaintsBothStyles) {
    addHeaders({100, 100});
    bar.setSelected(0, true);
    bar.setSelected(1, false);
    // grab renders the widget into an image without it being on screen.
    QImage plain = bar.grab().toImage();
    EXPECT_EQ(plain.pixelColor(50, 2), QColor(124, 170, 255));
    EXPECT_EQ(plain.pixelColor(150, 2), QColor(204, 204, 204));
    // x = 100 is where the second header begins, and a separate line colour is expected there.
    EXPECT_EQ(plain.pixelColor(100, 12), QColor(170, 170, 170));
    bar.tabStyle = true;
    QImage tabs = bar.grab().toImage();
    EXPECT_EQ(tabs.pixelColor(50, 2), QColor(124, 170, 255));
    // An unselected tab begins lower than the selected one: its column is not filled at y = 2,
    // black at 4 and filled at 10, while the selected tab has its fill at 2 already.
    EXPECT_EQ(tabs.pixelColor(150, 4), QColor(Qt::black));
    EXPECT_EQ(tabs.pixelColor(150, 10), QColor(204, 204, 204));
    EXPECT_NE(tabs.pixelColor(150, 2), QColor(204, 204, 204));
}

// A header wider than the bar keeps its widgets at the right edge of the part shown, and they
// follow when the headers are scrolled sideways; presses and the title follow the scroll too.
TEST_F(HeadersTest, WidgetsStayInThePartShown) {
    bar.resize(300, 24);
    addHeaders({100, 500, 100}, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    auto* extra = new QWidget;
    extra->resize(20, 20);
    bar.addWidgetToHeader(1, extra);
    const TrackHeaderInfo& wide = *bar.headers[1];
    struct Case {
        int scroll;
        int closeX; // in the bar
        int textX;  // in the header
        int textWidth;
    };
    // Shown of the wide header: 100..300 at scroll 0, 0..300 at 150, 0..200 at 400.
    const Case cases[] = {{0, 300 - 22, 8, 200 - 8 - 59},
                          {150, 300 - 22, 58, 300 - 8 - 59},
                          {400, 200 - 22, 308, 200 - 8 - 59}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll);
        bar.setScrollX(c.scroll);
        EXPECT_EQ(bar.scrollX(), c.scroll);
        EXPECT_FALSE(wide.closeButton->isHidden());
        EXPECT_FALSE(extra->isHidden());
        EXPECT_EQ(wide.closeButton->x(), c.closeX);
        // closeX + 22 is the right end of the visible part. From there the 35 pixels of the close
        // button's area and the widget's own 20 are taken off: at scroll 0 that is 300 - 35 - 20 =
        // 245.
        EXPECT_EQ(extra->x(), c.closeX - 35 + 22 - 20);
        // Measured from the header's own left end, so it is the hidden part plus the margin: at
        // scroll 150 the header starts at -50, which gives 50 + 8 = 58.
        EXPECT_EQ(wide.textX, c.textX);
        EXPECT_EQ(wide.textWidth, c.textWidth);
    }
    // Scrolled to 400, the last header starts at bar x 200; a press there selects it.
    QSignalSpy selected(&bar, &WidgetHeaders::signalSelected);
    bar.selectOnPress = true;
    // Bar x 210 is 610 in the scrolled row, ten pixels into the header that starts at 600.
    press(&bar, QPoint(210, 10));
    release(&bar, QPoint(210, 10));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toUInt(), 2u);
    // A header out of sight hides its widgets.
    EXPECT_TRUE(bar.headers[0]->closeButton->isHidden());
}

TEST_F(HeadersTest, LongTitlesAreCutInTheMiddle) {
    const QString name = "a-very-long-recording-name-of-a-session.wav";
    bar.addHeader(name, 120, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    const TrackHeaderInfo& info = *bar.headers[0];
    const QFontMetrics metrics(bar.font());
    // The title has 120 - 43 = 77 pixels. Measuring with the bar's own font keeps the later width
    // check independent of the fonts installed.
    const QString shown = info.shownTitle(metrics);
    EXPECT_NE(shown, name);
    // 0x2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("a-")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("wav")) << shown.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), info.textWidth);
    bar.rename(0, "short");
    EXPECT_EQ(info.shownTitle(metrics), "short");
}

// Optional widgets give way before the title does: a narrow header still shows some of it.
TEST_F(HeadersTest, NarrowHeaderKeepsSomeTitle) {
    bar.addHeader("title", 70, TrackHeaderInfo::OPTION_CLOSE_BUTTON);
    auto* extra = new QWidget;
    extra->resize(22, 22);
    bar.addWidgetToHeader(0, extra);
    const TrackHeaderInfo& info = *bar.headers[0];
    // With the extra widget shown, the title would have 70 - 8 - (35 + 22 + 4) = 1 pixel. Hiding
    // it leaves 27, and the close button can stay.
    EXPECT_TRUE(extra->isHidden());
    EXPECT_FALSE(info.closeButton->isHidden());
    EXPECT_EQ(info.textWidth, 70 - 43);
    bar.setHeaderWidth(0, 110);
    EXPECT_EQ(info.width, 110);
    EXPECT_FALSE(extra->isHidden());
    // At 110 the same sum leaves 41 pixels, so both the widget and a readable title fit.
    EXPECT_GE(info.textWidth, 24);
}

TEST_F(HeadersTest, ToolTipShowsTheWholePath) {
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    addHeaders({100, 100});
    bar.setHeaderToolTip(1, "/home/u/takes/h1.wav");
    EXPECT_EQ(bar.headers[1]->toolTip, "/home/u/takes/h1.wav");
    // Sent directly, so the test does not wait for the hover delay. The event takes the position
    // both in the bar and on the screen.
    QHelpEvent over(QEvent::ToolTip, QPoint(150, 10), bar.mapToGlobal(QPoint(150, 10)));
    QApplication::sendEvent(&bar, &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_EQ(QToolTip::text(), "/home/u/takes/h1.wav");
    QHelpEvent none(QEvent::ToolTip, QPoint(50, 10), bar.mapToGlobal(QPoint(50, 10)));
    QApplication::sendEvent(&bar, &none);
    // Header 0 has no tool tip of its own, so the event must be left unaccepted.
    EXPECT_FALSE(none.isAccepted());
}
