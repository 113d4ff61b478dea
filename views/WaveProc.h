#pragma once

#include <cstdint>

// One waveform request in flight: the 1024-row block it asks for.
struct WaveProc {
    bool active = false;
    uint64_t block = 0;
};
