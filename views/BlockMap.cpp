/*
 * Hands out a fixed number of pool entries to blocks and takes them back. Free entries sit on a
 * stack, each block's slot names the entry it holds, and two bounds enclose the blocks holding
 * one. Acquiring pops the stack, first evicting from one end of the bounds if it is empty;
 * releasing pushes the entry back and tightens the bounds.
 */
#include "views/BlockMap.h"

#include <algorithm>
#include <cstdlib>

BlockMap::BlockMap(uint32_t entries) : freeList(entries) {
    clear();
}

void BlockMap::clear() {
    for (uint32_t i = 0; i < freeList.size(); ++i) {
        freeList[i] = static_cast<int32_t>(i);
    }
    freeTop = static_cast<uint32_t>(freeList.size());
    std::fill(map.begin(), map.end(), Slot());
    lowest = none;
    highest = 0;
}

void BlockMap::resize(size_t blocks) {
    // Blocks are released before their slots disappear; otherwise their entries would be lost to
    // the pool.
    while (map.size() > blocks) {
        release(map.size() - 1);
        map.pop_back();
    }
    map.resize(blocks);
}

int32_t BlockMap::acquire(uint64_t block) {
    if (block >= map.size()) {
        return -1;
    }
    // A block asked for again keeps its entry and only turns pending, so isReady is false until
    // the flag is cleared.
    if (map[block].entry >= 0) {
        map[block].pending = true;
        return map[block].entry;
    }
    if (freeTop == 0) {
        evictFarthestFrom(block);
    }
    if (freeTop == 0) {
        return -1;
    }
    const int32_t entry = freeList[--freeTop];
    lowest = lowest == none ? block : std::min(lowest, block);
    highest = std::max(highest, block);
    map[block].entry = entry;
    map[block].pending = true;
    return entry;
}

bool BlockMap::release(uint64_t block) {
    if (!holds(block)) {
        return false;
    }
    freeList[freeTop++] = map[block].entry;
    // The slot must be emptied before shrinkBounds, whose searches use holds() to skip this block.
    map[block] = Slot();
    shrinkBounds(block);
    return true;
}

void BlockMap::evictFarthestFrom(uint64_t block) {
    if (lowest == none) {
        return;
    }
    // The unsigned difference wraps when block is the smaller, and the cast restores its sign.
    // With bounds 2 and 9 and block 4 wanted, the distances are 5 and 2, so 9 is released; a tie
    // also releases the highest.
    const int32_t toHighest = std::abs(static_cast<int32_t>(block - highest));
    const int32_t toLowest = std::abs(static_cast<int32_t>(block - lowest));
    release(toHighest < toLowest ? lowest : highest);
}

void BlockMap::shrinkBounds(uint64_t block) {
    if (lowest == none) {
        return;
    }
    if (block == lowest) {
        uint64_t b = lowest + 1;
        while (b <= highest && !holds(b)) {
            ++b;
        }
        lowest = b <= highest ? b : none;
    }
    if (lowest == none) {
        highest = 0;
        return;
    }
    if (block == highest) {
        uint64_t b = highest;
        while (b > lowest && !holds(b)) {
            --b;
        }
        highest = b;
    }
}
