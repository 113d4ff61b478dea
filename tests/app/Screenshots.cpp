// Pictures of the main window for looking at by eye: a project with a time line, two sonograms
// (one stereo), a waveform and a marks track with marks, with a selection; the header menu; the
// main menu; the tools bank. Runs offscreen in a temporary home directory.
//   tembrix-screenshots <output directory> <stereo sound file>
#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "gui/ProjectManager.h"
#include "gui/TrackHeaderInfo.h"
#include "gui/WidgetHeaders.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/WindowMain.h"
#include "project/TrackMarks.h"
#include "project/TracksGroup.h"
#include "tests/support/TestSupport.h"
#include "views/WidgetTrackSonogram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
}

bool save(const QImage& image, const QString& path) {
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toUtf8().constData());
    return ok;
}

// The window with the pop-up drawn where it is on the screen.
QImage windowWithPopup(QWidget* window, QWidget* popup) {
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    painter.drawPixmap(popup->geometry().topLeft() - window->geometry().topLeft(), popup->grab());
    return image;
}

// Grabs the next pop-up menu together with the window, then closes it.
void grabNextPopup(QWidget* window, const QString& path) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, window, path] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        settle(100);
        save(windowWithPopup(window, menu), path);
        menu->close();
    });
    timer->start(20);
}

// A mono sweep from 300 Hz to 12 kHz with a pulsing overtone.
std::vector<int16_t> sweep(int rate, double seconds) {
    const auto frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> out(frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * M_PI * (300.0 * std::pow(40.0, t / seconds)) / rate;
        const double pulse = 0.5 + 0.5 * std::sin(2.0 * M_PI * 2.0 * t);
        out[i] =
            static_cast<int16_t>(9000.0 * std::sin(phase) + 4000.0 * pulse * std::sin(3 * phase));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output directory> <stereo sound file>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = QString::fromUtf8(argv[1]);
    testsupport::TempDir home;
    testsupport::ScopedEnv homeEnv("HOME", home.path().c_str());
    QApplication application(argc, argv);

    auto controller = std::make_unique<Controller>();
    // Narrower sonograms, so that every kind of view fits into one picture.
    controller->settings().misc.default_fftwin = 512;
    auto window = std::make_unique<WindowMain>(controller.get());
    window->resize(1100, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        std::fprintf(stderr, "the window is not shown\n");
        return 1;
    }

    const std::string mono = home.file("sweep.wav");
    testsupport::writeSoundFile(mono, sweep(44100, 8.0), 1, 44100);
    window->openStartupPaths({argv[2], mono});
    WidgetTracksGroup* group = window->projectManager().currentTracksGroup();
    if (!group || group->views().size() != 3) {
        std::fprintf(stderr, "the sounds did not open\n");
        return 1;
    }
    group->addAudioView(group->views()[1]->trackAudio(), WidgetTracksGroup::kindWaveForm);
    window->slotTrackMarksNew();
    std::shared_ptr<TrackMarks> marks = group->views().back()->trackMarks();
    marks->addMark(44100 / 2, 44100 / 4, "intro", false);
    marks->addMark(44100 * 2, 44100 / 2, "chord change", false);
    marks->addMark(44100 * 4, 44100 / 3, "beat", false);
    group->refresh();

    // A time selection in the stereo sonogram, dragged with the mouse.
    WidgetTrackAbstract* sonogram = group->views()[1];
    QTest::mousePress(sonogram, Qt::LeftButton, Qt::NoModifier, QPoint(60, 300));
    QTest::mouseMove(sonogram, QPoint(60, 360));
    QTest::mouseMove(sonogram, QPoint(60, 420));
    QTest::mouseRelease(sonogram, Qt::LeftButton, Qt::NoModifier, QPoint(60, 420));
    settle(2500);
    save(window->grab().toImage(), out + "/main-window.png");

    // The header menu of the stereo sonogram.
    WidgetHeaders* headers = group->headers();
    const QPoint onHeader(headers->header(1)->targetX + 20, 12);
    grabNextPopup(window.get(), out + "/header-menu.png");
    QTest::mousePress(headers, Qt::RightButton, Qt::NoModifier, onHeader);
    QTest::mouseRelease(headers, Qt::RightButton, Qt::NoModifier, onHeader);

    // The main menu.
    QCursor::setPos(window->mapToGlobal(QPoint(13, 12)));
    grabNextPopup(window.get(), out + "/main-menu.png");
    QTest::mouseClick(window->menuButton(), Qt::LeftButton);

    // The tools bank, with the tool bar in customising mode.
    window->slotProjectNewToolsBank();
    settle(500);
    save(window->grab().toImage(), out + "/tools-bank.png");

    window.reset();
    controller.reset();
    return 0;
}
