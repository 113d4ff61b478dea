#include "tests/app/AppTestSupport.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/WindowMain.h"
#include "gui/toolbar/WidgetToolBar.h"
#include "views/ReadoutLine.h"
#include "views/WidgetFrequencyRuler.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackTimeLine.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace apptest {
namespace {

template <class View> View* findView(WidgetTracksGroup* group) {
    for (WidgetTrackAbstract* view : group->views()) {
        if (auto* found = qobject_cast<View*>(view)) {
            return found;
        }
    }
    return nullptr;
}

double levelIn(const QString& text) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Level (-?[0-9.]+) dBFS")).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : std::nan("");
}

// The line under the projects follows the pointer over the views: over the sonogram of a
// -6 dBFS tone it reads the row's time, the tone's bin and its level; over the time ruler the
// time alone; a selection dragged out shows with its band; off the views it is empty.
TEST_F(AppTest, ReadoutLineFollowsThePointerOverTheViews) {
    const std::string path = home.file("tone.wav");
    const double amplitude = 32768.0 * std::pow(10.0, -6.0 / 20.0);
    ASSERT_TRUE(testsupport::writeSoundFile(
        path, testsupport::sineSamples(88200, 1, 44100, 1000.0, amplitude), 1, 44100));
    window->openStartupPaths({path});
    window->resize(1300, 700);
    QApplication::processEvents();
    WidgetTracksGroup* g = group();
    ASSERT_NE(g, nullptr);
    auto* sonogram = findView<WidgetTrackSonogram>(g);
    auto* timeLine = findView<WidgetTrackTimeLine>(g);
    ASSERT_NE(sonogram, nullptr);
    ASSERT_NE(timeLine, nullptr);
    ASSERT_EQ(sonogram->windowSize, 2048u);
    // The ruler sits over the sonogram's column, between its header and the picture.
    WidgetFrequencyRuler* ruler = g->rulerOf(sonogram);
    ASSERT_NE(ruler, nullptr);
    EXPECT_TRUE(ruler->isVisible());
    EXPECT_EQ(ruler->mapTo(g, QPoint(0, 0)).x(), sonogram->mapTo(g, QPoint(0, 0)).x());
    EXPECT_EQ(ruler->mapTo(g, QPoint(0, ruler->height())).y(),
              sonogram->mapTo(g, QPoint(0, 0)).y());
    EXPECT_TRUE(window->readoutLine()->isVisible());
    EXPECT_TRUE(window->readoutLine()->text().isEmpty());

    const uint32_t step = g->step;
    const int bin = static_cast<int>(std::lround(1000.0 * 2048 / 44100));
    QTest::mouseMove(sonogram, QPoint(bin, 20));
    const QString over = window->readoutLine()->text();
    EXPECT_TRUE(over.startsWith(QStringLiteral("Time ") + ReadoutLine::timeText(20 * step, 44100) +
                                QStringLiteral("   Frequency 990.5 Hz   Level ")))
        << over.toStdString();
    EXPECT_NEAR(levelIn(over), -6.0, 0.5) << over.toStdString();

    // On the log axis the tone sits elsewhere across the view; the pointer there reads the
    // same bin and level.
    Processor::PictureOptions log;
    log.scale = Processor::FrequencyScale::Log;
    sonogram->setPictureOptions(log);
    const int logX = static_cast<int>(sonogram->frequencyAxis().xOfBin(bin));
    ASSERT_GT(logX, bin + 100);
    QTest::mouseMove(sonogram, QPoint(logX, 20));
    const QString overLog = window->readoutLine()->text();
    EXPECT_TRUE(overLog.contains(QStringLiteral("   Frequency 990.5 Hz   Level ")))
        << overLog.toStdString();
    EXPECT_NEAR(levelIn(overLog), -6.0, 0.5) << overLog.toStdString();
    sonogram->setPictureOptions(Processor::PictureOptions{});

    QTest::mouseMove(timeLine, QPoint(10, 30));
    EXPECT_EQ(window->readoutLine()->text(),
              QStringLiteral("Time ") + ReadoutLine::timeText(30 * step, 44100));

    // A time-and-frequency selection, dragged out with the pointer.
    g->setMode(2);
    QTest::mouseMove(sonogram, QPoint(bin, 20));
    QTest::mousePress(sonogram, Qt::LeftButton, Qt::NoModifier, QPoint(bin, 20));
    QTest::mouseMove(sonogram, QPoint(bin + 20, 60));
    QTest::mouseRelease(sonogram, Qt::LeftButton, Qt::NoModifier, QPoint(bin + 20, 60));
    QTest::mouseMove(sonogram, QPoint(bin + 10, 40));
    const std::shared_ptr<TrackAudio> track = sonogram->trackAudio();
    ASSERT_NE(track->selectionLength, 0u);
    ASSERT_EQ(track->bandLength, 20u);
    const QString selected = window->readoutLine()->text();
    EXPECT_TRUE(selected.endsWith(
        QStringLiteral("   Selection ") + ReadoutLine::timeText(track->selectionStart, 44100) +
        QStringLiteral(", length ") + ReadoutLine::timeText(track->selectionLength, 44100) +
        QStringLiteral(", band 990.5 Hz to 1.421 kHz")))
        << selected.toStdString();

    // Off the views the line is empty.
    QTest::mouseMove(window->toolBar(), QPoint(5, 5));
    EXPECT_TRUE(window->readoutLine()->text().isEmpty())
        << window->readoutLine()->text().toStdString();
}

} // namespace
} // namespace apptest
