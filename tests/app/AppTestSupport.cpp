/*
 * Drives the real window from inside the test's own thread. A modal dialog or menu can hold its
 * caller in a nested event loop, so an answer is armed first as a polling timer, which still fires
 * inside that loop. answerFileDialog and answerMenu are such answers built on whenModal. The
 * fixture joins these to a controller and a window that borrows it, which fixes the order of
 * building and destroying.
 */
#include "tests/app/AppTestSupport.h"

#include "app/Controller.h"
#include "gui/ProjectManager.h"
#include "gui/WindowMain.h"
#include "views/ErrorBox.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace apptest {

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

// Running out of time records no failure by itself. The returned pointer turns null once the timer
// is deleted, which lets a caller see that the watch has ended.
QPointer<QTimer> whenModal(const std::function<bool(QWidget*)>& answer, int timeoutMs) {
    auto* timer = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, answer, timeoutMs] {
        // A pop-up comes first because a menu opened over a modal dialog is the one taking input.
        QWidget* widget = QApplication::activePopupWidget();
        if (!widget) {
            widget = QApplication::activeModalWidget();
        }
        // An answer that returns false, for instance for the wrong kind of widget, is asked again
        // at the next tick.
        const bool done = (widget && answer(widget)) || clock->elapsed() > timeoutMs;
        if (done) {
            timer->stop();
            // The timer is still emitting the signal that runs this lambda, so its deletion has to
            // wait for the event loop.
            timer->deleteLater();
            delete clock;
        }
    });
    timer->start(10);
    return timer;
}

void answerFileDialog(const QString& path) {
    whenModal([path](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog || !dialog->isVisible()) {
            return false;
        }
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // selectFile leaves the name field alone while it has the focus, and a directory
            // dialog with an empty name answers its current directory: take the focus away.
            const QString wanted = QFileInfo(path).absoluteFilePath();
            QElapsedTimer clock;
            clock.start();
            do {
                if (QWidget* focused = dialog->focusWidget()) {
                    focused->clearFocus();
                }
                dialog->selectFile(path);
                QApplication::processEvents();
                const QStringList chosen = dialog->selectedFiles();
                // Both sides are made absolute, so a relative path also matches. After three
                // seconds without a match the dialog is accepted as it stands.
                if (!chosen.isEmpty() && QFileInfo(chosen.first()).absoluteFilePath() == wanted) {
                    break;
                }
                QTest::qWait(10);
            } while (clock.elapsed() < 3000);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast.
            static_cast<QDialog*>(dialog)->accept();
        }
        return true;
    });
}

void answerMenu(const QString& text) {
    whenModal([text](QWidget* widget) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu || !menu->isVisible()) {
            return false;
        }
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return true;
            }
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
        // Closing the menu lets the code that opened it go on, so a missing item fails the test
        // without hanging it.
        QTest::keyClick(menu, Qt::Key_Escape);
        return true;
    });
}

void AppTest::SetUp() {
    // Installed before anything is built, so errors raised during construction are recorded too.
    ErrorBox::setHandler([this](QWidget*, const QString& message) { errors.push_back(message); });
    controller = std::make_unique<Controller>();
    window = std::make_unique<WindowMain>(controller.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void AppTest::TearDown() {
    // The window goes before the controller it points to. If a test has already destroyed it, this
    // does nothing.
    destroyWindow();
    controller.reset();
    ErrorBox::setHandler(nullptr);
}

void AppTest::destroyWindow() {
    window.reset();
}

std::string AppTest::makeSound(const std::string& name, size_t frames, int channels, int rate) {
    const std::string path = home.file(name);
    EXPECT_TRUE(testsupport::writeSoundFile(path, testsupport::rampSamples(frames, channels),
                                            channels, rate));
    return path;
}

WidgetTracksGroup* AppTest::group() const {
    return window->projectManager().currentTracksGroup();
}

void AppTest::chooseMenuItem(const QString& text) {
    // Armed before the click, which may not return until the menu has closed.
    answerMenu(text);
    QTest::mouseClick(window->menuButton(), Qt::LeftButton);
}

} // namespace apptest
