#include <QApplication>

#include <gtest/gtest.h>

// One QApplication for the whole run; the views need it for painting and queued signals. Without
// a platform chosen (test discovery, a plain run) the offscreen one is used: no display needed.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
