#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Which block of a track holds which entry of a fixed pool: the free list, the map of blocks and
// the lowest and highest block holding an entry. When the pool is used up, the block farthest from
// the one wanted gives up its entry. Shared by the sonogram's and the waveform's caches; the owner
// guards it with its own mutex.
class BlockMap {
public:
    static constexpr uint64_t none = ~uint64_t(0);

    struct Slot {
        int32_t entry = -1;
        // From the request until the result has been copied in.
        bool pending = false;
    };

    explicit BlockMap(uint32_t entries);

    uint32_t poolSize() const { return static_cast<uint32_t>(freeList.size()); }
    // Every entry free, every block empty.
    void clear();
    // Room for the given number of blocks; blocks beyond it lose their entries.
    void resize(size_t blocks);
    // A pool entry for block, entered as pending; -1 when block is beyond the map.
    int32_t acquire(uint64_t block);
    // Gives block's entry back; false when it held none.
    bool release(uint64_t block);

    bool holds(uint64_t block) const { return block < map.size() && map[block].entry >= 0; }
    bool isReady(uint64_t block) const { return holds(block) && !map[block].pending; }
    int32_t entryOf(uint64_t block) const { return block < map.size() ? map[block].entry : -1; }
    uint32_t freeCount() const { return freeTop; }

    std::vector<Slot> map;
    // Stack of free entries; the first freeTop are free.
    std::vector<int32_t> freeList;
    uint32_t freeTop = 0;
    uint64_t lowest = none;
    uint64_t highest = 0;

private:
    void evictFarthestFrom(uint64_t block);
    // Moves lowest and highest inwards when block no longer holds an entry.
    void shrinkBounds(uint64_t block);
};
