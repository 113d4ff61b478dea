/*
 * Checks the waveOut functions against a test sink that records what it is given and can play at
 * once, in real time or only on release. The fixture opens a handle whose callback logs each
 * message into Events, writes up to four headers over its own buffer, and waits on that log before
 * it looks at results. Tests that open a handle through the fixture end it with closeAll, since
 * the callback keeps a pointer to the fixture's Events.
 */
#include "playback/WaveOut.h"
#include "playback/WaveOutBackend.h"
#include "playback/WaveOutTestSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // The two derived fields must agree with the others or the open is refused: 16-bit stereo at
    // 44100 Hz gives 4 bytes per frame and 176400 bytes per second.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// What the callback saw, in order, and on which thread.
struct Events {
    // Guards the three vectors, which the callback fills on another thread while the test reads
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<UINT> messages;
    std::vector<const WAVEHDR*> done;
    std::vector<std::thread::id> threads;

    // Static, as the API takes a plain function pointer; the Events object comes back through the
    // instance value given to waveOutOpen. For WOM_DONE the first parameter is the address of the
    // finished header.
    static void CALLBACK proc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR) {
        auto* self = reinterpret_cast<Events*>(instance);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->messages.push_back(message);
        self->threads.push_back(std::this_thread::get_id());
        if (message == WOM_DONE) {
            self->done.push_back(reinterpret_cast<const WAVEHDR*>(param1));
        }
        self->changed.notify_all();
    }
    // The count is the total since the fixture was made, not the number still to come, so headers
    // finished before the call count too. False means the timeout passed first.
    bool waitDone(size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return done.size() >= count; });
    }
    size_t doneCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return done.size();
    }
};

class WaveOutTest : public ::testing::Test {
protected:
    // The chosen output is global to the process, so it is put back for the next test.
    void TearDown() override { waveOutUseSystemOutput(); }

