/*
 * Tests the sonogram view from the colour of one pixel up to edits made through its menus. Most
 * tests open a generated track, show it in a view, wait until the background analysis has
 * delivered the blocks in sight, and then check grabbed pixels or the view's state. Where the
 * order of requests and answers matters, a client that holds the workers still makes the queue
 * predictable. The edit tests share one stereo track with a selection and collect the error
 * messages that the view reports.
 */
#include "tests/views/tracks/SonogramFixture.h"

#include "app/Controller.h"
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "processor/IProcessorClient.h"
#include "processor/Processor.h"
#include "project/TracksGroup.h"
#include "tests/processor/AnalysisReference.h"
#include "views/SonogramRendering.h"
#include "views/WidgetTrackSonogram.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace viewstest {
namespace {

TEST(SpectrumPixel, FollowsTheColourRule) {
    EXPECT_EQ(spectrumPixel(0.0, 0.0, true), 0xFF000000u);
    // ln(1) = 0: black, although the power is not zero.
    EXPECT_EQ(spectrumPixel(1.0, 1.0, false), 0xFF000000u);
    // ln(e^6)^2 / 3 = 12 on every channel of a mono track.
    EXPECT_EQ(spectrumPixel(std::exp(6.0), 0.0, false), 0xFF0C0C0Cu);
    // Powers below 1 are near-silence, dark however small: ln(e^-6)^2 / 3 would be 12.
    EXPECT_EQ(spectrumPixel(std::exp(-6.0), 0.0, false), 0xFF000000u);
    // Without the cut below 1 the large negative logarithm would square to a bright pixel.
    EXPECT_EQ(spectrumPixel(1e-300, 0.0, false), 0xFF000000u);
    EXPECT_EQ(spectrumPixel(std::nan(""), 0.0, false), 0xFF000000u);
    // Just above 1 the squared logarithm starts from 0 again.
    EXPECT_EQ(spectrumPixel(1.5, 0.0, false), 0xFF000000u);
    // 2 squared over 3 is 1.33, and the fraction is dropped.
    EXPECT_EQ(spectrumPixel(std::exp(2.0), 0.0, false), 0xFF010101u);
    // Very large values clamp at 255.
    EXPECT_EQ(spectrumPixel(1e300, 0.0, false), 0xFFFFFFFFu);
    // Stereo: right in red, left in green, the mean in blue, each channel mapped on its own, so
    // a silent channel adds nothing and a silent left channel leaves the right one its red.
    EXPECT_EQ(spectrumPixel(std::exp(6.0), 0.0, true), 0xFF000000u | (12u << 8) | 6u);
    EXPECT_EQ(spectrumPixel(0.0, std::exp(6.0), true), 0xFF000000u | (12u << 16) | 6u);
    // On its own ln(e^-9)^2 / 3 would be 27; the left channel counts as 0 instead, and the blue
    // mean stays at 6.
    EXPECT_EQ(spectrumPixel(std::exp(-9.0), std::exp(6.0), true), 0xFF000000u | (12u << 16) | 6u);
    const uint32_t both = spectrumPixel(std::exp(6.0), std::exp(12.0), true);
    // The right channel gives 144 / 3 = 48 in red, the left one 36 / 3 = 12 in green, and the blue
    // mean is 30.
    EXPECT_EQ((both >> 16) & 0xFF, 48u);
    EXPECT_EQ((both >> 8) & 0xFF, 12u);
    EXPECT_EQ(both & 0xFF, 30u);
}

TEST(RenderSpectra, FillsRowsAndBlackensTheRest) {
    const uint32_t n = 8;
    const uint32_t channels = 2;
    // The values lie spectrum by spectrum, then channel by channel, with n of them each, so a bin
    // is found at (spectrum * channels + channel) * n + bin.
    std::vector<std::complex<double>> spectra(3 * channels * n, {0.0, 0.0});
    // Spectrum 1: left bin 2 has power e^6, right bin 2 power e^12.
    spectra[(1 * channels + 0) * n + 2] = {std::sqrt(std::exp(6.0)), 0.0};
    // The power sits in the imaginary part here and in the real part above, so both parts have to
    // be counted.
    spectra[(1 * channels + 1) * n + 2] = {0.0, std::sqrt(std::exp(12.0))};
    QImage image(n / 2, 32, QImage::Format_RGB32);
    // Starting from white reveals a row or pixel that the renderer leaves untouched, such as rows
    // 3 to 31 after three spectra.
    image.fill(Qt::white);
    EXPECT_EQ(renderSpectra(spectra.data(), 3, n, channels, image), 3u);
    EXPECT_EQ(image.pixel(2, 1), spectrumPixel(std::exp(6.0), std::exp(12.0), true));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < int(n / 2); ++x) {
            if (x != 2 || y != 1) {
                EXPECT_EQ(image.pixel(x, y), 0xFF000000u) << x << "," << y;
            }
        }
    }
    // More spectra than rows: only the rows that fit.
    std::vector<std::complex<double>> many(40 * n, {1.0, 1.0});
    EXPECT_EQ(renderSpectra(many.data(), 40, n, 1, image), 32u);
    // Without spectra no row is drawn, whatever count is passed.
    EXPECT_EQ(renderSpectra(nullptr, 5, n, 1, image), 0u);
    EXPECT_EQ(image.pixel(0, 0), 0xFF000000u);
}

