#include "tests/playback/AlsaChild.h"

#include <gtest/gtest.h>

#include <cstring>

// "--alsa-child" makes this executable the child process of the ALSA check ("--alsa-child
// float" for its float track).
int main(int argc, char** argv) {
#ifndef _WIN32
    if (argc >= 2 && std::strcmp(argv[1], "--alsa-child") == 0) {
        return playbacktest::runAlsaChild(argc >= 3 && std::strcmp(argv[2], "float") == 0);
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
