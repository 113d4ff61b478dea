/*
 * Tests the tool bar from its static table and drag payload up to clicks and drops on a built bar.
 * The bar takes its layout and states from the settings, turns clicks and dial steps into
 * signalAction with a type and a value, and writes states back on a button click or on
 * destruction. A test therefore edits the settings first, then calls makeBar(), and reads the
 * settings again after acting on the bar or destroying it. Values belong to tool types, while
 * layout and widgets hold one element for each placed tool. Drops are simulated by sending the
 * drag events straight to the bar.
 */
#include "gui/toolbar/WidgetToolBar.h"

#include "GuiTestSupport.h"
#include "core/Settings.h"
#include "gui/WidgetDial.h"
#include "tests/support/TestSupport.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ToolBar;

namespace {

// Settings with the defaults, their file in a temporary home.
class ToolBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QSignalSpy needs the type registered to keep the signal's first argument, which the
        // tests read back as a ToolType.
        qRegisterMetaType<ToolBar::ToolType>();
        settings = std::make_unique<Settings::Settings>();
    }
    void TearDown() override {
        // The bar stores its state in the settings when destroyed, so the settings have to outlive
        // it.
        bar.reset();
        settings.reset();
    }

    // Call this after editing the settings, because the bar reads its layout and states while it
    // is built. The reference is valid until bar is reset.
    WidgetToolBar& makeBar() {
        bar = std::make_unique<WidgetToolBar>(nullptr, settings.get());
        bar->resize(600, 24);
        return *bar;
    }

    // The widget of the first placed tool of a type.
    QWidget* widgetOf(ToolType type) {
        for (size_t i = 0; i < bar->layout.size(); ++i) {
            if (bar->layout[i]->type == type) {
                return bar->widgets[i];
            }
        }
        return nullptr;
    }
    // Null for a missing tool and also for one whose widget is not a push button, such as the time
    // step's dial.
    QPushButton* buttonOf(ToolType type) { return qobject_cast<QPushButton*>(widgetOf(type)); }
    WidgetDial* dial() { return qobject_cast<WidgetDial*>(widgetOf(TOOL_TIMESTEP)); }

    void click(ToolType type) {
        QPushButton* button = buttonOf(type);
        // ASSERT leaves only this helper, not the calling test; it prevents a click on a null
        // button.
        ASSERT_NE(button, nullptr) << type;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // home has to be declared before env, which takes its path. Both exist before SetUp() creates
    // the settings, so HOME is already redirected by then.
    testsupport::TempDir home;
    testsupport::ScopedEnv env{"HOME", home.path().c_str()};
    testsupport::ScopedEnv noProfile{"USERPROFILE", nullptr};
    std::unique_ptr<Settings::Settings> settings;
    std::unique_ptr<WidgetToolBar> bar;
};

