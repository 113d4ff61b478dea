#include "views/BlockCache.h"

#include <QImage>

BlockCache::BlockCache(uint32_t entries) : blocks(entries), pool(entries) {}

void BlockCache::resetPool(int width, size_t blockCount) {
    pixmapWidth = width;
    for (QPixmap& pixmap : pool) {
        pixmap = QPixmap();
    }
    blocks.resize(blockCount);
    blocks.clear();
}

QPixmap* BlockCache::pixmapOf(uint64_t block) {
    const int32_t entry = blocks.entryOf(block);
    return entry < 0 ? nullptr : &pool[static_cast<size_t>(entry)];
}

void BlockCache::store(uint64_t block, const QImage& image) {
    QPixmap* pixmap = pixmapOf(block);
    if (!pixmap) {
        return;
    }
    pixmap->convertFromImage(image, Qt::ColorOnly);
    ++conversions;
}
