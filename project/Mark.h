#pragma once

#include <cstdint>
#include <string>

// One annotation of a marks track: frames pos ... pos + len - 1 and a UTF-8 text.
struct Mark {
    uint32_t pos = 0;
    uint32_t len = 0;
    std::string text;
    bool selected = false; // view state, never saved
    // The frequency band of a mark made from a time-and-frequency selection, in Hz
    // (lowHz <= highHz); a mark without one covers every frequency.
    bool hasBand = false;
    double lowHz = 0.0;
    double highHz = 0.0;
};