// sendEvent() returns only after the event is handled, so data can live on the stack for all three
// events.
void sendDrop(WidgetToolBar& bar, const QByteArray& payload, int x) {
    QMimeData data;
    data.setData("application/x-marker-tool", payload);
    QDragEnterEvent enter(QPoint(x, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&bar, &enter);
    QDragMoveEvent move(QPoint(x, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
    QDropEvent drop(QPointF(x, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&bar, &drop);
}

// Takes a plain number rather than a ToolType, so a test can also build payloads for types that do
// not exist.
QByteArray payloadOf(uint32_t type) {
    return toolDragPayload(type);
}

} // namespace

TEST(ToolTable, RowsAsGiven) {
    for (int t = 0; t < TOOL_COUNT; ++t) {
        // A type equals its row number, which is what lets other code index the table by type.
        EXPECT_EQ(toolTable[t].type, t);
        EXPECT_EQ(QString(toolTable[t].icon).left(15), ":/images/tools/");
        EXPECT_FALSE(QPixmap(toolTable[t].icon).isNull()) << toolTable[t].icon;
        // The widths matter beyond the picture: the bar uses them to place its widgets side by
        // side.
        EXPECT_EQ(QPixmap(toolTable[t].icon).size(), QSize(toolTable[t].width, toolTable[t].height))
            << toolTable[t].icon;
    }
    // One more row follows the last tool and carries TOOL_COUNT as its type.
    EXPECT_EQ(toolTable[TOOL_COUNT].type, TOOL_COUNT);
    // The names are the keys of the stored layouts and states. A changed spelling would turn saved
    // tools into unknown names, which the bar skips.
    EXPECT_STREQ(toolTable[TOOL_BANDPASS].name, "bandbass");
    EXPECT_STREQ(toolTable[TOOL_BANDPASS_ZERO].name, "bandbass_zero");
    EXPECT_STREQ(toolTable[TOOL_CURSOR_SYNC].name, "cursor_async");
    EXPECT_STREQ(toolTable[TOOL_PEN].icon, ":/images/tools/pen-green-visualpharm-24x24.png");
    EXPECT_EQ(toolTable[TOOL_TIMESTEP].kind, KIND_DIAL);
    EXPECT_EQ(toolTable[TOOL_TIMESTEP].initialValue, 256u);
    EXPECT_TRUE(toolTable[TOOL_STOP].sticky);
    EXPECT_FALSE(toolTable[TOOL_INSERT].sticky);
}

TEST(ToolTable, DragPayloadIsFourLittleEndianBytes) {
    // 19 is 0x13. The lowest byte comes first, so 0x01020304 below becomes 04 03 02 01.
    EXPECT_EQ(toolDragPayload(19), QByteArray("\x13\x00\x00\x00", 4));
    EXPECT_EQ(toolDragPayload(0x01020304), QByteArray("\x04\x03\x02\x01", 4));
    std::unique_ptr<QMimeData> data(toolMimeData(TOOL_PLAY));
    EXPECT_EQ(data->formats(), QStringList{"application/x-marker-tool"});
}

TEST(DragDetector, StartsBeyondTheThresholdAndClamps) {
    // Reported positions are limited to the range -99 to 99, and a drag needs a move of more than
    // 4.
    DragDetector detector(-99, 99, 4);
    std::vector<std::pair<int, int>> calls;
    detector.move(50); // disarmed: nothing
    // Armed with index 3 at position 10. 14 and 6 are exactly 4 away and report nothing, while 15
    // is 5 away and starts the drag. 12 is near the start again but still reports, and 500 is cut
    // to 99.
    detector.arm([&](int index, int position) { calls.emplace_back(index, position); }, 3, 10);
    detector.move(14);
    detector.move(6);
    EXPECT_TRUE(calls.empty());
    detector.move(15);
    detector.move(12); // once started, every move reports
    detector.move(500);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{3, 15}, {3, 12}, {3, 99}}));
    detector.disarm();
    // 20 away from the old start, yet the list of calls stays at three because the detector was
    // disarmed.
    detector.move(30);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_FALSE(detector.armed());
}

TEST_F(ToolBarTest, DefaultLayoutStates) {
    WidgetToolBar& b = makeBar();
    ASSERT_EQ(b.layout.size(), 19u);
    ASSERT_EQ(b.widgets.size(), 19u);
    EXPECT_EQ(b.totalWidth(), 484);
    // Active tools show as pressed. The buttons are not checkable, so isChecked() would say
    // nothing about them.
    EXPECT_TRUE(buttonOf(TOOL_STOP)->isDown());
    EXPECT_TRUE(buttonOf(TOOL_SELECT_TIME)->isDown());
    EXPECT_FALSE(buttonOf(TOOL_PLAY)->isDown());
    EXPECT_FALSE(buttonOf(TOOL_HAND)->isDown());
    // A missing state of 0 turns off Insert mode, which starts on.
    EXPECT_FALSE(buttonOf(TOOL_INSERT)->isDown());
    EXPECT_EQ(b.value(TOOL_INSERT), 0u);
    EXPECT_EQ(dial()->text(), "256");
    EXPECT_EQ(b.value(TOOL_TIMESTEP), 256u);
    // TOOL_COUNT is not a tool, and asking for its value gives 0.
    EXPECT_EQ(b.value(TOOL_COUNT), 0u);
    // Widgets side by side, no keyboard focus, buttons not checkable.
    int x = 0;
    for (size_t i = 0; i < b.layout.size(); ++i) {
        EXPECT_EQ(b.widgets[i]->geometry(), QRect(x, 0, b.layout[i]->width, 24)) << i;
        EXPECT_EQ(b.widgets[i]->focusPolicy(), Qt::NoFocus);
        x += b.layout[i]->width;
    }
    EXPECT_FALSE(buttonOf(TOOL_STOP)->isCheckable());
}

TEST_F(ToolBarTest, UnknownNamesAreSkippedAndDroppedOnStore) {
    // Names are matched with their case: "PLAY" is unknown although "play" is a tool. The two
    // unknown names take no place in the layout.
    settings->toolbar.layout = {"play", "no-such-tool", "PLAY", "timestep"};
    // A stored state takes the place of the table's initial value of 256.
    settings->toolbar.states["timestep"] = 64;
    WidgetToolBar& b = makeBar();
    ASSERT_EQ(b.layout.size(), 2u);
    EXPECT_EQ(dial()->text(), "64");
    b.storeLayout();
    EXPECT_EQ(settings->toolbar.layout, (std::vector<std::string>{"play", "timestep"}));
}

