#pragma once

#include <cstdint>
#include <string>

// One annotation of a marks track: frames pos ... pos + len - 1 and a UTF-8 text.
struct Mark {
    uint32_t pos = 0;
    uint32_t len = 0;
    std::string text;
    bool selected = false; // view state, never saved
};
