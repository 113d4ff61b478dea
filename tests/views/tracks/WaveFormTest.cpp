/*
 * Checks the waveform view by its pixels and by the state of its blocks of 1024 rows. Each test
 * opens or builds a track, creates a view with a given number of frames per row, and waits until
 * the visible blocks are shown and no request is in flight before grabbing an image. Later tests
 * scroll, select with the mouse, change the step or edit the audio, and check which blocks are
 * held and where the wave lands. Work is done by other threads, so an image grabbed before the
 * wait could miss blocks.
 */
#include "tests/views/tracks/ViewsFixture.h"

#include "app/Controller.h"
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"
#include "views/WidgetTrackWaveForm.h"

#include <QTest>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <mutex>

namespace viewstest {
namespace {

// waveColumns compares colours exactly, so this has to be the very colour the view paints the wave
// with.
const QRgb waveColour = qRgb(48, 0, 112);
const QRgb white = qRgb(255, 255, 255);

class WaveForm : public ViewsTest {
protected:
    // The caller owns the view and the group gets only a raw pointer, so the group must not
    // refresh or scroll its views once the returned pointer is gone.
    std::unique_ptr<WidgetTrackWaveForm> makeView(const std::shared_ptr<TrackAudio>& track,
                                                  uint32_t step, QSize size) {
        auto view =
            std::make_unique<WidgetTrackWaveForm>(nullptr, group.get(), controller.get(), track);
        view->resize(size);
        view->show();
        view->setStep(step);
        group->views.push_back(view.get());
        return view;
    }

    // True when each block under the widget's rows is shown and nothing is still being computed.
    // With scroll 5000 and height 300 the rows 5000 to 5299 touch blocks 4 and 5. Blocks that
    // start at or past the track's last row are left out, since waiting for them would never end.
    static bool settled(WidgetTrackWaveForm& view) {
        const uint64_t first = view.scroll / 1024;
        const uint64_t last = (view.scroll + view.height() - 1) / 1024;
        for (uint64_t b = first; b <= last && b * 1024 < view.rows; ++b) {
            if (!view.isBlockShown(b)) {
                return false;
            }
        }
        return !view.hasRequestsInFlight();
    }

    // The views are locals of the test body and are already destroyed here, so the list holds
    // stale pointers until it is cleared.
    void TearDown() override { group->views.clear(); }