TEST_F(ToolBarTest, StickyExclusiveGroup) {
    WidgetToolBar& b = makeBar();
    QSignalSpy spy(&b, &WidgetToolBar::signalAction);
    // Stop is on at first, so this click changes two tools, yet only the clicked one is signalled.
    click(TOOL_PLAY);
    EXPECT_TRUE(buttonOf(TOOL_PLAY)->isDown());
    EXPECT_FALSE(buttonOf(TOOL_STOP)->isDown());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<ToolType>(), TOOL_PLAY);
    EXPECT_EQ(spy[0][1].toUInt(), 1u);
    click(TOOL_PLAY); // sticky: stays on, no signal
    EXPECT_TRUE(buttonOf(TOOL_PLAY)->isDown());
    EXPECT_EQ(spy.count(), 1);
    // Playing is never stored: the next start must not find Play down.
    EXPECT_EQ(settings->toolbar.state("play"), 0u);
    EXPECT_EQ(settings->toolbar.state("stop"), 1u);
    // Other states of the same click are stored as they are.
    EXPECT_EQ(settings->toolbar.state("select_time"), 1u);
}

TEST_F(ToolBarTest, PlayAndStopAreNeverRestoredAsPlaying) {
    // As a settings file written while playing would hold them.
    settings->toolbar.states["play"] = 1;
    settings->toolbar.states["stop"] = 0;
    settings->toolbar.states["hand"] = 1;
    WidgetToolBar& b = makeBar();
    EXPECT_EQ(b.value(TOOL_PLAY), 0u);
    EXPECT_EQ(b.value(TOOL_STOP), 1u);
    EXPECT_FALSE(buttonOf(TOOL_PLAY)->isDown());
    EXPECT_TRUE(buttonOf(TOOL_STOP)->isDown());
    // Other tools keep their stored states.
    EXPECT_EQ(b.value(TOOL_HAND), 1u);

    // The first click on Play plays.
    QSignalSpy spy(&b, &WidgetToolBar::signalAction);
    // Had Play been restored as on, this click on a sticky tool would have changed nothing and
    // sent no signal.
    click(TOOL_PLAY);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<ToolType>(), TOOL_PLAY);
    EXPECT_EQ(spy[0][1].toUInt(), 1u);

    // Destroyed while playing: stored as stopped.
    bar.reset();
    EXPECT_EQ(settings->toolbar.state("play"), 0u);
    EXPECT_EQ(settings->toolbar.state("stop"), 1u);
    EXPECT_EQ(settings->toolbar.state("hand"), 1u);
}

TEST_F(ToolBarTest, ValueRules) {
    settings->toolbar.layout = {"bandbass", "bandbass_zero", "insert", "new", "hand"};
    WidgetToolBar& b = makeBar();
    struct Step {
        ToolType type;
        uint32_t value;
        // The expected return value of setValue(): false for a value that is already set and for
        // turning off a sticky tool.
        bool accepted;
        std::vector<uint32_t> after; // bandbass, bandbass_zero, insert, new, hand
    };
    // The steps build on one another, so each row also shows what earlier steps left behind:
    // Insert stays on from its own step to the end.
    const std::vector<Step> steps = {
        {TOOL_BANDPASS, 1, true, {1, 0, 0, 0, 0}},
        {TOOL_BANDPASS, 1, false, {1, 0, 0, 0, 0}},     // same value
        {TOOL_BANDPASS_ZERO, 1, true, {0, 1, 0, 0, 0}}, // group 3
        {TOOL_BANDPASS_ZERO, 0, true, {0, 0, 0, 0, 0}}, // not sticky
        {TOOL_INSERT, 1, true, {0, 0, 1, 0, 0}},
        {TOOL_NEW, 1, true, {0, 0, 1, 0, 0}}, // plain button: accepted, unchanged
        {TOOL_HAND, 1, true, {0, 0, 1, 0, 1}},
        {TOOL_HAND, 0, false, {0, 0, 1, 0, 1}}, // sticky
    };
    // This order has to match the columns of after, as the loop below compares them by position.
    const ToolType order[] = {TOOL_BANDPASS, TOOL_BANDPASS_ZERO, TOOL_INSERT, TOOL_NEW, TOOL_HAND};
    for (size_t s = 0; s < steps.size(); ++s) {
        EXPECT_EQ(b.setValue(steps[s].type, steps[s].value), steps[s].accepted) << s;
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(b.value(order[k]), steps[s].after[k]) << "step " << s << " tool " << k;
        }
    }
    // Hand's group also holds Select time, which was on.
    EXPECT_EQ(b.value(TOOL_SELECT_TIME), 0u);
    EXPECT_FALSE(b.setValue(TOOL_COUNT, 1));
}