// Allows for rounding where translucent colours are blended.
bool nearColour(QRgb a, QRgb b) {
    return colourDifference(a, b) <= 2;
}

class Sonogram : public SonogramFixture {};

TEST_F(Sonogram, GeometryFollowsTheTrack) {
    auto track = openTrack(tones(1000, 8000, {0.0}), 1, 8000);
    auto view = makeView(track, 2048, 256, QSize(100, 200));
    EXPECT_EQ(view->viewType(), 3);
    // 1000 frames in steps of 256 need 4 rows, the last one begun but not full. They fit into a
    // single block of 32 rows, and a window of 2048 points gives 1024 columns.
    EXPECT_EQ(view->rows, 4u);
    EXPECT_EQ(view->rowCount(), 4u);
    EXPECT_EQ(view->blockCache.blocks.map.size(), 1u);
    EXPECT_EQ(view->extentX, 1024u);
    EXPECT_EQ(view->trackAudio(), track);
    QScrollBar* bar = view->horizontalBar();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->minimum(), 0);
    // The furthest scroll position is 1024 columns less the 100 in sight.
    EXPECT_EQ(bar->maximum(), 924);
    EXPECT_EQ(bar->geometry(), QRect(0, 180, 100, 20));
    // At 1100 pixels all the columns fit, so the bar has to disappear.
    view->resize(1100, 200);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(waitFor([&] { return settled(*view); }));
}

TEST_F(Sonogram, InvalidWindowOrEmptyTrackLeaveTheGeometry) {
    auto track = openTrack(tones(1000, 8000, {0.0}), 1, 8000);
    // The window of 1000 points is not accepted, so no geometry is set up and no analysis is
    // requested.
    auto view = makeView(track, 1000, 256, QSize(100, 200));
    EXPECT_EQ(view->extentX, 0u);
    EXPECT_EQ(view->rows, 0u);
    EXPECT_FALSE(view->hasRequestsInFlight());
    // Painting a view without geometry draws nothing and does not fail.
    EXPECT_FALSE(view->grab().isNull());
}

TEST_F(Sonogram, PureToneShowsItsBinAndSilenceIsBlack) {
    // 1000 Hz at 8000 Hz falls in bin 32 of a 256-point window; the second half is silent.
    std::vector<int16_t> samples = tones(16000, 8000, {1000.0});
    std::fill(samples.begin() + 8000, samples.end(), 0);
    auto track = openTrack(samples, 1, 8000);
    auto view = makeView(track, 256, 64, QSize(128, 250));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    // Rows from three different blocks; the last of them ends at frame 6656, still within the
    // tone.
    for (int y : {5, 40, 100}) {
        const QRgb peak = pixelAt(image, 32, y);
        EXPECT_GT(qGreen(peak), 200) << y;
        EXPECT_EQ(qRed(peak), qGreen(peak));
        EXPECT_EQ(qBlue(peak), qGreen(peak));
        for (int x : {0, 10, 20, 45, 60, 100, 127}) {
            EXPECT_LT(qGreen(pixelAt(image, x, y)), qGreen(peak) - 60) << x << "," << y;
        }
    }
    // Rows 126 on start at frame 8064: their windows hold only silence.
    for (int y = 130; y < 245; ++y) {
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(pixelAt(image, x, y), 0xFF000000u) << x << "," << y;
        }
    }
}

TEST_F(Sonogram, AToneInTheLeftChannelOnlyDrawsNoRed) {
    const std::vector<int16_t> samples = tones(8000, 8000, {1000.0, 0.0});
    auto track = openTrack(samples, 2, 8000);
    auto view = makeView(track, 256, 64, QSize(128, 64));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    const QRgb peak = pixelAt(image, 32, 10);
    EXPECT_GT(qGreen(peak), 200);
    // Blue is the mean of the two channels, and the right one adds 0.
    EXPECT_EQ(qBlue(peak), qGreen(peak) / 2);
    // Row 0 holds the cursor.
    for (int y = 1; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(qRed(pixelAt(image, x, y)), 0) << x << "," << y;
        }
    }
}