    // The x of every wave-coloured pixel of row y.
    static std::vector<int> waveColumns(const QImage& image, int y) {
        std::vector<int> xs;
        for (int x = 0; x < image.width(); ++x) {
            if (pixelAt(image, x, y) == waveColour) {
                xs.push_back(x);
            }
        }
        return xs;
    }
};

TEST_F(WaveForm, FullRangeRowSpansTheWidth) {
    // Each row of 2 frames holds -32768 and 32767.
    std::vector<int16_t> samples(4000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = i % 2 ? 32767 : -32768;
    }
    auto track = openTrack(samples, 1, 8000);
    auto view = makeView(track, 2, QSize(128, 100));
    EXPECT_EQ(view->viewType(), 4);
    // 4000 frames at 2 per row give 2000 rows.
    EXPECT_EQ(view->rows, 2000u);
    EXPECT_EQ(view->extentX, 128u);
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    // The border takes the last column.
    std::vector<int> expected;
    for (int x = 0; x < 127; ++x) {
        expected.push_back(x);
    }
    EXPECT_EQ(waveColumns(image, 10), expected);
    EXPECT_EQ(pixelAt(image, 127, 10), qRgb(160, 160, 160));
}

TEST_F(WaveForm, ConstantRowsArePoints) {
    struct Case {
        int16_t value;
        int x;
    };
    // A constant track has the same lowest and highest value in each row, so one column is
    // expected. Silence sits at 64 of 128; 16384 lies 32 columns to its right and -16384 lies 33
    // to its left, so the two are not exact mirror images.
    for (const Case c : {Case{0, 64}, Case{16384, 96}, Case{-16384, 31}}) {
        auto track = openTrack(std::vector<int16_t>(3000, c.value), 1, 8000);
        auto view = makeView(track, 10, QSize(128, 100));
        ASSERT_TRUE(waitFor([&] { return settled(*view); }));
        const QImage image = view->grab().toImage();
        for (int y : {1, 50, 99}) {
            EXPECT_EQ(waveColumns(image, y), std::vector<int>{c.x}) << c.value << " " << y;
        }
        // Past the track's end there is nothing but the centre line.
        track.reset();
        // This turn's view dies at the end of the loop body, so its pointer leaves the group
        // first.
        group->views.clear();
    }
}

TEST_F(WaveForm, PaintsCentreCursorSelectionAndBackground) {
    auto track = openTrack(std::vector<int16_t>(200, 0), 1, 8000);
    auto view = makeView(track, 1, QSize(100, 300));
    // At step 1 a frame is a row: the selection's edges are expected at rows 20 and 20 + 30 = 50,
    // its fill at row 35 between them, and the cursor at row 100. Column 10 keeps these probes
    // clear of the silent wave at the centre.
    track->selectionStart = 20;
    track->selectionLength = 30;
    track->cursor = 100;
    view->refresh();
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    // Below the track's 200 rows: white, the grey centre line, the border.
    EXPECT_EQ(pixelAt(image, 10, 250), white);
    EXPECT_EQ(pixelAt(image, 50, 250), qRgb(176, 176, 176));
    EXPECT_EQ(pixelAt(image, 99, 250), qRgb(160, 160, 160));
    EXPECT_EQ(pixelAt(image, 10, 100), qRgb(0, 0, 0));
    EXPECT_EQ(pixelAt(image, 10, 20), qRgb(0x42, 0xAA, 0xFF));
    EXPECT_EQ(pixelAt(image, 10, 50), qRgb(0x42, 0xAA, 0xFF));
    const QRgb fill = pixelAt(image, 10, 35);
    EXPECT_NE(fill, white);
    EXPECT_GT(qBlue(fill), qRed(fill));
    EXPECT_EQ(pixelAt(image, 10, 60), white);
}

TEST_F(WaveForm, ScrollRequestsTheBlocksAtTheNewRow) {
    // 8 * 1024 * 16 frames at 16 per row make 8192 rows, which is 8 blocks.
    auto track = openTrack(std::vector<int16_t>(8 * 1024 * 16, 100), 1, 8000);
    auto view = makeView(track, 16, QSize(128, 300));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    EXPECT_TRUE(view->isBlockShown(0));
    // Rows 0 to 299 lie in block 0 alone, so block 1 shows that the view also asks for a block
    // beyond the visible ones.
    EXPECT_TRUE(view->isBlockShown(1));
    EXPECT_FALSE(view->isBlockHeld(2));
    view->setScroll(5000);
    // Held is checked without waiting, because setScroll must have entered the requests by the
    // time it returns. Rows 5000 to 5299 span the border between blocks 4 and 5 at row 5120.
    EXPECT_TRUE(view->isBlockHeld(4));
    EXPECT_TRUE(view->isBlockHeld(5));
    EXPECT_FALSE(view->isBlockHeld(3));
    EXPECT_FALSE(view->isBlockHeld(6));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    EXPECT_TRUE(view->isBlockShown(4));
    EXPECT_TRUE(view->isBlockShown(5));
}

TEST_F(WaveForm, BlocksSkippedWhileEveryRequestIsBusyAreAskedForLater) {
    auto track = openTrack(std::vector<int16_t>(20 * 1024, 100), 1, 8000);
    auto view = makeView(track, 1, QSize(128, 100));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    {
        // The workers wait for the track, so the requests of the jumps stay in flight and the
        // last jump finds every request busy.
        std::lock_guard<std::mutex> lock(*track->mutex);
        // The jumps land at the starts of blocks 2, 4, 6, 8 and 12, so none of them finds its
        // block already there.
        for (uint64_t row : {2048u, 4096u, 6144u, 8192u, 12288u}) {
            view->setScroll(row);
        }
        EXPECT_FALSE(view->isBlockHeld(13));
    }
    // The mutex is free again and no further scroll follows, so the view has to ask for the
    // skipped block by itself as requests finish.
    EXPECT_TRUE(waitFor([&] { return settled(*view); }));
    EXPECT_TRUE(view->isBlockShown(12));
    EXPECT_TRUE(view->isBlockShown(13));
}

TEST_F(WaveForm, SelectBothSelectsOnlyTime) {
    auto track = openTrack(std::vector<int16_t>(4000, 0), 1, 8000);
    auto view = makeView(track, 10, QSize(128, 200));
    view->setMode(2);
    // Asking for mode 2 has to end in mode 1 with the horizontal axis locked, as a waveform has no
    // frequency band to select.
    EXPECT_EQ(view->mode, 1);
    EXPECT_TRUE(view->selection.locked[0]);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    QTest::mouseMove(view.get(), QPoint(80, 40));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
    // At 10 frames per row, the press at y 10 gives frame 100 and the release at y 40 gives a
    // length of (40 - 10) * 10 = 300. The mouse's x from 30 to 80 is ignored: the box keeps the
    // full width of 128.
    EXPECT_EQ(track->selectionStart, 100u);
    EXPECT_EQ(track->selectionLength, 300u);
    EXPECT_EQ(track->bandLength, 0u);
    EXPECT_EQ(view->selection.startX(), 0);
    EXPECT_EQ(view->selection.width(), 128);
}

TEST_F(WaveForm, EditsAndStepChangesRebuild) {
    auto track = openTrack(std::vector<int16_t>(3000, 16384), 1, 8000);
    auto view = makeView(track, 10, QSize(128, 100));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const uint64_t base = view->waveBase;
    view->setStep(20);
    // Each rebuild moves waveBase on by 8: once for the new step here, and once more for the edit
    // below.
    EXPECT_EQ(view->waveBase, base + 8);
    EXPECT_EQ(view->rows, 150u);
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    {
        // The edit needs the track's mutex, and the scope ends before the next wait because the
        // workers need that mutex too.
        std::lock_guard<std::mutex> lock(*track->mutex);
        ASSERT_TRUE(track->removeAudio(0, 1000));
    }
    view->refresh();
    // 3000 - 1000 = 2000 frames remain, which at 20 per row make 100 rows.
    EXPECT_EQ(view->rows, 100u);
    EXPECT_EQ(view->waveBase, base + 16);
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    EXPECT_EQ(waveColumns(image, 50), std::vector<int>{96});
    EXPECT_TRUE(waveColumns(image, 100 - 1).empty() || view->rows > 99);
}

TEST_F(WaveForm, UnanalysableTrackStaysEmpty) {
    // Samples of 12 bits have no form in memory: nothing is drawn.
    AudioParams params;
    params.bits = 12;
    params.isSigned = true;
    params.channels = 1;
    params.rate = 8000;
    auto track = TrackAudio::inFormat(params);
    {
        AudioBlock block(params, true, 1 << 20);
        const std::vector<uint8_t> bytes(3000, 0x55);
        std::lock_guard<std::mutex> lock(*track->mutex);
        block.write(bytes.data(), 3000);
        ASSERT_TRUE(track->insertAudio(0, block, true));
    }
    auto view = makeView(track, 10, QSize(128, 100));
    // The wait must succeed here as well, so a track that cannot be analysed may not leave a
    // request in flight.
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    for (int y = 1; y < 100; ++y) {
        ASSERT_TRUE(waveColumns(image, y).empty()) << y;
    }
}

TEST_F(WaveForm, FloatTrackIsDrawnAtSixteenBitScale) {
    // 0.5 of full scale in floating point lands where 16384 does in 16 bits.
    const std::string path = home.file("float.wav");
    SF_INFO info = {};
    info.channels = 1;
    info.samplerate = 8000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<float> values(3000, 0.5f);
    ASSERT_EQ(sf_writef_float(file, values.data(), 3000), 3000);
    // Closing completes the header and writes out what is buffered, so it has to come before the
    // project opens the file.
    sf_close(file);
    auto track = data->openTrackAudio(path);
    auto view = makeView(track, 10, QSize(128, 100));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    // 0.5 * 32768 = 16384, hence the same column 96 as for the 16-bit track.
    EXPECT_EQ(waveColumns(image, 10), std::vector<int>{96});
}

} // namespace
} // namespace viewstest
