/*
 * Implements the waveOut calls on top of a replaceable backend, with one thread per open handle.
 * Callers' functions check their arguments, change the handle's queue or flags under its mutex and
 * wake the thread; run() feeds the queued bytes to the backend, works out from the backend's
 * pending frames which headers have played, and returns those through the callback. A registry
 * shared by all handles records which are open, which headers are prepared and which factory makes
 * the next backend. Where both mutexes are held, the handle's is taken before the registry's, and
 * new code must keep that order.
 */
#include "playback/WaveOut.h"

#include "playback/WaveOutAlsa.h"
#include "playback/WaveOutBackend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A header handed to the layer and not yet returned.
struct QueuedHeader {
    // Owned by the caller; it and its data must stay valid until the header is returned.
    WAVEHDR* header = nullptr;
    uint64_t bytesTaken = 0; // bytes of the header the backend has taken
    uint64_t endFrame = 0;   // position of its last frame in the backend's stream, once all taken
};

// The longest the handle's thread sleeps while audio it has handed over is still playing.
constexpr std::chrono::milliseconds kMaxPlayWait{100};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by registryMutex.
struct Registry {
    // Membership is what makes a handle valid, so a pointer can be checked without dereferencing
    // it.
    std::set<WaveOutHandle*> handles;
    // Kept by address, so preparing the same header twice counts once.
    std::set<const WAVEHDR*> prepared;
    WaveOutBackendFactory factory; // empty: the system's output
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Copies the factory under the lock but calls it after the lock is released, so a slow factory
// holds up nobody and one that uses the registry cannot deadlock. A null result becomes
// MMSYSERR_NODRIVER in waveOutOpen.
std::unique_ptr<WaveOutBackend> makeBackend() {
    WaveOutBackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        factory = registry().factory;
    }
    if (factory) {
        return factory();
    }
#ifdef TEMBRIX_HAVE_ALSA
    return makeWaveOutAlsa();
#else
    return nullptr;
#endif
}

// Besides the sample type, the derived fields must agree with each other: 16-bit stereo at 44100
// Hz needs nBlockAlign 2 * 16 / 8 = 4 and nAvgBytesPerSec 4 * 44100 = 176400. An accepted format
// has a nonzero nBlockAlign, which run() divides by.
bool validFormat(const WAVEFORMATEX& f) {
    const bool pcm =
        f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 ||
                                            f.wBitsPerSample == 24 || f.wBitsPerSample == 32);
    const bool ieee = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT &&
                      (f.wBitsPerSample == 32 || f.wBitsPerSample == 64);
    return (pcm || ieee) && f.nChannels >= 1 && f.nChannels <= 8 && f.nSamplesPerSec > 0 &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == static_cast<DWORD>(f.nBlockAlign) * f.nSamplesPerSec;
}

} // namespace

// What an HWAVEOUT points to. The backend, format and callback are set before the thread starts
// and stay fixed; the queue, its counters and the request flags are guarded by mutex.
struct WaveOutHandle {
    std::unique_ptr<WaveOutBackend> backend;
    WAVEFORMATEX format{};
    LPWAVECALLBACK callback = nullptr;
    DWORD_PTR instance = 0;

    std::mutex mutex;
    std::condition_variable wake; // the handle's thread: new header, reset or close
    std::condition_variable idle; // waveOutReset: the reset is done
    // Oldest first: the first fed entries wait only to be played, and the one after them may be
    // partly taken.
    std::deque<QueuedHeader> queue;
    size_t fed = 0;           // headers at the front of queue wholly taken by the backend
    uint64_t framesTaken = 0; // frames taken by the backend since open or the last reset
    bool resetRequested = false;
    // A count rather than a flag, so that a waiting waveOutReset cannot miss its completion if
    // another reset is requested before it wakes.
    uint64_t resetsDone = 0;
    bool closing = false;
    std::thread thread;

    // Called with the mutex released, so the client's callback never runs under the handle's lock.
    void notify(UINT message, DWORD_PTR param) {
        if (callback != nullptr) {
            callback(this, message, instance, param, 0);
        }
    }
    void run();
    void returnHeaders(std::unique_lock<std::mutex>& lock, std::deque<QueuedHeader>& done);
};

// Marks the headers done and calls back once for each, in order, without the lock.
void WaveOutHandle::returnHeaders(std::unique_lock<std::mutex>& lock,
                                  std::deque<QueuedHeader>& done) {
    // The flags change under the lock because the caller-side functions test them under it. They
    // change before the callback, so a client woken by WOM_DONE can write the same header again at
    // once.
    for (QueuedHeader& q : done) {
        q.header->dwFlags = (q.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    }
    lock.unlock();
    // From here only the header's address is used, since its owner may already be reusing it.
    for (QueuedHeader& q : done) {
        notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(q.header));
    }
    done.clear();
    lock.lock();
}