TEST_F(Sonogram, PaintsSelectionAndCursor) {
    auto track = openTrack(tones(64 * 200, 8000, {0.0}), 1, 8000);
    auto view = makeView(track, 256, 64, QSize(128, 100));
    // The fields are written straight into the track, so the view has to be told by refresh(). The
    // selection covers rows 10 to 30 and bins 8 to 24.
    track->selectionStart = 10 * 64;
    track->selectionLength = 20 * 64;
    track->bandStart = 8;
    track->bandLength = 16;
    track->cursor = 50 * 64;
    view->refresh();
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    EXPECT_TRUE(nearColour(pixelAt(image, 12, 10), qRgb(0x42, 0xAA, 0xFF)));
    EXPECT_EQ(pixelAt(image, 12, 30), qRgb(0x42, 0xAA, 0xFF));
    EXPECT_EQ(pixelAt(image, 24, 20), qRgb(0x42, 0xAA, 0xFF));
    EXPECT_TRUE(nearColour(pixelAt(image, 8, 20), qRgb(0x42, 0xAA, 0xFF)));
    // The translucent fill over black.
    EXPECT_TRUE(nearColour(pixelAt(image, 12, 20),
                           qRgb(0x42 * 0x40 / 255, 0xAA * 0x40 / 255, 0xFF * 0x40 / 255)));
    // Beside the band the selected rows stay unpainted.
    EXPECT_EQ(pixelAt(image, 30, 20), 0xFF000000u);
    // Column 5 lies outside the band, so the cursor line is not limited to it; the check of row 49
    // shows that it does not spread upwards.
    EXPECT_EQ(pixelAt(image, 5, 50), qRgb(0xF4, 0xC4, 0x30));
    EXPECT_EQ(pixelAt(image, 5, 49), 0xFF000000u);
}

TEST_F(Sonogram, StepChangeRetiresRequestsAndRedraws) {
    auto track = openTrack(tones(40000, 8000, {440.0}), 1, 8000);
    auto view = makeView(track, 256, 256, QSize(128, 100));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const uint64_t base = view->currentDrawBase();
    view->setStep(512);
    // The draw base moves on by at least 8, the smallest number of draw processes a view has, so
    // that the numbers of earlier requests fall below it.
    EXPECT_GE(view->currentDrawBase(), base + 8);
    EXPECT_EQ(view->rows, (40000u + 511) / 512);
    // Looked at before events are processed again, so no answer for the new step can have arrived
    // yet.
    EXPECT_FALSE(view->isBlockShown(0));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
}

TEST_F(Sonogram, ScrollRequestsTheNewBlocks) {
    auto track = openTrack(tones(64 * 2000, 8000, {440.0}), 1, 8000);
    auto view = makeView(track, 256, 64, QSize(128, 64));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    EXPECT_FALSE(view->isBlockShown(40));
    // Rows 1285 to 1348 come into sight, which are blocks 40 to 42.
    view->setScroll(40 * 32 + 5);
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    EXPECT_TRUE(view->isBlockShown(40));
    // Block 36 lies above the visible rows, so the view also fetches blocks around them, and block
    // 0 is still kept from the first position.
    EXPECT_TRUE(view->isBlockShown(36));
    EXPECT_TRUE(view->isBlockShown(0));
}

// A client whose requests keep every worker waiting until it lets them go.
class BlockingClient : public Processor::IProcessorClient {
public:
    // Called on a worker, which stays in here until release(). The flag remains set, so requests
    // looked at later pass straight through. The answer is false, yet the tests still expect a
    // taskDone for every request pushed.
    bool isTaskWanted(uint32_t) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        return false;
    }
    void taskDone(Processor::TaskAbstract*) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        // Notifies with the mutex held: waitForDone cannot return, and the test cannot destroy
        // this client, before notify_all has finished with the condition variable.
        changed.notify_all();
    }
    void taskProgress(int32_t, int32_t) override {}

    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitForWaiting(uint32_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The time limit turns a stuck worker into a failed check instead of a test that hangs.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
    bool waitForDone(uint32_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done >= count; });
    }

    // Guards the counters and the flag below. One condition variable serves waits for different
    // conditions, which is why notify_all is used.
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t waiting = 0;
    uint32_t done = 0;
    bool released = false;
};

