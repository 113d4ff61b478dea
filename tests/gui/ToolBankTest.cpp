/*
 * Checks the list of available tools and the dragging of tools between that list and the tool bar.
 * The first tests look at row geometry, resizing and the rules for arming a drag on the list
 * alone. The drag tests run a gesture in two halves: mouse events make the source start a QDrag,
 * then the test takes that drag's data and sends it to the target as enter, move and drop events.
 * The result is read from the bar's layout or, once the bar is destroyed, from the settings.
 */
#include "gui/toolbar/WidgetToolBank.h"
#include "gui/toolbar/WidgetToolBankContent.h"
#include "gui/toolbar/WidgetToolBar.h"

#include "GuiTestSupport.h"
#include "core/Settings.h"
#include "tests/support/TestSupport.h"

#include <QDrag>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ToolBar;

TEST(ToolBank, TwentyOneEntriesOneBelowTheOther) {
    WidgetToolBankContent content;
    ASSERT_EQ(content.entries.size(), 21u);
    for (int i = 0; i < 21; ++i) {
        // Entry index, tool type and table row are the same number, so a type can index the
        // entries directly, as the drag test does with TOOL_PLAY.
        EXPECT_EQ(content.entries[i].type, i);
        EXPECT_EQ(content.entries[i].y, 31 * i);
        EXPECT_EQ(content.entries[i].height, 28);
        EXPECT_EQ(content.entries[i].caption, toolTable[i].caption);
    }
    EXPECT_EQ(content.entries[0].caption, "Separator");
    // 651 is 21 rows times 31 pixels, so the gap of 3 below the last row is part of the height.
    EXPECT_EQ(content.size(), QSize(555, 651));
    // Row 0 covers y 0 to 27 and row 1 begins at 31. 651 is the first y past the content.
    EXPECT_EQ(content.entryAt(0), 0);
    EXPECT_EQ(content.entryAt(29), -1); // the gap between rows
    EXPECT_EQ(content.entryAt(31), 1);
    EXPECT_EQ(content.entryAt(651), -1);
}

TEST(ToolBank, ContentTakesTheBanksWidthAndKeepsItsHeight) {
    WidgetToolBank bank;
    EXPECT_EQ(bank.content->size(), QSize(555, 651));
    EXPECT_EQ(bank.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    bank.resize(300, 200);
    // A hidden widget gets its resize event only when it is shown, so the sizes are read after
    // this call.
    bank.show();
    EXPECT_EQ(bank.content->size(), QSize(300, 651));
    EXPECT_EQ(bank.scrollArea->size(), QSize(300, 200));
    for (const BankEntry& e : bank.content->entries) {
        EXPECT_EQ(e.width, 300);
    }
    // Painting measures every caption once.
    bank.content->grab();
    EXPECT_GT(bank.content->entries[5].textHeight, 0);
}

TEST(ToolBank, PressBetweenRowsOrWithTheRightButtonArmsNothing) {
    WidgetToolBankContent content;
    // y 29 lies in the gap after row 0, while y 40 lies in row 1, which covers 31 to 58.
    guitest::press(&content, QPoint(10, 29));
    EXPECT_FALSE(content.dragDetector.armed());
    guitest::press(&content, QPoint(10, 40), Qt::RightButton);
    EXPECT_FALSE(content.dragDetector.armed());
    guitest::press(&content, QPoint(10, 40));
    EXPECT_TRUE(content.dragDetector.armed());
    EXPECT_EQ(content.dragDetector.index, 1);
    // Small moves and moves without the button do not start a drag.
    guitest::moveHeld(&content, QPoint(10, 44));
    guitest::moveFree(&content, QPoint(10, 80));
    EXPECT_FALSE(content.dragDetector.started);
    // Releasing the button disarms the detector, so a later move cannot start a drag from this old
    // press.
    guitest::release(&content, QPoint(10, 44));
    EXPECT_FALSE(content.dragDetector.armed());
}

namespace {

// A tools bank and a tool bar in customising mode. The offscreen platform ends every drag at once
// without a drop, so each test runs the drag and then delivers the drag's own data to the target.
class DragTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = std::make_unique<Settings::Settings>();
        // Both tools are 24 pixels wide and end at x 48, which leaves the rest of the bar empty
        // for drops at the end.
        settings->toolbar.layout = {"new", "open"};
        bar = std::make_unique<WidgetToolBar>(nullptr, settings.get());
        bar->resize(300, 24);
        bar->setCustomising(true);
    }
    void TearDown() override {
        // The bar holds a plain pointer to the settings and writes to them when destroyed, so it
        // has to go first.
        bar.reset();
        settings.reset();
    }

    // The data of the last drag started by the widget.
    static const QMimeData* lastDragData(QObject* source) {
        // The drags are children of the widget that started them and are still there after they
        // end, so the last one is the newest. Null means that no drag was started.
        const QList<QDrag*> drags = source->findChildren<QDrag*>();
        return drags.isEmpty() ? nullptr : drags.last()->mimeData();
    }

    // Enter, move and drop as the drag manager does; returns whether the drop was accepted.
    static bool deliver(QWidget* target, const QMimeData* data, QPoint pos) {
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) {
            // A target that refuses the entry gets neither move nor drop, so delivery ends here as
            // well.
            return false;
        }
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }

    // Members are constructed before SetUp() runs, so HOME already points to the temporary
    // directory when the settings are created. home has to stay declared before env, whose
    // initialiser reads its path.
    testsupport::TempDir home;
    testsupport::ScopedEnv env{"HOME", home.path().c_str()};
    testsupport::ScopedEnv noProfile{"USERPROFILE", nullptr};
    std::unique_ptr<Settings::Settings> settings;
    std::unique_ptr<WidgetToolBar> bar;
    WidgetToolBank bank;
};

} // namespace