// The thread's loop: serve a reset, then a close, then feed one piece, flush, return played
// headers and sleep. The lock is released around backend calls so that waveOutWrite need not wait
// for them; state read before such a call may have changed after it.
void WaveOutHandle::run() {
    notify(WOM_OPEN, 0);
    const uint64_t blockAlign = format.nBlockAlign;
    bool flushed = true;
    std::deque<QueuedHeader> done;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Taking the whole queue at once leaves headers written during the drop in the new queue.
        // Positions restart at 0 because the backend then holds nothing.
        if (resetRequested) {
            done.swap(queue);
            fed = 0;
            framesTaken = 0;
            lock.unlock();
            backend->drop();
            lock.lock();
            returnHeaders(lock, done);
            // Cleared and counted only after the callbacks, so waveOutReset returns after the last
            // WOM_DONE.
            resetRequested = false;
            flushed = true;
            ++resetsDone;
            idle.notify_all();
            continue;
        }
        if (closing) {
            break;
        }

        // Feed the backend from the first header it has not wholly taken.
        if (fed < queue.size()) {
            // The reference survives the unlocked write below: waveOutWrite only appends, and
            // push_back on a deque does not move existing elements.
            QueuedHeader& q = queue[fed];
            // Whole frames only: 10 bytes with a block of 4 give 2 frames, and the last 2 bytes
            // are not played. A header shorter than one frame gives 0 and counts as taken at once,
            // yet still waits its turn behind earlier ones.
            const uint64_t left = (q.header->dwBufferLength - q.bytesTaken) / blockAlign;
            const char* data = q.header->lpData + q.bytesTaken;
            uint64_t taken = 0;
            if (left > 0) {
                lock.unlock();
                // The cap keeps bytesTaken inside the buffer whatever the backend reports.
                taken = std::min(backend->write(data, left), left);
                lock.lock();
            }
            // Only this thread removes headers, so q is still the same element.
            q.bytesTaken += taken * blockAlign;
            framesTaken += taken;
            if (taken == left) {
                q.endFrame = framesTaken;
                ++fed;
            }
            flushed = false;
        }
        // Once nothing more is waiting to be fed, the backend is told to start; otherwise a sound
        // shorter than its buffer might never begin. The flag limits this to once per run of
        // feeding.
        if (fed == queue.size() && !flushed) {
            lock.unlock();
            backend->flush();
            lock.lock();
            flushed = true;
        }

        // Return the headers whose last frame has played.
        uint64_t pending = 0;
        if (fed > 0) {
            lock.unlock();
            pending = backend->pendingFrames();
            lock.lock();
        }
        // With 2000 frames taken and 900 pending, 1100 have played, so a header ending at 1000 is
        // returned and one ending at 2000 stays. The min stops the unsigned subtraction from
        // wrapping if the backend reports more than was taken.
        const uint64_t played = framesTaken - std::min(pending, framesTaken);
        while (fed > 0 && queue.front().endFrame <= played) {
            done.push_back(queue.front());
            queue.pop_front();
            --fed;
        }
        if (!done.empty()) {
            returnHeaders(lock, done);
            continue;
        }
        // Requests may have come in while the lock was released, and a partly taken header must go
        // on without a sleep; the backend's bounded wait in write sets the pace then.
        if (resetRequested || closing || fed < queue.size()) {
            continue;
        }
        if (queue.empty()) {
            wake.wait(lock, [this] { return resetRequested || closing || !queue.empty(); });
            continue;
        }
        // Everything queued is taken; sleep about until the first header has played.
        const uint64_t rate = std::max<uint64_t>(format.nSamplesPerSec, 1);
        // Above zero, as the loop above removed each leading header that had played. At 44100 Hz,
        // 441 frames left give 10 ms, plus 1 to make up for the rounding down.
        const uint64_t framesLeft = queue.front().endFrame - played;
        auto sleep = std::chrono::milliseconds(framesLeft * 1000 / rate + 1);
        // Waking at least this often lets the backend's real position correct the estimate.
        sleep = std::min(sleep, kMaxPlayWait);
        wake.wait_for(lock, sleep,
                      [this] { return resetRequested || closing || fed < queue.size(); });
    }
    lock.unlock();
    backend->close();
    notify(WOM_CLOSE, 0);
}

namespace {

// The handle if it is open; null otherwise.
WaveOutHandle* findHandle(HWAVEOUT handle) {
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry().handles.count(handle) != 0 ? handle : nullptr;
}

// A larger size is accepted, so a caller's extended structure passes.
bool validHeader(LPWAVEHDR header, UINT size) {
    return header != nullptr && size >= sizeof(WAVEHDR) && header->lpData != nullptr;
}

} // namespace

MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
    const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    const DWORD callbackKind = flags & ~WAVE_FORMAT_QUERY;
    if ((handle == nullptr && !query) || format == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (deviceId != WAVE_MAPPER && deviceId != 0) {
        return MMSYSERR_BADDEVICEID;
    }
    // Any other flag bit is refused here too, since only the query bit was masked out.
    if (callbackKind != CALLBACK_FUNCTION && callbackKind != CALLBACK_NULL) {
        return MMSYSERR_INVALFLAG;
    }
    if (!validFormat(*format)) {
        return WAVERR_BADFORMAT;
    }
    std::unique_ptr<WaveOutBackend> backend = makeBackend();
    if (!backend) {
        return MMSYSERR_NODRIVER;
    }
    // The temporary backend is destroyed on return; no handle or thread is made.
    if (query) {
        return backend->query(*format);
    }
    const MMRESULT opened = backend->open(*format);
    if (opened != MMSYSERR_NOERROR) {
        return opened;
    }
    // Owned through the raw pointer until waveOutClose deletes it.
    auto* h = new WaveOutHandle;
    h->backend = std::move(backend);
    h->format = *format;
    if (callbackKind == CALLBACK_FUNCTION) {
        h->callback = reinterpret_cast<LPWAVECALLBACK>(callback);
        h->instance = instance;
    }
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().handles.insert(h);
    }
    // WOM_OPEN can arrive before the caller's variable is set below, so a callback should rely on
    // its handle argument.
    h->thread = std::thread([h] { h->run(); });
    *handle = h;
    return MMSYSERR_NOERROR;
}

// The queue must be empty, so a client that is still playing resets first. Removing the handle
// from the registry makes later calls fail, and the join lets WOM_CLOSE finish before the memory
// is freed.
MMRESULT waveOutClose(HWAVEOUT handle) {
    WaveOutHandle* h = findHandle(handle);
    if (h == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        if (!h->queue.empty()) {
            return WAVERR_STILLPLAYING;
        }
        h->closing = true;
        h->wake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().handles.erase(h);
    }
    h->thread.join();
    delete h;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
    if (findHandle(handle) == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!validHeader(header, size)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> lock(handle->mutex);
    if ((header->dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags |= WHDR_PREPARED;
    std::lock_guard<std::mutex> registryLock(registryMutex());
    registry().prepared.insert(header);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
    if (findHandle(handle) == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // Unlike validHeader, this allows a null lpData, so a header whose buffer is already gone can
    // still be unprepared.
    if (header == nullptr || size < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> lock(handle->mutex);
    if ((header->dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    std::lock_guard<std::mutex> registryLock(registryMutex());
    registry().prepared.erase(header);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
    WaveOutHandle* h = findHandle(handle);
    if (h == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!validHeader(header, size)) {
        return MMSYSERR_INVALPARAM;
    }
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        if ((header->dwFlags & WHDR_PREPARED) == 0) {
            return WAVERR_UNPREPARED;
        }
        if ((header->dwFlags & WHDR_INQUEUE) != 0) {
            return WAVERR_STILLPLAYING;
        }
    }
    // Asked without the lock, as the backend may take a lock of its own. On refusal the flags stay
    // as they were and no WOM_DONE follows.
    const MMRESULT accepted = h->backend->checkWrite(*header);
    if (accepted != MMSYSERR_NOERROR) {
        return accepted;
    }
    std::lock_guard<std::mutex> lock(h->mutex);
    // WHDR_PREPARED is kept, so a header can be written again and again after one prepare.
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    QueuedHeader q;
    q.header = header;
    h->queue.push_back(q);
    h->wake.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
    WaveOutHandle* h = findHandle(handle);
    if (h == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (std::this_thread::get_id() == h->thread.get_id()) {
        return MMSYSERR_ERROR; // from the callback it could never finish
    }
    std::unique_lock<std::mutex> lock(h->mutex);
    h->resetRequested = true;
    // With 3 resets done, this waits for the fourth. An idle handle goes through the same steps.
    const uint64_t target = h->resetsDone + 1;
    h->wake.notify_all();
    h->idle.wait(lock, [h, target] { return h->resetsDone >= target; });
    return MMSYSERR_NOERROR;
}

// Counts from the first call, on a clock that changes of the system time do not affect. Unsigned
// subtraction of two results stays right across one wrap.
DWORD GetTickCount() {
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void waveOutUseSystemOutput() {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().factory = nullptr;
}

// An empty factory has the same effect as waveOutUseSystemOutput.
void waveOutUseBackend(WaveOutBackendFactory factory) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().factory = std::move(factory);
}

int waveOutOpenHandleCount() {
    std::lock_guard<std::mutex> lock(registryMutex());
    return static_cast<int>(registry().handles.size());
}

int waveOutPreparedHeaderCount() {
    std::lock_guard<std::mutex> lock(registryMutex());
    return static_cast<int>(registry().prepared.size());
}