TEST_F(Sonogram, RefusedRequestsAreAskedForAgain) {
    auto track = openTrack(tones(64 * 400, 8000, {440.0}), 1, 8000);
    Processor::Processor& processor = *controller->processor();
    BlockingClient blocker;
    Processor::RequestFFT request;
    request.client = &blocker;
    request.kind = 1;
    request.track = track;
    request.windowSize = 256;
    request.step = 64;
    request.columns = 1;
    uint32_t pushed = 0;
    // One request for each worker comes first. All of them must be seen waiting before the queue
    // is filled, or a free worker would take requests out again while the loop below pushes them.
    for (uint32_t i = 0; i < processor.threadCount(); ++i) {
        ASSERT_TRUE(processor.pushTaskFFT(request));
        ++pushed;
    }
    ASSERT_TRUE(blocker.waitForWaiting(processor.threadCount()));
    // Goes on until the processor refuses, which leaves no room for the view created next.
    while (processor.pushTaskFFT(request)) {
        ++pushed;
    }

    auto view = makeView(track, 256, 64, QSize(128, 100));
    EXPECT_FALSE(view->isBlockShown(0));
    // A refused block must not stay reserved in the cache, while the view still has to report work
    // in flight because it needs to ask again.
    EXPECT_FALSE(view->blockCache.blocks.holds(0));
    EXPECT_TRUE(view->hasRequestsInFlight());

    blocker.release();
    // The requests point to blocker, which lives on this stack, so all of them must be done before
    // the test returns.
    ASSERT_TRUE(blocker.waitForDone(pushed));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
}

TEST_F(Sonogram, AnswersFromBeforeAnEditNeverPaint) {
    // Tone in the first half, silence in the second; the paste overwrites the start with silence
    // while the answers for the old content wait on the GUI thread and the new requests wait in
    // the processor. Fewer blocks than draw processes, so the new requests go out at once.
    std::vector<int16_t> samples = tones(64 * 96, 8000, {1000.0});
    std::fill(samples.begin() + 64 * 48, samples.end(), 0);
    auto track = openTrack(samples, 1, 8000);
    auto view = makeView(track, 256, 64, QSize(128, 96));
    // Sleeps rather than calling waitFor, so the event loop does not run: the workers finish, but
    // their answers stay queued for the GUI thread.
    for (int i = 0; i < 5000 && view->requestsOutstanding() != 0; ++i) {
        QThread::msleep(1);
    }
    ASSERT_EQ(view->requestsOutstanding(), 0u);

    Processor::Processor& processor = *controller->processor();
    BlockingClient blocker;
    Processor::RequestFFT hold;
    hold.client = &blocker;
    hold.kind = 1;
    hold.track = track;
    hold.windowSize = 256;
    hold.step = 64;
    hold.columns = 1;
    // With every worker held, the requests made after the paste cannot be computed before
    // release().
    for (uint32_t i = 0; i < processor.threadCount(); ++i) {
        ASSERT_TRUE(processor.pushTaskFFT(hold));
    }
    ASSERT_TRUE(blocker.waitForWaiting(processor.threadCount()));

    track->selected = true;
    track->selectionStart = 64 * 60;
    track->selectionLength = 64 * 30;
    // Copies rows 60 to 89, all of them silent, to be pasted over the tone.
    ASSERT_TRUE(processor.copy(data));
    track->cursor = 0;
    // With the selection empty the paste goes to the cursor at frame 0. It replaces frames instead
    // of inserting them, as the unchanged length below confirms.
    track->selectionLength = 0;
    const uint32_t counter = track->changeCounter();
    ASSERT_TRUE(processor.paste(data, false));
    EXPECT_GT(track->changeCounter(), counter);
    EXPECT_EQ(track->params.frames, 64u * 96);
    view->refresh();
    // The old answers arrive now; none of them may fill a block.
    waitFor([] { return false; }, 100);
    for (uint64_t b = 0; b < 4; ++b) {
        EXPECT_FALSE(view->isBlockShown(b)) << b;
    }

    blocker.release();
    ASSERT_TRUE(blocker.waitForDone(processor.threadCount()));
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    // A view created after the edit cannot have seen the old content, so its picture is the
    // reference.
    auto fresh = makeView(track, 256, 64, QSize(128, 96));
    ASSERT_TRUE(waitFor([&] { return settled(*fresh); }));
    const QImage edited = view->grab().toImage();
    EXPECT_EQ(edited, fresh->grab().toImage());
    // The top rows show the pasted silence.
    EXPECT_EQ(pixelAt(edited, 32, 10), 0xFF000000u);
    // Row 40 lies beyond the 30 pasted rows and before the silent half that begins at row 48, so
    // the tone must still be there.
    EXPECT_NE(pixelAt(edited, 32, 40), 0xFF000000u);
}

