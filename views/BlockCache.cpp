#include "views/BlockCache.h"

#include <QImage>
#include <QPainter>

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
    // The pixels are copied into the entry's own storage. Taking the image over would share its
    // buffer with the pixmap, so the next block written into the image would have to be a fresh
    // allocation and a copy.
    if (pixmap->size() != image.size()) {
        *pixmap = QPixmap(image.size());
    }
    QPainter painter(pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
    ++conversions;
}
