#pragma once

#include "tests/support/TestSupport.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Controller;
class QWidget;
class WidgetTrackAbstract;
class WidgetTracksGroup;
class WindowMain;

namespace apptest {

// Processes events until the condition holds or the time is up; returns the condition.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Answers the next modal dialog or pop-up menu when it appears: answer gets the widget and
// returns true once it has handled it. Set up before the action that opens the dialog. The
// result is the watching timer, gone once it has answered or timed out.
QPointer<QTimer> whenModal(const std::function<bool(QWidget*)>& answer, int timeoutMs = 5000);
// The next file dialog: choose path and accept, or cancel when path is empty.
void answerFileDialog(const QString& path);
// The next pop-up menu: activate the item with this text by the keyboard.
void answerMenu(const QString& text);

// A fresh home directory (the settings file lives there), a controller and a shown main window.
// Error boxes are recorded in errors instead of being shown.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A 16-bit ramp sound file in the home directory.
    std::string makeSound(const std::string& name, size_t frames, int channels = 1,
                          int rate = 44100);
    WidgetTracksGroup* group() const;
    // Clicks the menu button and chooses the item.
    void chooseMenuItem(const QString& text);
    void destroyWindow();

    testsupport::TempDir home;
    testsupport::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    std::unique_ptr<Controller> controller;
    std::unique_ptr<WindowMain> window;
    QStringList errors;
};

} // namespace apptest
