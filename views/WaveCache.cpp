/*
 * Finds a block's minima and maxima through a map from block number to pool index.
 */
#include "views/WaveCache.h"

WaveCache::WaveCache(uint32_t entries) : blocks(entries), pool(entries) {
    for (Entry& entry : pool) {
        // Room for 2 * 1024 = 2048 values; the vector's size stays 0.
        entry.pairs.reserve(2 * rowsPerBlock);
    }
}

void WaveCache::reset(size_t blockCount) {
    blocks.resize(blockCount);
    blocks.clear();
}

WaveCache::Entry* WaveCache::entryOf(uint64_t block) {
    const int32_t entry = blocks.entryOf(block);
    return entry < 0 ? nullptr : &pool[static_cast<size_t>(entry)];
}
