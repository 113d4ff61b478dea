#pragma once

// The waveOut sound-output interface. On Windows it is the system's own; elsewhere this layer
// provides the same names and behaviour: every open handle has a thread of its own that feeds a
// backend (ALSA's "default" PCM, or the in-process test sink) and calls the completion callback
// with WOM_DONE once per chunk that has finished playing.

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmreg.h>
#include <mmsystem.h>

#else

#include <cstdint>
#include <functional>
#include <memory>

using UINT = unsigned int;
using DWORD = uint32_t;
using WORD = uint16_t;
using DWORD_PTR = uintptr_t;
using MMRESULT = UINT;
using LPSTR = char*;

struct WaveOutHandle;
using HWAVEOUT = WaveOutHandle*;
using LPHWAVEOUT = HWAVEOUT*;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

// The calling convention of callbacks; only Windows has one to name.
#define CALLBACK

// The callback of CALLBACK_FUNCTION: handle, message, instance, then two message parameters
// (for WOM_DONE the first is the finished header).
using LPWAVECALLBACK = void (*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x00000001;

constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

// Opens the default output (deviceId WAVE_MAPPER or 0) for a PCM format (8, 16, 24 or 32-bit
// integers) or an IEEE float format (32 or 64 bits). The callback, when given with
// CALLBACK_FUNCTION, runs on the handle's own thread: WOM_OPEN first, then WOM_DONE per finished
// header, WOM_CLOSE last. It must not call back into the layer. With WAVE_FORMAT_QUERY nothing is
// opened (handle may be null): the result says whether the output would take the format
// (WAVERR_BADFORMAT when not, MMSYSERR_NODRIVER when there is no output at all).
MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
// Refused with WAVERR_STILLPLAYING while headers are queued; afterwards the handle is gone.
MMRESULT waveOutClose(HWAVEOUT handle);
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size);
// Refused with WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size);
// Queues a prepared header; its bytes are read until its WOM_DONE.
MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size);
// Stops sound at once and returns every queued header as done (each with its WOM_DONE) before
// it returns. Any thread but the callback's.
MMRESULT waveOutReset(HWAVEOUT handle);

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();

// The layer's own additions: the backend that the next waveOutOpen uses, and what a test may
// ask about open handles. Any thread.
class WaveOutBackend;
using WaveOutBackendFactory = std::function<std::unique_ptr<WaveOutBackend>()>;

// ALSA when the layer was built with it, otherwise no device (waveOutOpen fails).
void waveOutUseSystemOutput();
// Every handle opened from now on is fed to a backend made by the factory.
void waveOutUseBackend(WaveOutBackendFactory factory);
// Handles opened and not yet closed; headers prepared and never unprepared, also over handles
// closed since.
int waveOutOpenHandleCount();
int waveOutPreparedHeaderCount();

#endif
