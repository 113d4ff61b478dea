#include "app/Controller.h"
#include "gui/WindowMain.h"

#include <QApplication>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Every argument is a sound file, opened as an audio track of one new project.
int main(int argc, char** argv) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    auto application = std::make_unique<QApplication>(argc, argv);
    auto controller = std::make_shared<Controller>();
    auto window = std::make_shared<WindowMain>(controller.get());
    window->show();

    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        paths.emplace_back(argv[i]);
    }
    window->openStartupPaths(paths);

    const int code = application->exec();
    // The window writes its geometry into the settings; the controller then
    // writes the file.
    window.reset();
    controller.reset();
    application.reset();
    return code;
}
