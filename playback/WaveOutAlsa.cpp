#include "playback/WaveOutAlsa.h"

#include "playback/WaveOutBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

namespace {

// ALSA's buffer in two periods: the handle's thread wakes once a period to refill it, and 75 ms
// of sound are always left to ride out a busy moment of that thread. A reset drops the buffer, so
// it is heard at once whatever its length.
constexpr unsigned kBufferMicroseconds = 150000;
constexpr unsigned kPeriodMicroseconds = 75000;
// The longest a write waits for room, so that a reset or close is served soon.
constexpr int kWaitMilliseconds = 50;

class WaveOutAlsa : public WaveOutBackend {
public:
    ~WaveOutAlsa() override { close(); }

    MMRESULT open(const WAVEFORMATEX& format) override {
        const snd_pcm_format_t sampleFormat = sampleFormatOf(format);
        if (sampleFormat == SND_PCM_FORMAT_UNKNOWN) {
            return WAVERR_BADFORMAT;
        }
        if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            pcm_ = nullptr;
            return MMSYSERR_NODRIVER;
        }
        if (!configure(sampleFormat, format)) {
            close();
            return WAVERR_BADFORMAT;
        }
        return MMSYSERR_NOERROR;
    }

    // Asks the PCM's configuration space without configuring it, so nothing is started.
    MMRESULT query(const WAVEFORMATEX& format) override {
        const snd_pcm_format_t sampleFormat = sampleFormatOf(format);
        if (sampleFormat == SND_PCM_FORMAT_UNKNOWN) {
            return WAVERR_BADFORMAT;
        }
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            return MMSYSERR_NODRIVER;
        }
        snd_pcm_hw_params_t* hw = nullptr;
        bool accepted = snd_pcm_hw_params_malloc(&hw) >= 0 && snd_pcm_hw_params_any(pcm, hw) >= 0;
        accepted = accepted && snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
                   snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                   snd_pcm_hw_params_set_format(pcm, hw, sampleFormat) >= 0 &&
                   snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels) >= 0 &&
                   snd_pcm_hw_params_test_rate(pcm, hw, format.nSamplesPerSec, 0) >= 0;
        if (hw != nullptr) {
            snd_pcm_hw_params_free(hw);
        }
        snd_pcm_close(pcm);
        return accepted ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }

    uint64_t write(const char* data, uint64_t frames) override {
        if (pcm_ == nullptr) {
            return frames;
        }
        const int ready = snd_pcm_wait(pcm_, kWaitMilliseconds);
        if (ready == 0) {
            return 0;
        }
        if (ready < 0 && !recover(ready)) {
            return frames;
        }
        const auto piece = static_cast<snd_pcm_uframes_t>(std::min<uint64_t>(frames, period_));
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, piece);
        if (written >= 0) {
            return static_cast<uint64_t>(written);
        }
        if (written == -EAGAIN) {
            return 0;
        }
        // A device that cannot recover drops the chunk rather than stall the playback.
        return recover(static_cast<int>(written)) ? 0 : frames;
    }

    uint64_t pendingFrames() override {
        if (pcm_ == nullptr) {
            return 0;
        }
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED &&
            state != SND_PCM_STATE_DRAINING) {
            return 0; // an underrun: everything taken has played
        }
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) {
            return 0;
        }
        return static_cast<uint64_t>(delay);
    }

    void flush() override {
        if (pcm_ != nullptr && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
            snd_pcm_start(pcm_);
        }
    }

    void drop() override {
        if (pcm_ == nullptr) {
            return;
        }
        // With nothing left to play, drain, so that a plugin writes out what it still holds.
        if (pendingFrames() == 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) {
            snd_pcm_drain(pcm_);
        } else {
            snd_pcm_drop(pcm_);
        }
        snd_pcm_prepare(pcm_);
    }

    void close() override {
        if (pcm_ != nullptr) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }

private:
    static snd_pcm_format_t sampleFormatOf(const WAVEFORMATEX& format) {
        if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
            switch (format.wBitsPerSample) {
            case 32:
                return SND_PCM_FORMAT_FLOAT_LE;
            case 64:
                return SND_PCM_FORMAT_FLOAT64_LE;
            default:
                return SND_PCM_FORMAT_UNKNOWN;
            }
        }
        switch (format.wBitsPerSample) {
        case 8:
            return SND_PCM_FORMAT_U8;
        case 16:
            return SND_PCM_FORMAT_S16_LE;
        case 24:
            return SND_PCM_FORMAT_S24_3LE;
        case 32:
            return SND_PCM_FORMAT_S32_LE;
        default:
            return SND_PCM_FORMAT_UNKNOWN;
        }
    }

    bool recover(int error) { return snd_pcm_recover(pcm_, error, 1) >= 0; }

    // The hardware and software parameters, as snd_pcm_set_params would set them but with the
    // buffer and period times chosen apart. A device that takes neither time keeps its own.
    bool configure(snd_pcm_format_t sampleFormat, const WAVEFORMATEX& format) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = format.nSamplesPerSec;
        unsigned bufferTime = kBufferMicroseconds;
        unsigned periodTime = kPeriodMicroseconds;
        if (snd_pcm_hw_params_any(pcm_, hw) < 0 ||
            snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1) < 0 ||
            snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(pcm_, hw, sampleFormat) < 0 ||
            snd_pcm_hw_params_set_channels(pcm_, hw, format.nChannels) < 0 ||
            snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr) < 0 ||
            rate != format.nSamplesPerSec) {
            return false;
        }
        snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferTime, nullptr);
        snd_pcm_hw_params_set_period_time_near(pcm_, hw, &periodTime, nullptr);
        if (snd_pcm_hw_params(pcm_, hw) < 0) {
            return false;
        }
        snd_pcm_uframes_t bufferSize = 0;
        snd_pcm_uframes_t periodSize = 0;
        if (snd_pcm_get_params(pcm_, &bufferSize, &periodSize) < 0 || periodSize == 0) {
            periodSize = 1024;
            bufferSize = 4096;
        }
        period_ = periodSize;
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        // Playing starts once the buffer is full (or on flush), and a wait ends when a period
        // is free.
        return snd_pcm_sw_params_current(pcm_, sw) >= 0 &&
               snd_pcm_sw_params_set_start_threshold(pcm_, sw,
                                                     bufferSize / periodSize * periodSize) >= 0 &&
               snd_pcm_sw_params_set_avail_min(pcm_, sw, periodSize) >= 0 &&
               snd_pcm_sw_params(pcm_, sw) >= 0;
    }

    snd_pcm_t* pcm_ = nullptr;
    uint64_t period_ = 1024;
};

} // namespace

std::unique_ptr<WaveOutBackend> makeWaveOutAlsa() {
    return std::make_unique<WaveOutAlsa>();
}
