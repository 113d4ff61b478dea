#pragma once

#include "views/BlockMap.h"

#include <cstdint>
#include <vector>

// Minimum and maximum per row of the waveform's 1024-row blocks: a fixed pool of entries reused
// by evicting the block farthest from the one wanted. Written on worker threads and read on the
// GUI thread, always under the view's mutex.
class WaveCache {
public:
    static constexpr uint32_t rowsPerBlock = 1024;
    static constexpr uint32_t defaultPoolSize = 64;

    struct Entry {
        // (minimum, maximum) of each row, one after the other.
        std::vector<int16_t> pairs;
        int16_t rangeMin = -32768;
        int16_t rangeMax = 32767;
        uint64_t columns = 0;
    };

    explicit WaveCache(uint32_t entries = defaultPoolSize);

    // Every entry free and every block empty, with room for the given blocks.
    void reset(size_t blocks);
    // The entry of a block that holds one; null otherwise.
    Entry* entryOf(uint64_t block);
    bool isShown(uint64_t block) const { return blocks.isReady(block); }

    BlockMap blocks;
    std::vector<Entry> pool;
};
