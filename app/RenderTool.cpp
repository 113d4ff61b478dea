// tembrix-render: draws the sonograms of sound files into PNG pictures without a display, with
// the model libraries and the view's pixel mapping. Qt only for pictures and fonts, on the
// offscreen platform.

#include "app/RenderBatch.h"
#include "app/RenderOptions.h"

#include <QGuiApplication>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Qt's notes about the session (no runtime directory on a cluster node, say) are no concern of a
// batch run; what it reports as critical still shows.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::cerr << message.toStdString() << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    try {
        options = RenderOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "tembrix-render: " << error.what()
                  << "\nTry \"tembrix-render --help\" for the options.\n";
        return 2;
    }
    if (options.action == RenderOptions::Action::Help) {
        std::cout << RenderOptions::usage();
        return 0;
    }
    if (options.action == RenderOptions::Action::Version) {
        std::cout << RenderOptions::versionText() << "\n";
        return 0;
    }
    std::vector<std::string> inputs;
    try {
        inputs = RenderBatch::inputsOf(options);
    } catch (const std::exception& error) {
        std::cerr << "tembrix-render: " << error.what() << "\n";
        return 2;
    }

    // Fonts and pictures need a GUI application, but never a display, whatever the session says.
    qInstallMessageHandler(quietMessages);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    RenderBatch batch(options);
    return batch.run(inputs);
}
