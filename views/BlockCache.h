#pragma once

#include "views/BlockMap.h"

#include <QPixmap>

class QImage;

#include <cstdint>
#include <vector>

// Pixmaps of the sonogram's 32-row blocks: a fixed pool of entries, reused by evicting the block
// farthest from the one wanted. A pool pixmap gets its pixels when the first image is copied in.
// GUI thread; the view guards it with its draw mutex.
class BlockCache {
public:
    static constexpr uint32_t rowsPerBlock = 32;
    static constexpr uint32_t defaultPoolSize = 1024;

    explicit BlockCache(uint32_t entries = defaultPoolSize);

    // New geometry: every pixmap dropped, every entry free, room for the given blocks.
    void resetPool(int width, size_t blocks);
    // Every entry free and every block empty; the pixmaps stay for reuse.
    void releaseAll() { blocks.clear(); }

    bool isShown(uint64_t block) const { return blocks.isReady(block); }
    // The pixmap of a block holding an entry; null otherwise.
    QPixmap* pixmapOf(uint64_t block);
    // Turns a block's image into its pixmap, the one conversion a block gets; painting only
    // copies the pixmap. Nothing happens for a block without an entry.
    void store(uint64_t block, const QImage& image);

    BlockMap blocks;
    std::vector<QPixmap> pool;
    int pixmapWidth = 0;
    // Images converted into pixmaps since construction.
    uint64_t conversions = 0;
};