TEST_F(ToolBarTest, ClicksOnTogglesAndButtons) {
    settings->toolbar.layout = {"bandbass", "bandbass_zero", "new"};
    WidgetToolBar& b = makeBar();
    QSignalSpy spy(&b, &WidgetToolBar::signalAction);
    click(TOOL_BANDPASS);
    click(TOOL_BANDPASS); // an active filter turns off and reports 0
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][1].toUInt(), 0u);
    // Turns the filter on again, so that the next click shows the other filter of the group
    // switching it off.
    click(TOOL_BANDPASS);
    click(TOOL_BANDPASS_ZERO);
    EXPECT_FALSE(buttonOf(TOOL_BANDPASS)->isDown());
    EXPECT_TRUE(buttonOf(TOOL_BANDPASS_ZERO)->isDown());
    // Cleared so that the count below covers only the two clicks on New.
    spy.clear();
    click(TOOL_NEW);
    click(TOOL_NEW); // a plain button reports every click
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].value<ToolType>(), TOOL_NEW);
    EXPECT_FALSE(buttonOf(TOOL_NEW)->isDown());
}

TEST_F(ToolBarTest, TimeStepIsStoredOnlyOnClickOrDestruction) {
    WidgetToolBar& b = makeBar();
    QSignalSpy spy(&b, &WidgetToolBar::signalAction);
    // The step on the dial reaches the bar as a new value and one signal, but nothing is stored
    // yet.
    dial()->stepBy(1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<ToolType>(), TOOL_TIMESTEP);
    EXPECT_EQ(spy[0][1].toUInt(), 512u);
    EXPECT_EQ(b.value(TOOL_TIMESTEP), 512u);
    EXPECT_EQ(b.doubleValue(), 1024u);
    EXPECT_EQ(dial()->text(), "1024");
    // The bar has gone from 256 through 512 to 1024 by now, while the settings still hold the
    // first value.
    EXPECT_EQ(settings->toolbar.state("timestep"), 256u);
    // A click on an unrelated button stores the time step along with the other states.
    click(TOOL_COPY);
    EXPECT_EQ(settings->toolbar.state("timestep"), 1024u);
    // 1024 is halved to 512, and destroying the bar stores it without another click.
    b.halveValue();
    bar.reset();
    EXPECT_EQ(settings->toolbar.state("timestep"), 512u);
    EXPECT_EQ(settings->toolbar.layout, Settings::SettingsToolBar::defaultLayout());
}

TEST_F(ToolBarTest, DoubleAndHalveStayInRange) {
    // 1 is the lower end: halving it gives 1 again, not 0, from which doubling could never return.
    settings->toolbar.states["timestep"] = 1;
    WidgetToolBar& b = makeBar();
    EXPECT_EQ(b.halveValue(), 1u);
    // 2^31 is the upper end. Doubling it would not fit in 32 bits, so both the value and the
    // dial's text stay.
    b.setValueAndUpdate(TOOL_TIMESTEP, 2147483648u);
    EXPECT_EQ(b.doubleValue(), 2147483648u);
    EXPECT_EQ(dial()->text(), "2147483648");
}

TEST_F(ToolBarTest, EnablingAndCustomising) {
    WidgetToolBar& b = makeBar();
    b.setToolEnabled(TOOL_SAVE, false);
    EXPECT_FALSE(buttonOf(TOOL_SAVE)->isEnabled());
    EXPECT_TRUE(buttonOf(TOOL_NEW)->isEnabled());
    // Save is already on the bar. The second one goes to index 0, so widgets[0] is the one that
    // has to come up disabled.
    b.insertTool(TOOL_SAVE, 0); // a rebuilt bar keeps the enabled states
    EXPECT_FALSE(b.widgets[0]->isEnabled());
    b.setToolEnabled(TOOL_SAVE, true);
    EXPECT_TRUE(b.widgets[0]->isEnabled());

    // isVisible() is true only while the parent is visible too, so the last check needs the bar
    // itself to be shown.
    b.show();
    b.setCustomising(true);
    for (QWidget* w : b.widgets) {
        EXPECT_FALSE(w->isVisible());
    }
    // Index -1 appends, so the new tool is the last widget. Added while customising, it has to be
    // hidden like the rest.
    b.insertTool(TOOL_INFO, -1);
    EXPECT_FALSE(b.widgets.back()->isVisible());
    b.setCustomising(false);
    for (QWidget* w : b.widgets) {
        EXPECT_TRUE(w->isVisible());
    }
}

