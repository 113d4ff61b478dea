#include "app/CommandLine.h"
#include "app/Controller.h"
#include "gui/WindowMain.h"

#include <QApplication>
#include <QIcon>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// Every path on the command line is a sound file, opened as an audio track of one new project.
// The options are answered before the application object exists, so they need no display.
int main(int argc, char** argv) {
    const CommandLine line = CommandLine::parse(argc, argv);
    switch (line.action()) {
    case CommandLine::Action::Help:
        std::cout << CommandLine::usage();
        return 0;
    case CommandLine::Action::Version:
        std::cout << CommandLine::versionText() << "\n";
        return 0;
    case CommandLine::Action::Error:
        std::cerr << "tembrix: " << line.error() << "\n\n" << CommandLine::usage();
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    // Qt sees only its own options, so a path after "--" is never taken for one. The strings
    // must outlive the application object, which keeps argc and argv.
    std::vector<std::string> qtStrings = line.qtArguments();
    std::vector<char*> qtArgv;
    for (std::string& s : qtStrings) {
        qtArgv.push_back(s.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtStrings.size());

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    auto application = std::make_unique<QApplication>(qtArgc, qtArgv.data());
    QApplication::setDesktopFileName("tembrix");
    QIcon icon;
    for (const char* size : {"48x48", "128x128", "256x256"}) {
        icon.addFile(QString(":/images/icons/tembrix-%1.png").arg(size));
    }
    QApplication::setWindowIcon(icon);

    auto controller = std::make_shared<Controller>();
    auto window = std::make_shared<WindowMain>(controller.get());
    window->show();
    window->openStartupPaths(line.paths());

    const int code = application->exec();
    // The window writes its geometry into the settings; the controller then
    // writes the file.
    window.reset();
    controller.reset();
    application.reset();
    return code;
}