TEST_F(Sonogram, UnanalysableTrackShowsBlack) {
    // Samples of 12 bits have no form in memory: the view stays black rather than showing old
    // pictures.
    AudioParams params;
    params.bits = 12;
    params.isSigned = true;
    params.channels = 1;
    params.rate = 8000;
    auto track = TrackAudio::inFormat(params);
    {
        AudioBlock block(params, true, 1 << 20);
        const std::vector<uint8_t> bytes(8000, 0x55);
        // The track is changed under its mutex, since other threads may read it.
        std::lock_guard<std::mutex> lock(*track->mutex);
        block.write(bytes.data(), 8000);
        ASSERT_TRUE(track->insertAudio(0, block, true));
    }
    auto view = makeView(track, 256, 64, QSize(128, 64));
    // The 125 rows of 64 frames exist although they cannot be analysed, so their blocks still have
    // to be answered for the view to settle.
    ASSERT_EQ(view->rows, 125u);
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    // Row 0 is left out because the cursor is drawn there.
    for (int y = 1; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(pixelAt(image, x, y), 0xFF000000u);
        }
    }
}

TEST_F(Sonogram, HandDragScrollsBothWays) {
    auto track = openTrack(tones(64 * 2000, 8000, {440.0}), 1, 8000);
    // Switches the hand tool on, so that a left drag pushes the picture instead of selecting.
    controller->settings().toolbar.states["hand"] = 1;
    auto view = makeView(track, 2048, 64, QSize(100, 200));
    view->setMode(0);
    view->scroll = 100;
    QScrollBar* bar = view->horizontalBar();
    bar->setValue(10);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 100));
    EXPECT_EQ(group->selectedView, view.get());
    EXPECT_TRUE(track->selected);
    QTest::mouseMove(view.get(), QPoint(30, 60));
    // The pointer went 20 left and 40 up, so the bar moves from 10 to 30 and the rows from 100 to
    // 140. Vertical scrolling is asked of the group.
    EXPECT_EQ(bar->value(), 30);
    ASSERT_FALSE(group->scrolls.empty());
    EXPECT_EQ(group->scrolls.back(), 140u);
    QTest::mouseMove(view.get(), QPoint(40, 90));
    // Distances count from the press and not from the previous move: 10 + 10 and 100 + 10.
    EXPECT_EQ(bar->value(), 20);
    EXPECT_EQ(group->scrolls.back(), 110u);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 90));
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(Sonogram, SelectBothOnAScrolledStripTakesTheBinsUnderThePointer) {
    // 1024 bins in a 100-pixel view scrolled to bin 500: the rectangle drawn at x 10 ... 50
    // covers bins 510 ... 550 and is painted where it was drawn.
    auto track = openTrack(tones(64 * 200, 8000, {0.0}), 1, 8000);
    auto view = makeView(track, 2048, 64, QSize(100, 100));
    view->setMode(2);
    view->horizontalBar()->setValue(500);
    QTest::mouseMove(view.get(), QPoint(10, 10));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(view.get(), QPoint(50, 40));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    // The scroll position is added to the pointer: 500 + 10 is the first bin, and 500 + 50 the end
    // of the band.
    EXPECT_EQ(track->bandStart, 510u);
    EXPECT_EQ(track->bandLength, 40u);
    EXPECT_EQ(track->selectionStart, 10u * 64);
    EXPECT_EQ(track->selectionLength, 30u * 64);
    ASSERT_TRUE(waitFor([&] { return settled(*view); }));
    const QImage image = view->grab().toImage();
    EXPECT_EQ(pixelAt(image, 10, 25), qRgb(0x42, 0xAA, 0xFF));
    EXPECT_EQ(pixelAt(image, 50, 25), qRgb(0x42, 0xAA, 0xFF));
    EXPECT_EQ(pixelAt(image, 30, 40), qRgb(0x42, 0xAA, 0xFF));
    // Hovering over the drawn right edge offers to resize it.
    QTest::mouseMove(view.get(), QPoint(51, 25));
    EXPECT_EQ(view->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(Sonogram, ShowCursorKeepsTheCursorRowVisible) {
    auto track = openTrack(tones(64 * 2000, 8000, {0.0}), 1, 8000);
    auto view = makeView(track, 256, 64, QSize(128, 500));
    track->cursor = 1000 * 64;
    view->refresh();
    view->slotShowCursor();
    ASSERT_FALSE(group->scrolls.empty());
    // Row 1000 then stands 400 pixels below the top of the 500 pixels in sight.
    EXPECT_EQ(group->scrolls.back(), 600u);
}

// Separators become "-" so that a comparison also checks their places.
std::vector<QString> actionTexts(QMenu* menu) {
    std::vector<QString> texts;
    for (QAction* action : menu->actions()) {
        texts.push_back(action->isSeparator() ? QString("-") : action->text());
    }
    return texts;
}

TEST_F(Sonogram, ContextMenusDependOnThePressedRow) {
    auto track = openTrack(tones(64 * 400, 8000, {0.0}), 1, 8000);
    auto view = makeView(track, 256, 64, QSize(128, 100));
    // The argument is the pressed height in the view, and the caller owns the returned menu.
    std::unique_ptr<QMenu> plain(view->makeContextMenu(10));
    EXPECT_EQ(actionTexts(plain.get()), (std::vector<QString>{"Track Save As...", "Show Cursor"}));

    track->selectionStart = 5 * 64;
    track->selectionLength = 10 * 64;
    view->refresh();
    // The selection covers rows 5 to 14, so 15 is the first row outside it and 5 the first one
    // inside.
    std::unique_ptr<QMenu> outside(view->makeContextMenu(15));
    EXPECT_EQ(actionTexts(outside.get()).size(), 2u);
    std::unique_ptr<QMenu> inside(view->makeContextMenu(5));
    EXPECT_EQ(actionTexts(inside.get()),
              (std::vector<QString>{"Cut", "Copy", "Save as...", "Change"}));
    QMenu* change = inside->actions().back()->menu();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(actionTexts(change),
              (std::vector<QString>{"Revert", "-", "Silence", "Noise", "Tone"}));
    // Nothing has been changed in this track yet, so there is no step to revert.
    EXPECT_FALSE(change->actions().front()->isEnabled());

    // A right press runs the menu at the pointer.
    std::vector<QString> shown;
    // The press below does not return until the menu is closed, so the timer has to be started
    // first. It fires inside the menu's own event loop, notes the entries and closes the menu.
    QTimer::singleShot(50, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown = actionTexts(popup);
            popup->close();
        }
    });
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(20, 7));
    EXPECT_EQ(shown.size(), 4u);
    QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(20, 7));
}

