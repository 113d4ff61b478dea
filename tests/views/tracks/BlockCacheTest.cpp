/*
 * Checks how a cache of block pictures takes in images and hands out pixmaps. Each test sizes the
 * pool, acquires an entry for a block, stores an image under that block and reads the pixmap back.
 * The conversions counter shows how many stores really did work.
 */
#include "views/BlockCache.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QImage filled(QRgb colour) {
    QImage image(40, static_cast<int>(BlockCache::rowsPerBlock), QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QRgb pixelOf(const QPixmap& pixmap, int x, int y) {
    return pixmap.toImage().pixel(x, y);
}

TEST(BlockCache, StoreCopiesThePixelsAndLeavesTheImageItsOwnBuffer) {
    BlockCache cache(4);
    cache.resetPool(40, 8);
    ASSERT_GE(cache.blocks.acquire(3), 0);
    QImage image = filled(qRgb(10, 200, 30));
    const uchar* buffer = image.constBits();
    cache.store(3, image);
    // Writing the next block into the same image must not move it to a new buffer.
    image.scanLine(0);
    // A cache that kept a shared copy of the image would force scanLine to detach, and this
    // pointer would change.
    EXPECT_EQ(image.constBits(), buffer);
    image.fill(qRgb(250, 0, 0));
    ASSERT_NE(cache.pixmapOf(3), nullptr);
    EXPECT_EQ(cache.pixmapOf(3)->size(), image.size());
    EXPECT_EQ(pixelOf(*cache.pixmapOf(3), 39, 31), qRgb(10, 200, 30));
    EXPECT_EQ(cache.conversions, 1u);
}

TEST(BlockCache, AReusedEntryShowsOnlyTheNewImage) {
    BlockCache cache(1);
    cache.resetPool(40, 8);
    ASSERT_GE(cache.blocks.acquire(0), 0);
    cache.store(0, filled(qRgb(1, 2, 3)));
    const QPixmap* first = cache.pixmapOf(0);
    const qint64 key = first->cacheKey();
    cache.blocks.release(0);
    // With a single entry in the cache, block 5 must get the one block 0 gave up.
    ASSERT_GE(cache.blocks.acquire(5), 0);
    QImage second = filled(qRgb(9, 9, 9));
    second.setPixel(0, 0, qRgb(200, 100, 50));
    cache.store(5, second);
    const QPixmap* again = cache.pixmapOf(5);
    ASSERT_NE(again, nullptr);
    // The upper half of the key identifies the pixmap's data and the lower half counts its
    // changes, so this accepts redrawing in place but not a replacement.
    EXPECT_EQ(again->cacheKey() & ~qint64(0xffffffff), key & ~qint64(0xffffffff));
    EXPECT_EQ(pixelOf(*again, 0, 0), qRgb(200, 100, 50));
    EXPECT_EQ(pixelOf(*again, 20, 20), qRgb(9, 9, 9));
    // A block without an entry gets nothing.
    cache.store(6, second);
    EXPECT_EQ(cache.conversions, 2u);
}

} // namespace