    void open(WaveOutTestSink::Pacing pacing, double speed = 1.0,
              const WAVEFORMATEX& format = pcmFormat(2, 44100)) {
        sink = std::make_shared<WaveOutTestSink>(pacing, speed);
        waveOutUseTestSink(sink);
        ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format,
                              reinterpret_cast<DWORD_PTR>(&Events::proc),
                              reinterpret_cast<DWORD_PTR>(&events), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // Prepares and writes header i over frames frames of data (16-bit stereo).
    MMRESULT write(size_t i, size_t frames) {
        // Each header has its own slot of 4096 bytes, so at 4 bytes per frame a write may cover at
        // most 1024 frames. The header is cleared first and so must not be queued any more.
        WAVEHDR& h = headers[i];
        h = WAVEHDR{};
        h.lpData = data.data() + i * 4096;
        h.dwBufferLength = static_cast<DWORD>(frames * 4);
        const MMRESULT prepared = waveOutPrepareHeader(handle, &h, sizeof(WAVEHDR));
        return prepared != MMSYSERR_NOERROR ? prepared : waveOutWrite(handle, &h, sizeof(WAVEHDR));
    }
    void closeAll() {
        // The reset has to come first: it hands back queued headers, which could not be unprepared
        // while still playing, and the close is refused while any are queued. Headers a test never
        // used lack the prepared flag and are skipped.
        ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
        for (WAVEHDR& h : headers) {
            if (h.dwFlags & WHDR_PREPARED) {
                EXPECT_EQ(waveOutUnprepareHeader(handle, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            }
        }
        ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        handle = nullptr;
    }

    std::shared_ptr<WaveOutTestSink> sink;
    Events events;
    HWAVEOUT handle = nullptr;
    std::vector<char> data = std::vector<char>(4 * 4096);
    WAVEHDR headers[4]{};
};

TEST_F(WaveOutTest, OpenRefusesBadArguments) {
    // A sink that would accept an open is installed, so that the refusals come from the argument
    // checks and its open count can prove that none got through.
    sink = std::make_shared<WaveOutTestSink>();
    waveOutUseTestSink(sink);
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        UINT device;
        DWORD flags;
        MMRESULT expected;
    };
    // Each bad format breaks a single field of a valid one: a block align of 2 where 4 is right,
    // or 1 byte per second where 16000 is right.
    WAVEFORMATEX badTag = pcmFormat(2, 44100);
    badTag.wFormatTag = 3;
    WAVEFORMATEX badAlign = pcmFormat(2, 44100);
    badAlign.nBlockAlign = 2;
    WAVEFORMATEX badAverage = pcmFormat(1, 8000);
    badAverage.nAvgBytesPerSec = 1;
    const Case cases[] = {
        {"float tag", badTag, WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
        {"block align", badAlign, WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
        {"bytes per second", badAverage, WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
        {"12 bits", pcmFormat(1, 8000, 12), WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
        {"no channels", pcmFormat(0, 8000), WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
        {"device 5", pcmFormat(2, 44100), 5, CALLBACK_FUNCTION, MMSYSERR_BADDEVICEID},
        {"event flag", pcmFormat(2, 44100), WAVE_MAPPER, 0x00050000, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        HWAVEOUT h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, c.device, &c.format, 0, 0, c.flags), c.expected) << c.name;
        EXPECT_EQ(h, nullptr) << c.name;
    }
    const WAVEFORMATEX good = pcmFormat(2, 44100);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(sink->opens(), 0);
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
}

TEST_F(WaveOutTest, NoBackendMeansNoDriver) {
    // Two ways to have no output, a factory that returns no backend and a backend that fails to
    // open, must give the same error and leave no handle behind.
    waveOutUseBackend([] { return std::unique_ptr<WaveOutBackend>(); });
    HWAVEOUT h = nullptr;
    const WAVEFORMATEX format = pcmFormat(2, 44100);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);

    sink = std::make_shared<WaveOutTestSink>();
    sink->setOpenFails(true);
    waveOutUseTestSink(sink);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
}

TEST_F(WaveOutTest, EveryChunkIsRecordedAndReturnedInOrderOnTheLayersThread) {
    open(WaveOutTestSink::Pacing::Immediate);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    // Three different lengths let a swapped or merged chunk show up; 1024 frames fill a slot
    // exactly.
    ASSERT_EQ(write(0, 100), MMSYSERR_NOERROR);
    ASSERT_EQ(write(1, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(write(2, 1024), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.waitDone(3));
    // Closing before the checks puts WOM_CLOSE into the log as well, after which no more messages
    // are expected.
    closeAll();

    const auto chunks = sink->chunks();
    ASSERT_EQ(chunks.size(), 3u);
    const size_t frames[] = {100, 1, 1024};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].bytes, std::vector<char>(data.begin() + i * 4096,
                                                     data.begin() + i * 4096 + frames[i] * 4));
        EXPECT_EQ(chunks[i].handle, 1);
    }
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.messages,
              (std::vector<UINT>{WOM_OPEN, WOM_DONE, WOM_DONE, WOM_DONE, WOM_CLOSE}));
    EXPECT_EQ(events.done, (std::vector<const WAVEHDR*>{&headers[0], &headers[1], &headers[2]}));
    for (std::thread::id id : events.threads) {
        // Every message, open and close included, must arrive on one and the same thread, which is
        // not the caller's.
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, events.threads.front());
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(headers[i].dwFlags & WHDR_DONE);
        EXPECT_FALSE(headers[i].dwFlags & WHDR_INQUEUE);
    }
}

TEST_F(WaveOutTest, QueuedHeadersAreProtectedAndResetReturnsThemAll) {
    open(WaveOutTestSink::Pacing::Held);
    WAVEHDR unprepared{};
    unprepared.lpData = data.data();
    unprepared.dwBufferLength = 16;
    EXPECT_EQ(waveOutWrite(handle, &unprepared, sizeof(WAVEHDR)), WAVERR_UNPREPARED);

    ASSERT_EQ(write(0, 512), MMSYSERR_NOERROR);
    ASSERT_EQ(write(1, 512), MMSYSERR_NOERROR);
    // Waits until the sink holds both chunks, so the checks below meet headers that are really in
    // the queue.
    ASSERT_TRUE(sink->waitForWrites(2, 5000));
    EXPECT_EQ(events.doneCount(), 0u); // held: nothing has played
    EXPECT_EQ(waveOutUnprepareHeader(handle, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(handle, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);

    // One chunk of 512 frames plays and the reset drops the other, which is why both the played
    // and the dropped count are 512 below.
    sink->release(1);
    ASSERT_TRUE(events.waitDone(1));
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    // Back before waveOutReset returned, each with its WOM_DONE.
    EXPECT_EQ(events.doneCount(), 2u);
    EXPECT_TRUE(headers[1].dwFlags & WHDR_DONE);
    EXPECT_EQ(sink->droppedFrames(), 512u);
    EXPECT_EQ(sink->playedFrames(), 512u);
    // Being done does not unprepare a header, so both still count until closeAll.
    EXPECT_EQ(waveOutPreparedHeaderCount(), 2);
    closeAll();
    EXPECT_EQ(waveOutPreparedHeaderCount(), 0);
    EXPECT_EQ(waveOutOpenHandleCount(), 0);
    // closeAll has set the handle to null, which must be refused as invalid.
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutTest, ThePacedSinkCompletesAChunkAfterItsPlayingTime) {
    // 4410 frames at 44100 Hz play for 100 ms.
    open(WaveOutTestSink::Pacing::RealTime);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(write(0, 1000), MMSYSERR_NOERROR);
    ASSERT_EQ(write(1, 1000), MMSYSERR_NOERROR);
    ASSERT_EQ(write(2, 1000), MMSYSERR_NOERROR);
    ASSERT_EQ(write(3, 1000), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.waitDone(4));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 4000 / 44100 s is about 90.7 ms, and the bound lies just under it. There is no upper bound,
    // as a busy machine may finish later.
    EXPECT_GE(elapsed, std::chrono::milliseconds(89)); // 4000 frames
    EXPECT_EQ(sink->playedFrames(), 4000u);
    closeAll();
    EXPECT_EQ(sink->droppedFrames(), 0u);
}

TEST_F(WaveOutTest, WriteFailuresOfTheSinkReachTheCaller) {
    open(WaveOutTestSink::Pacing::Immediate);
    // The sink takes one write and fails the next, and the error must come back from waveOutWrite
    // itself. Only the first header gets a WOM_DONE to wait for.
    sink->setWriteFailsAfter(1);
    EXPECT_EQ(write(0, 10), MMSYSERR_NOERROR);
    EXPECT_EQ(write(1, 10), MMSYSERR_ERROR);
    ASSERT_TRUE(events.waitDone(1));
    closeAll();
    EXPECT_EQ(sink->writes(), 1);
}

TEST(GetTickCountTest, CountsMilliseconds) {
    const DWORD first = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const DWORD second = GetTickCount();
    // Unsigned subtraction stays right when the counter wraps between the readings: from
    // 4294967280 to 14 is 30. One millisecond less than the sleep is accepted, as the two clocks
    // may differ slightly.
    EXPECT_GE(second - first, 29u);
}

} // namespace