// A sonogram whose save dialog answers with a preset path (empty: cancelled).
class AnsweringSonogram : public WidgetTrackSonogram {
public:
    using WidgetTrackSonogram::WidgetTrackSonogram;
    // Waits before the members of this class are destroyed and its override stops being reachable.
    ~AnsweringSonogram() override { waitForAnswers(); }
    QString answer;

protected:
    QString askSavePath() override { return answer; }
};

class SonogramEdits : public SonogramEditFixture<AnsweringSonogram> {
protected:
    // Selects rows 10 to 29, which are frames 640 to 1919. The samples are interleaved stereo, so
    // the tests find them from index 2 * 640 on.
    void SetUp() override {
        samples = tones(64 * 400, 8000, {440.0, 1000.0});
        track = openTrack(samples, 2, 8000);
        view = makeView<AnsweringSonogram>(track, 256, 64, QSize(128, 100));
        track->selected = true;
        track->selectionStart = 64 * 10;
        track->selectionLength = 64 * 20;
        view->refresh();
    }
    void trigger(const QString& text) {
        const bool trackEntry = text == "Track Save As..." || text == "Show Cursor";
        // Row 50 lies outside the selection and opens the menu of the track, while row 15 lies
        // inside and opens the one with the edits. The view must therefore still have its
        // selection when an edit is triggered.
        std::unique_ptr<QMenu> menu(view->makeContextMenu(trackEntry ? 50 : 15));
        QAction* action = findAction(menu.get(), text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        action->trigger();
    }
};

TEST_F(SonogramEdits, SilenceIsOneUndoableStep) {
    trigger("Silence");
    EXPECT_TRUE(errors.empty());
    std::vector<int16_t> after = readSamples(*track);
    ASSERT_EQ(after.size(), samples.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const bool selected = i >= 2 * 640 && i < 2 * (640 + 1280);
        ASSERT_EQ(after[i], selected ? 0 : samples[i]) << i;
    }
    {
        // undo() runs under the track's mutex, and the inner scope gives it back before the
        // samples are read.
        std::lock_guard<std::mutex> lock(*track->mutex);
        ASSERT_TRUE(track->undo());
    }
    EXPECT_EQ(readSamples(*track), samples);
}

TEST_F(SonogramEdits, ToneAndNoiseStayAtMinusTwentyDecibels) {
    for (const char* kind : {"Tone", "Noise"}) {
        trigger(kind);
        const std::vector<int16_t> after = readSamples(*track);
        int peak = 0;
        for (size_t i = 2 * 640; i < 2 * (640 + 1280); ++i) {
            peak = std::max(peak, std::abs(int(after[i])));
        }
        // -20 dB is a tenth of full scale, 3276.7 for 16 bits, rounded up. The lower bound proves
        // that the selection was really filled.
        EXPECT_LE(peak, 3277) << kind;
        EXPECT_GT(peak, 3000) << kind;
        // The last frame before the selection must be untouched, and the length must not change.
        EXPECT_EQ(after[2 * 639], samples[2 * 639]);
        EXPECT_EQ(track->params.frames, 64u * 400);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SonogramEdits, CutAndCopyUseTheProcessor) {
    trigger("Copy");
    ASSERT_TRUE(controller->processor()->clipboard);
    EXPECT_EQ(controller->processor()->clipboard->length(), 64u * 20);
    trigger("Cut");
    // Cutting 20 of the 400 rows leaves 380.
    EXPECT_EQ(track->params.frames, 64u * 380);
    EXPECT_TRUE(errors.empty());
    // Nothing selected any more: the copy fails and says so.
    view->slotCopySelection();
    ASSERT_EQ(errors.size(), 1u);
}

TEST_F(SonogramEdits, ExportWritesTheTrack) {
    const std::string path = home.file("export.wav");
    view->exportTrack(QString::fromStdString(path));
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 8000);
    std::vector<int16_t> back(samples.size());
    // sf_readf_short counts frames and not samples, so 25600 frames fill the 51200 values of the
    // buffer.
    EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), sf_count_t(64 * 400));
    sf_close(file);
    EXPECT_EQ(back, samples);
    // Called directly, the export throws; started from the menu, the same failure ends up as an
    // error message, as the next test shows.
    EXPECT_THROW(view->exportTrack(QString::fromStdString(home.file("no/such/dir/x.wav"))),
                 std::runtime_error);
}

