#include <QApplication>

#include <gtest/gtest.h>

// One QApplication for a whole widget suite. Without a platform chosen (a plain run, or ctest
// listing the tests) the offscreen one is used, so no display is needed.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
