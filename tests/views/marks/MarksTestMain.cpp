#include <QApplication>

#include <gtest/gtest.h>

// One QApplication for every widget test of the run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