TEST_F(SonogramEdits, SaveEntriesWriteTheTrackOrTheSelection) {
    const std::string whole = home.file("whole.wav");
    view->answer = QString::fromStdString(whole);
    trigger("Track Save As...");
    SF_INFO info = {};
    SNDFILE* file = sf_open(whole.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // All frames are written although a part is selected.
    EXPECT_EQ(info.frames, sf_count_t(64 * 400));

    const std::string part = home.file("part.wav");
    view->answer = QString::fromStdString(part);
    std::unique_ptr<QMenu> menu(view->makeContextMenu(15));
    findAction(menu.get(), "Save as...")->trigger();
    // libsndfile expects the format field to be zero when a file is opened for reading, so the
    // values of the last file are cleared.
    info = {};
    file = sf_open(part.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> back(64 * 20 * 2);
    EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), sf_count_t(64 * 20));
    sf_close(file);
    // The part begins at frame 640, which is index 2 * 640 of the interleaved samples.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), samples.begin() + 2 * 640));
    EXPECT_TRUE(errors.empty());
    // Cancelled: nothing happens; a path that cannot be written is reported.
    view->answer.clear();
    trigger("Track Save As...");
    EXPECT_TRUE(errors.empty());
    const std::string bad = home.file("no/such/dir/x.wav");
    view->answer = QString::fromStdString(bad);
    trigger("Track Save As...");
    // This is the first error of the test, so the cancelled save before it reported nothing.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].toStdString(),
              "Can't create or overwrite file: " + bad + ": No such file or directory");
}

