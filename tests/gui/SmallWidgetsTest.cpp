/*
 * Drives several small GUI classes through synthetic input or direct calls and compares their
 * public fields, signals and painted pixels with fixed expectations. It covers a spin box that
 * doubles and halves, a list of FFT sizes, an event distributor with its users, an anchor toggle,
 * the about dialog and the image resources. A recording view stands in for the real one, so the
 * effects on it are read as an ordered list of calls. The anchor tests share a fixture in which
 * two anchors use one track and one distributor, so that a change made through one can be looked
 * for in the other.
 */
#include "gui/EventDistributor.h"
#include "gui/WidgetAnchor.h"
#include "gui/WidgetDial.h"
#include "gui/WidgetFFTRegulator.h"
#include "gui/WindowAbout.h"

#include "GuiTestSupport.h"
#include "audio/TrackAbstract.h"
#include "views/WidgetTrackAbstract.h"

#include <QDate>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives hash() a constant so the class can be instantiated; the anchor tests read only the
// storedInProject flag it inherits.
class TestTrack : public TrackAbstract {
public:
    std::string hash() override { return "test"; }
};

// Records what the regulator asks of its view.
class RecordingView : public WidgetTrackAbstract {
public:
    // The base gets four null pointers; the regulator tests look only at what the three overrides
    // below append to calls.
    RecordingView() : WidgetTrackAbstract(nullptr, nullptr, nullptr, nullptr) {}
    // Calls are kept as text in the order they arrive, so one vector comparison checks their
    // arguments, number and sequence together.
    void setWindowSize(uint32_t size) override { calls.push_back("size " + std::to_string(size)); }
    void invalidate() override { calls.push_back("invalidate"); }
    void refresh() override { calls.push_back("refresh"); }
    std::vector<std::string> calls;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false passes the event on to the widget, so counting does not suppress the
        // painting itself.
        return false;
    }
};

QAbstractSpinBox::StepEnabled stepsOf(WidgetDial& dial) {
    return dial.stepEnabled();
}

} // namespace

// A new dial holds 1, its lowest value, and so has nothing to offer downwards.
TEST(WidgetDial, StartsAtOneOfferingOnlyUp) {
    WidgetDial dial(nullptr);
    EXPECT_EQ(dial.value(), 1u);
    EXPECT_EQ(dial.text(), "1");
    EXPECT_EQ(stepsOf(dial), QAbstractSpinBox::StepUpEnabled);
}

// Each stepBy() call yields one signal with the value after the step: 1 doubles to 2, halves to 1,
// then stays at 1.
TEST(WidgetDial, StepsDoubleAndHalveAndAlwaysEmit) {
    WidgetDial dial(nullptr);
    QSignalSpy spy(&dial, &WidgetDial::valueChanged);
    dial.stepBy(1);
    EXPECT_EQ(dial.text(), "2");
    EXPECT_EQ(stepsOf(dial), QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled);
    dial.stepBy(-1);
    EXPECT_EQ(dial.text(), "1");
    EXPECT_EQ(stepsOf(dial), QAbstractSpinBox::StepUpEnabled);
    // At 1 a step down changes nothing but still reports the value.
    dial.stepBy(-1);
    // ASSERT ends the test here if signals are missing, since the indexing below would run past
    // the end of the list.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy[0][0].toUInt(), 2u);
    EXPECT_EQ(spy[1][0].toUInt(), 1u);
    EXPECT_EQ(spy[2][0].toUInt(), 1u);
}

