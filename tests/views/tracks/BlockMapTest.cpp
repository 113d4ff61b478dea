/*
 * Tests which block loses its entry when the pool is full, and that the bookkeeping survives
 * scrolling, shrinking and clearing. Blocks are acquired by number, and after each stage the map,
 * the free list and the bounds are checked against each other.
 */
#include "views/BlockMap.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Every entry is either free or held by exactly one block, and the bounds are the held extremes.
void expectConsistent(const BlockMap& blocks) {
    std::set<int32_t> used;
    // With no block held, the map must report none as its lowest and 0 as its highest.
    uint64_t lowest = BlockMap::none;
    uint64_t highest = 0;
    for (uint64_t b = 0; b < blocks.map.size(); ++b) {
        if (blocks.map[b].entry < 0) {
            continue;
        }
        EXPECT_TRUE(used.insert(blocks.map[b].entry).second) << "entry held twice, block " << b;
        lowest = std::min(lowest, b);
        highest = std::max(highest, b);
    }
    for (uint32_t i = 0; i < blocks.freeTop; ++i) {
        EXPECT_EQ(used.count(blocks.freeList[i]), 0u) << "free entry in use";
    }
    // Held and free entries must add up to the pool, or an entry has been lost.
    EXPECT_EQ(used.size() + blocks.freeTop, blocks.poolSize());
    EXPECT_EQ(blocks.lowest, lowest);
    EXPECT_EQ(blocks.highest, used.empty() ? 0 : highest);
}

struct EvictionCase {
    std::vector<uint64_t> held;
    uint64_t wanted;
    uint64_t evicted;
};

class BlockMapEviction : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(BlockMapEviction, TheBlockFarthestFromTheWantedOneGivesUpItsEntry) {
    const EvictionCase& c = GetParam();
    BlockMap blocks(static_cast<uint32_t>(c.held.size()));
    blocks.resize(100000);
    for (uint64_t b : c.held) {
        ASSERT_GE(blocks.acquire(b), 0);
        // The wanted block must still come out not ready, although it takes over the entry of a
        // block that is no longer pending.
        blocks.map[b].pending = false;
    }
    // Read this before the acquire, which takes the entry away.
    const int32_t entryOfEvicted = blocks.entryOf(c.evicted);
    EXPECT_EQ(blocks.acquire(c.wanted), entryOfEvicted);
    EXPECT_FALSE(blocks.holds(c.evicted));
    EXPECT_TRUE(blocks.holds(c.wanted));
    EXPECT_FALSE(blocks.isReady(c.wanted));
    for (uint64_t b : c.held) {
        EXPECT_EQ(blocks.holds(b), b != c.evicted) << b;
    }
    expectConsistent(blocks);
}

// Distance decides: from 40000, block 0 is 40000 away and 90001 is 50001 away, so 90001 goes. From
// 60000 the distances are 60000 and 30001, so 0 goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockMapEviction,
    ::testing::Values(EvictionCase{{10, 11, 12, 13}, 50, 10}, // far below: the top goes
                      EvictionCase{{10, 11, 12, 13}, 0, 13},  // far above: the bottom goes
                      EvictionCase{{0, 1, 90000, 90001}, 40000, 90001},
                      EvictionCase{{0, 1, 90000, 90001}, 60000, 0},
                      EvictionCase{{5, 9}, 7, 9})); // equally far: the bottom goes

TEST(BlockMap, ScrollingFarAndBackKeepsTheMapConsistent) {
    BlockMap blocks(64);
    blocks.resize(5000);
    // The distinct runs up to 4990 need 60 entries, so the run from 100 is the first to exceed the
    // 64. The run from 4999 is cut to one block.
    const std::vector<uint64_t> tops{0, 30, 4000, 4010, 2500, 0, 4990, 100, 4999, 1};
    for (uint64_t top : tops) {
        for (uint64_t b = top; b < std::min<uint64_t>(top + 10, 5000); ++b) {
            if (!blocks.holds(b)) {
                ASSERT_GE(blocks.acquire(b), 0);
            }
        }
        // A second pass, because acquiring a later block of the window must not evict an earlier
        // one.
        for (uint64_t b = top; b < std::min<uint64_t>(top + 10, 5000); ++b) {
            EXPECT_TRUE(blocks.holds(b)) << top << " " << b;
        }
        expectConsistent(blocks);
    }
    blocks.resize(10);
    expectConsistent(blocks);
    blocks.clear();
    expectConsistent(blocks);
    EXPECT_EQ(blocks.freeCount(), 64u);
}

} // namespace