TEST_F(SonogramEdits, ChangesWorkInOtherFormats) {
    const std::string path = home.file("float.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(path, tones(8000, 8000, {1000.0}), 1, 8000,
                                            SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    auto other = data->openTrackAudio(path);
    auto otherView = makeView(other, 256, 64, QSize(128, 100));
    // The selection is set in the track without a refresh, and the slot still has to act on it.
    other->selectionStart = 0;
    other->selectionLength = 640;
    otherView->slotSilenceSelection();
    EXPECT_TRUE(errors.empty());
    // Filled with ones, so the zeros compared below can only come from the track.
    std::vector<float> back(640, 1.0f);
    {
        std::lock_guard<std::mutex> lock(*other->mutex);
        ASSERT_EQ(other->readAt(back.data(), 640, 0), 640u);
    }
    EXPECT_EQ(back, std::vector<float>(640, 0.0f));
}

TEST_F(Sonogram, DestroyingAViewWithRequestsInFlightIsSafe) {
    auto track = openTrack(tones(64 * 4000, 8000, {440.0}), 1, 8000);
    for (int i = 0; i < 5; ++i) {
        // A step of 16 gives 16000 rows, far more work than can finish before the view is
        // destroyed at the end of the pass.
        auto view = makeView(track, 1024, 16, QSize(512, 600));
        // The group keeps plain pointers, so they are dropped before the view they point to goes
        // away.
        group->views.clear();
    }
    // A further view must still be served after the others went away with requests pending.
    auto view = makeView(track, 256, 64, QSize(128, 100));
    EXPECT_TRUE(waitFor([&] { return settled(*view); }));
}

TEST_F(Sonogram, FinishedPixelRowsGiveThePictureOfTheSpectra) {
    // The workers' pixel rows against the spectra rendered by the view, over a long signal of
    // noise, tones, silence and single steps, stereo and mono.
    const size_t frames = 1u << 18;
    const std::vector<int16_t> stereo = AnalysisReference::mixedStereoSignal(frames, 7);
    std::vector<int16_t> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        mono[i] = stereo[2 * i];
    }
    const struct {
        int channels;
        uint32_t n;
        uint32_t step;
    } cases[] = {{2, 1024, 128}, {1, 256, 64}};
    uint64_t pixels = 0;
    uint64_t offByOne = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + " n " + std::to_string(c.n));
        auto track = openTrack(c.channels == 2 ? stereo : mono, c.channels, 44100);
        const QSize size(static_cast<int>(c.n / 2), 512);
        auto fast = makeView(track, c.n, c.step, size);
        auto plain = makeView(track, c.n, c.step, size);
        EXPECT_EQ(fast->analysisOutput(), Processor::FFTOutput::Pixels);
        // This view receives the spectra and colours them itself, while the other one gets pixels
        // finished by the workers.
        plain->setAnalysisOutput(Processor::FFTOutput::Spectra);
        ASSERT_EQ(fast->rows, plain->rows);
        // Moves on by the height of the view, so the screens join without overlapping and every
        // row is compared once.
        for (uint64_t scroll = 0; scroll < fast->rows; scroll += 512) {
            fast->setScroll(scroll);
            plain->setScroll(scroll);
            ASSERT_TRUE(waitFor([&] { return settled(*fast) && settled(*plain); }));
            const QImage ours = fast->grab().toImage();
            const QImage theirs = plain->grab().toImage();
            ASSERT_EQ(ours.size(), theirs.size());
            for (int y = 0; y < ours.height(); ++y) {
                for (int x = 0; x < ours.width(); ++x) {
                    const QRgb a = ours.pixel(x, y);
                    const QRgb b = theirs.pixel(x, y);
                    const int worst = colourDifference(a, b);
                    ASSERT_LE(worst, 1) << x << "," << y << " scroll " << scroll;
                    offByOne += worst == 1 ? 1 : 0;
                    ++pixels;
                }
            }
        }
    }
    // The stereo case gives 2048 rows of 512 pixels and the mono case 4096 rows of 128, together
    // 1572864; the check fails if screens were skipped.
    EXPECT_GT(pixels, 1000000u);
    // At most one pixel in ten thousand may be a level off, here 157.
    EXPECT_LE(offByOne * 10000, pixels) << offByOne << " of " << pixels;
}

TEST_F(Sonogram, OneViewKeepsEveryWorkerBusy) {
    Processor::Processor& processor = *controller->processor();
    auto track = openTrack(tones(64 * 4000, 8000, {440.0}), 1, 8000);
    // Hold every worker, so that the view's requests wait in the queue where they can be counted.
    BlockingClient blocker;
    Processor::RequestFFT hold;
    hold.client = &blocker;
    hold.kind = 1;
    hold.track = track;
    hold.windowSize = 256;
    hold.step = 64;
    hold.columns = 1;
    for (uint32_t i = 0; i < processor.threadCount(); ++i) {
        ASSERT_TRUE(processor.pushTaskFFT(hold));
    }
    ASSERT_TRUE(blocker.waitForWaiting(processor.threadCount()));

    const uint32_t count = WidgetTrackSonogram::drawProcCountFor(processor.threadCount());
    // At least one request more than there are workers, so that another is waiting when a worker
    // finishes.
    EXPECT_GE(count, processor.threadCount() + 1);
    // Far more blocks in sight than requests allowed.
    auto view = makeView(track, 256, 64, QSize(128, 32 * static_cast<int>(count)));
    EXPECT_EQ(view->drawProcCount(), count);
    // No request can finish while the workers are held, so the number outstanding shows the view's
    // own limit.
    EXPECT_EQ(view->requestsOutstanding(), count);
    // A second view still finds room in the queue.
    auto other = makeView(track, 256, 64, QSize(128, 64));
    EXPECT_GT(other->requestsOutstanding(), 0u);

    blocker.release();
    // The blocker must have received all its answers before it goes out of scope.
    ASSERT_TRUE(blocker.waitForDone(processor.threadCount()));
    ASSERT_TRUE(waitFor([&] { return settled(*view) && settled(*other); }));
}

TEST(SonogramDrawProcs, FollowTheWorkersWithinBounds) {
    // The cases fit four more than the workers, kept between 8 and 48: 5 workers give 9, 2 are
    // raised to 8 and 65 are cut to 48.
    const struct {
        uint32_t workers;
        uint32_t count;
    } cases[] = {{0, 8}, {2, 8}, {5, 9}, {16, 20}, {44, 48}, {65, 48}};
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetTrackSonogram::drawProcCountFor(c.workers), c.count) << c.workers;
    }
}

} // namespace
} // namespace viewstest