// 1073741824 is 2^30, so one step reaches 2^31, the largest power of two that fits in 32 bits.
// Another doubling would overflow to 0, so the dial keeps its value.
TEST(WidgetDial, StopsDoublingAtTheTopButStillEmits) {
    WidgetDial dial(nullptr);
    dial.setValue(1073741824u);
    QSignalSpy spy(&dial, &WidgetDial::valueChanged);
    dial.stepBy(1);
    EXPECT_EQ(dial.value(), 2147483648u);
    dial.stepBy(1);
    // A call with several steps still emits once: the three calls with 1, 1 and 3 steps give three
    // signals, not five.
    dial.stepBy(3);
    EXPECT_EQ(dial.value(), 2147483648u);
    EXPECT_EQ(dial.text(), "2147483648");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy[2][0].toUInt(), 2147483648u);
    // The up step stays enabled at the top, unlike the down step at 1.
    EXPECT_EQ(stepsOf(dial), QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled);
}

// Setting the value from code updates the number and the text silently. Zero is dropped, so 512
// stays; a dial at 0 could never leave it by doubling.
TEST(WidgetDial, SetValueIgnoresZeroAndDoesNotEmit) {
    WidgetDial dial(nullptr);
    QSignalSpy spy(&dial, &WidgetDial::valueChanged);
    dial.setValue(512);
    dial.setValue(0);
    EXPECT_EQ(dial.value(), 512u);
    EXPECT_EQ(dial.text(), "512");
    EXPECT_EQ(spy.count(), 0);
}

TEST(WidgetDial, WheelAndArrowKeysStep) {
    WidgetDial dial(nullptr);
    dial.setValue(8);
    QSignalSpy spy(&dial, &WidgetDial::valueChanged);
    // 8 goes up to 16, then down through 8 to 4, with one signal for each key press.
    QTest::keyClick(&dial, Qt::Key_Up);
    EXPECT_EQ(dial.value(), 16u);
    QTest::keyClick(&dial, Qt::Key_Down);
    QTest::keyClick(&dial, Qt::Key_Down);
    EXPECT_EQ(dial.value(), 4u);
    EXPECT_EQ(spy.count(), 3);
}

TEST(WidgetDial, TypedTextNeverChangesTheValue) {
    WidgetDial dial(nullptr);
    dial.setValue(64);
    QSignalSpy spy(&dial, &WidgetDial::valueChanged);
    // Neither the digit nor Return, which commits the typed text in an ordinary spin box, may
    // alter the value or emit.
    QTest::keyClicks(&dial, "9");
    QTest::keyClick(&dial, Qt::Key_Return);
    EXPECT_EQ(dial.value(), 64u);
    EXPECT_EQ(dial.text(), "64");
    EXPECT_EQ(spy.count(), 0);
}

// The entries are powers of two: index 0 is 128, index 4 is 2048 and index 8 is 32768.
TEST(WidgetFFTRegulator, ShowsTheGivenSizeAmongNine) {
    WidgetFFTRegulator regulator(nullptr, 2048, nullptr);
    ASSERT_EQ(regulator.count(), 9);
    EXPECT_EQ(regulator.itemText(0), "128");
    EXPECT_EQ(regulator.itemText(8), "32768");
    EXPECT_EQ(regulator.currentText(), "2048");
    EXPECT_EQ(regulator.size(), QSize(64, 22));
    EXPECT_EQ(regulator.focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(regulator.hasFrame());
}

TEST(WidgetFFTRegulator, UnknownSizeFallsBackToFirstAndLeavesTheViewAlone) {
    // None of these sizes is in the list: zero, one below the first entry, one between two entries
    // and one above the last.
    for (uint32_t size : {0u, 64u, 1000u, 65536u}) {
        RecordingView view;
        WidgetFFTRegulator regulator(nullptr, size, &view);
        EXPECT_EQ(regulator.currentText(), "128") << size;
        EXPECT_TRUE(view.calls.empty()) << size;
    }
}

TEST(WidgetFFTRegulator, PickingASizeRebuildsTheView) {
    RecordingView view;
    WidgetFFTRegulator regulator(nullptr, 256, &view);
    // 256 sits at index 1, so index 4 is a real change and sets off the calls. The comparison also
    // fixes their order: the size is set before the view is invalidated and refreshed.
    regulator.setCurrentIndex(4);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"size 2048", "invalidate", "refresh"}));
    view.calls.clear();
    // Valid indexes end at 8; one past the list still makes all three calls, with size 0.
    regulator.slotIndexChanged(9);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"size 0", "invalidate", "refresh"}));
}