TEST_F(DragTest, SameToolFromTheBankTwice) {
    WidgetToolBankContent* content = bank.content;
    // The second round shows that a finished drag leaves the bank ready for another one of the
    // same tool.
    for (int round = 0; round < 2; ++round) {
        // Press on the Play row and move beyond 4 pixels.
        const int y = content->entries[TOOL_PLAY].y + 10;
        QTest::mousePress(content, Qt::LeftButton, {}, QPoint(20, y));
        QTest::mouseMove(content, QPoint(20, y + 5));
        const QMimeData* data = lastDragData(content);
        ASSERT_NE(data, nullptr);
        // The payload is the tool type, here 8, as four bytes with the lowest first. The length is
        // given because the literal contains zero bytes.
        EXPECT_EQ(data->data("application/x-marker-tool"), QByteArray("\x08\x00\x00\x00", 4));
        // x 250 lies past the placed tools in both rounds, so each drop appends.
        EXPECT_TRUE(deliver(bar.get(), data, QPoint(250, 10)));
        QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(20, y + 5));
    }
    EXPECT_EQ(content->findChildren<QDrag*>().size(), 2);
    ASSERT_EQ(bar->layout.size(), 4u);
    EXPECT_EQ(bar->layout[2]->type, TOOL_PLAY);
    EXPECT_EQ(bar->layout[3]->type, TOOL_PLAY);
    EXPECT_EQ(content->entries.size(), 21u);
    // The drag shows the tool's picture.
    EXPECT_EQ(content->findChildren<QDrag*>().last()->pixmap().size(), QSize(24, 24));
}

TEST_F(DragTest, ToolDraggedOffTheBarOntoTheBankIsRemoved) {
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(bar.get(), QPoint(9, 5)); // 4 pixels: not yet
    EXPECT_EQ(bar->layout.size(), 2u);
    QTest::mouseMove(bar.get(), QPoint(10, 5)); // beyond 4 pixels: the drag starts
    // The tool leaves the bar when the drag starts, not at the drop. The bank then refuses the
    // data, so nothing puts the tool back.
    ASSERT_EQ(bar->layout.size(), 1u);
    EXPECT_EQ(bar->layout[0]->type, TOOL_OPEN);
    EXPECT_EQ(bar->widgets.size(), 1u);
    const QMimeData* data = lastDragData(bar.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data("application/x-marker-tool"), QByteArray("\x01\x00\x00\x00", 4));
    EXPECT_FALSE(deliver(bank.content, data, QPoint(100, 100)));
    EXPECT_EQ(bar->layout.size(), 1u);
    EXPECT_EQ(bank.content->entries.size(), 21u);
}

TEST_F(DragTest, ToolDroppedBackOnTheBarMoves) {
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(bar.get(), QPoint(12, 5));
    // The bar now holds only Open, at x 0 to 23, so a drop at 100 appends: new, open becomes open,
    // new.
    EXPECT_TRUE(deliver(bar.get(), lastDragData(bar.get()), QPoint(100, 10)));
    ASSERT_EQ(bar->layout.size(), 2u);
    EXPECT_EQ(bar->layout[0]->type, TOOL_OPEN);
    EXPECT_EQ(bar->layout[1]->type, TOOL_NEW);
    // Destroying the bar writes its layout to the settings, so this has to come before the check.
    bar.reset();
    EXPECT_EQ(settings->toolbar.layout, (std::vector<std::string>{"open", "new"}));
}

TEST_F(DragTest, WorkingModeDoesNotDragToolsOff) {
    bar->setCustomising(false);
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(250, 5));
    QTest::mouseMove(bar.get(), QPoint(270, 5));
    EXPECT_EQ(bar->layout.size(), 2u);
}