TEST_F(ToolBarTest, DropsInsertBeforeTheToolUnderThePointer) {
    // Widths of 24, 16 and 24 put New at x 0 to 23, the separator at 24 to 39 and Open at 40 to
    // 63.
    settings->toolbar.layout = {"new", "separator", "open"};
    WidgetToolBar& b = makeBar();
    b.setCustomising(true);
    sendDrop(b, payloadOf(TOOL_PLAY), 30); // over the separator at 24..39
    ASSERT_EQ(b.layout.size(), 4u);
    EXPECT_EQ(b.layout[1]->type, TOOL_PLAY);
    // The move before the drop set a mark position, and the drop has to clear it again; -1 stands
    // for no mark.
    EXPECT_EQ(b.dropX, -1);
    sendDrop(b, payloadOf(TOOL_PLAY), 300); // past the end: appended
    ASSERT_EQ(b.layout.size(), 5u);
    EXPECT_EQ(b.layout[4]->type, TOOL_PLAY);
    // The same tool twice: both buttons show the same value.
    b.setCustomising(false);
    // Play now stands at indexes 1 and 4. One call has to press both buttons, because the value
    // belongs to the type and not to the placed button.
    b.slot_TOOL_PLAY();
    EXPECT_TRUE(static_cast<QPushButton*>(b.widgets[1])->isDown());
    EXPECT_TRUE(static_cast<QPushButton*>(b.widgets[4])->isDown());
}

TEST_F(ToolBarTest, BadPayloadsAreRefused) {
    settings->toolbar.layout = {"new"};
    WidgetToolBar& b = makeBar();
    // A payload has to be exactly four bytes, so three and five are both refused. The lengths are
    // given because the literals contain zero bytes.
    sendDrop(b, QByteArray("\x08\x00\x00", 3), 5);
    sendDrop(b, QByteArray("\x08\x00\x00\x00\x00", 5), 5);
    EXPECT_EQ(b.layout.size(), 1u);
    // The bank's types run from 0 to 20, so 21 is the first number past them. 0xffffffff is the
    // other extreme, which would turn into -1 if taken as a signed int.
    sendDrop(b, payloadOf(21), 5); // accepted, inserts nothing
    sendDrop(b, payloadOf(0xffffffffu), 5);
    EXPECT_EQ(b.layout.size(), 1u);
    EXPECT_FALSE(b.insertTool(TOOL_COUNT, 0));

    QMimeData other;
    // The text equals a tool's name, but the format of the data decides, so the entry is refused.
    other.setText("new");
    QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QMimeData tool;
    tool.setData("application/x-marker-tool", payloadOf(TOOL_NEW));
    QDragEnterEvent enterTool(QPoint(3, 3), Qt::CopyAction, &tool, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &enterTool);
    EXPECT_TRUE(enterTool.isAccepted());
}

TEST_F(ToolBarTest, DropIndicatorFollowsThePointer) {
    settings->toolbar.layout = {"new", "separator", "open"};
    WidgetToolBar& b = makeBar();
    QMimeData data;
    data.setData("application/x-marker-tool", payloadOf(TOOL_NEW));
    // Qt delivers moves only to a widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(0, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &enter);
    // Each row holds the pointer's x, the expected index and the expected mark. The mark sits at
    // the left edge of the tool under the pointer: 23 is still New, 24 already the separator.
    // Index -1 means the end, with the mark at 64, and applies to a pointer left of the bar as
    // well.
    for (auto [x, index, dropX] : {std::tuple{0, 0, 0},
                                   {23, 0, 0},
                                   {24, 1, 24},
                                   {40, 2, 40},
                                   {63, 2, 40},
                                   {64, -1, 64},
                                   {-5, -1, 64}}) {
        QDragMoveEvent move(QPoint(x, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&b, &move);
        EXPECT_EQ(b.dropIndex, index) << x;
        EXPECT_EQ(b.dropX, dropX) << x;
    }
    // Leaving without a drop has to remove the mark too.
    QDragLeaveEvent leave;
    QApplication::sendEvent(&b, &leave);
    EXPECT_EQ(b.dropX, -1);
}