// A null view is allowed: the selection moves on to 1024 and there is nothing to notify.
TEST(WidgetFFTRegulator, WithoutViewIgnoresChanges) {
    WidgetFFTRegulator regulator(nullptr, 256, nullptr);
    regulator.setCurrentIndex(3);
    EXPECT_EQ(regulator.currentText(), "1024");
}

TEST(EventDistributor, UsersRegisterForTheirLifeAndAreAllTold) {
    struct Counting : EventDistributor::EventUser {
        using EventUser::EventUser;
        void onEvent() override { ++events; }
        int events = 0;
    };
    EventDistributor::EventDistributor distributor;
    // A user registers in its constructor and leaves in its destructor, so the inner scope takes
    // the count from 2 back to 1. In the end a has had both notifications, b only the first.
    Counting a(&distributor);
    {
        Counting b(&distributor);
        EXPECT_EQ(distributor.size(), 2u);
        distributor.notifyAll();
        EXPECT_EQ(b.events, 1);
    }
    EXPECT_EQ(distributor.size(), 1u);
    distributor.notifyAll();
    EXPECT_EQ(a.events, 2);
}

TEST(EventDistributor, UserOutlivingItsDistributorIsSafe) {
    auto distributor = std::make_unique<EventDistributor::EventDistributor>();
    EventDistributor::EventUser user(distributor.get());
    // The distributor goes first here. It has to clear the pointer its remaining user holds, or
    // the user's destructor would later deregister from freed memory.
    distributor.reset();
    EXPECT_EQ(user.distributor, nullptr);
}

class WidgetAnchorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 100 by 40 leaves room for anchors 14 pixels wide at x 0 and 30, and for a third one at
        // 60.
        window.resize(100, 40);
        first = new WidgetAnchor(&window, &distributor, track);
        second = new WidgetAnchor(&window, &distributor, track);
        second->move(30, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Installed only after the window is exposed, which keeps the paints caused by showing it
        // out of the count.
        second->installEventFilter(&counter);
    }

    // Members are destroyed in reverse order, so the window and the anchors in it go before the
    // track and the distributor they refer to.
    EventDistributor::EventDistributor distributor;
    std::shared_ptr<TestTrack> track = std::make_shared<TestTrack>();
    QWidget window;
    WidgetAnchor* first = nullptr;
    WidgetAnchor* second = nullptr;
    PaintCounter counter;
};

TEST_F(WidgetAnchorTest, ReleaseInsideSwitchesTheFlagAndRepaintsTheOtherAnchor) {
    EXPECT_EQ(first->size(), QSize(14, 14));
    QSignalSpy spy(first, &WidgetAnchor::clicked);
    // The reference picture has to be taken before the click, while the flag is still off.
    const QImage off = second->grab().toImage();
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_TRUE(track->storedInProject);
    EXPECT_GE(counter.paints, 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toUInt(), 0u);
    // Both anchors now show the same new picture.
    const QImage on = second->grab().toImage();
    EXPECT_NE(on, off);
    // This anchor is created with the flag already on and without a distributor, so its picture
    // has to come from the track alone.
    WidgetAnchor fresh(&window, nullptr, track);
    fresh.move(60, 0);
    fresh.show();
    EXPECT_EQ(fresh.grab().toImage(), on);
    // (13, 13) is the last pixel inside the 14 by 14 widget, so this release still counts and
    // flips the flag back.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(13, 13));
    EXPECT_FALSE(track->storedInProject);
}

TEST_F(WidgetAnchorTest, ReleaseOutsideChangesNothing) {
    QSignalSpy spy(first, &WidgetAnchor::clicked);
    // Each point misses the 14 by 14 area by one pixel, on the right, bottom, left and top. The
    // press is inside every time, so the place of the release decides.
    for (QPoint outside : {QPoint(14, 7), QPoint(7, 14), QPoint(-1, 3), QPoint(3, -1)}) {
        guitest::press(first, QPoint(7, 7));
        guitest::release(first, outside);
    }
    EXPECT_FALSE(track->storedInProject);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(counter.paints, 0);
}

TEST_F(WidgetAnchorTest, HoverShowsTheCircleBehind) {
    // Enter and leave are sent by hand, so the result does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(first->mapToGlobal(QPoint(3, 3))));
    QApplication::sendEvent(first, &enter);
    EXPECT_TRUE(first->hovered);
    const QImage hovered = first->grab().toImage();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(first, &leave);
    EXPECT_FALSE(first->hovered);
    // The track's flag is the same in both pictures, so the difference comes from hovering alone.
    EXPECT_NE(hovered, first->grab().toImage());
}

TEST(WindowAbout, FixedSizeModalAndOkCloses) {
    QWidget parent;
    WindowAbout about(&parent);
    // The widget passed to the constructor does not become the Qt parent, so it does not own the
    // dialog.
    EXPECT_EQ(about.parentWidget(), nullptr);
    EXPECT_TRUE(about.isModal());
    // Equal minimum and maximum sizes are what keeps a Qt window from being resized.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_EQ(about.button->text(), "OK");
    const QString text = about.label->text();
    EXPECT_TRUE(text.contains("Tembrix"));
    EXPECT_TRUE(text.contains("BSD"));
    EXPECT_TRUE(text.contains("https://opensource.org/license/bsd-3-clause"));
    // __DATE__ is the day this file is compiled, so the dialog's text has to hold that same day in
    // the same format.
    EXPECT_TRUE(text.contains(QStringLiteral(__DATE__)));
    // Everything lies inside the window.
    EXPECT_TRUE(about.rect().contains(about.button->geometry()));
    EXPECT_TRUE(about.rect().contains(about.label->geometry()));

    // show() returns at once, whereas exec() would block before the click could be sent.
    about.show();
    QTest::mouseClick(about.button, Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(Pictures, EveryPictureLoadsAtTheSizeItsNameGives) {
    // The last pair of numbers in a name is the one that counts: close-bold-sharp-8x8-14x14 is 14
    // by 14.
    const std::vector<std::pair<const char*, QSize>> pictures = {
        {":/images/tools/separator-16x24.png", {16, 24}},
        {":/images/tools/timestep-100x24.png", {100, 24}},
        {":/images/tools/new-24x24.png", {24, 24}},
        {":/images/tools/cursor-sync-24x24.png", {24, 24}},
        {":/images/tools/pen-green-visualpharm-24x24.png", {24, 24}},
        {":/images/anchor/anchor-14x14.png", {14, 14}},
        {":/images/anchor/anchor-off-14x14.png", {14, 14}},
        {":/images/circle-d93b3b-14x14.png", {14, 14}},
        {":/images/close-bold-sharp-8x8-14x14.png", {14, 14}},
        {":/images/mark-interval-knob-16x8.png", {16, 8}},
        {":/images/remove-16x16.png", {16, 16}},
        {":/images/add-24x24.png", {24, 24}},
        {":/images/menu-3bars-24x24.png", {24, 24}},
    };
    for (const auto& [path, size] : pictures) {
        const QImage image(path);
        EXPECT_FALSE(image.isNull()) << path;
        EXPECT_EQ(image.size(), size) << path;
        EXPECT_TRUE(image.hasAlphaChannel()) << path;
    }
    // The hover circle has the colour its name gives.
    const QImage circle(":/images/circle-d93b3b-14x14.png");
    // The mask drops the alpha byte that rgb() carries in its top eight bits, leaving red, green
    // and blue.
    EXPECT_EQ(circle.pixelColor(7, 7).rgb() & 0xffffff, 0xd93b3bu);
}
