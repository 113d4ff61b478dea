/*
 * Gives playback tests a controlled place to run and the values to compare with. Its free
 * functions compute the mix a device should deliver, turn captured bytes back into samples and
 * write sound files. The fixture then sets up home directory, sink, controller and project in that
 * order, adds tracks from files it writes itself, plays them and polls the device until it is
 * idle.
 */
#include "tests/playback/PlaybackFixture.h"

#include "audio/TrackAudio.h"
#include "core/AudioParams.h"
#include "core/SampleFormat.h"
#include "playback/WaveOut.h"
#include "project/TracksGroup.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace playbacktest {

std::vector<int16_t> expectedMix(const std::vector<TrackSpec>& tracks, int channels) {
    uint64_t frames = 0;
    for (const TrackSpec& t : tracks) {
        // The cursor counts frames, not samples. A cursor at or past the end adds no length, and
        // the test before the subtraction keeps the unsigned difference from wrapping.
        const uint64_t length = t.samples.size() / channels;
        frames = std::max(frames, length > t.cursor ? length - t.cursor : 0);
    }
    std::vector<int32_t> sum(frames * channels, 0);
    for (const TrackSpec& t : tracks) {
        for (size_t i = t.cursor * channels; i < t.samples.size(); ++i) {
            int32_t& s = sum[i - t.cursor * channels];
            // Clamped after each track, not once at the end, so track order matters: 30000, 10000
            // and -10000 give 32767 and then 22767, not 30000.
            s = std::clamp<int32_t>(s + t.samples[i], -32767, 32767);
        }
    }
    return std::vector<int16_t>(sum.begin(), sum.end());
}

std::vector<int16_t> asSamples(const std::vector<char>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    // Copied as bytes, so the source needs no 16-bit alignment; an odd last byte is dropped.
    std::copy(bytes.data(), bytes.data() + samples.size() * 2,
              reinterpret_cast<char*>(samples.data()));
    return samples;
}

std::vector<float> asFloats(const std::vector<char>& bytes, const WAVEFORMATEX& format) {
    AudioParams params;
    params.bits = format.wBitsPerSample;
    params.isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    params.isSigned = !params.isFloat;
    params.channels = format.nChannels;
    // Counts single values, not frames: 400 bytes of 16-bit stereo give 200. A zeroed format gives
    // none instead of dividing by zero.
    const size_t count = params.bits == 0 ? 0 : bytes.size() / (params.bits / 8);
    std::vector<float> out(count);
    SampleFormat::toFloat(bytes.data(), params, count, 1.0f, out.data());
    return out;
}

bool writeFloatSoundFile(const std::string& path, const std::vector<float>& samples, int channels,
                         int rate, int format) {
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format != 0 ? format : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const auto frames = static_cast<sf_count_t>(samples.size() / channels);
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    return written == frames;
}

std::vector<int16_t> constantSamples(size_t frames, int channels, int16_t value) {
    return std::vector<int16_t>(frames * channels, value);
}

// HOME and the sink are in place before the controller is built, so nothing it does from its
// constructor on can use the real ones.
void DeviceTest::SetUp() {
    home = std::make_unique<testsupport::TempDir>();
    homeEnv = std::make_unique<testsupport::ScopedEnv>("HOME", home->path().c_str());
    useSink(WaveOutTestSink::Pacing::Immediate);
    controller = std::make_unique<Controller>();
    group = controller->newTracksGroup();
}

void DeviceTest::TearDown() {
    group.reset();
    controller.reset();
    waveOutUseSystemOutput();
    homeEnv.reset();
    home.reset();
}

void DeviceTest::useSink(WaveOutTestSink::Pacing pacing, double speed) {
    sink = std::make_shared<WaveOutTestSink>(pacing, speed);
    waveOutUseTestSink(sink);
}

std::shared_ptr<TrackAudio> DeviceTest::addTrack(const TrackSpec& source, int channels, int rate) {
    // Both add methods share the counter, so no two tracks of a test get the same file.
    const std::string path = home->file("track" + std::to_string(++trackCount) + ".wav");
    EXPECT_TRUE(testsupport::writeSoundFile(path, source.samples, channels, rate));
    std::shared_ptr<TrackAudio> track = group->openTrackAudio(path);
    track->cursor = source.cursor;
    return track;
}

std::shared_ptr<TrackAudio> DeviceTest::addFloatTrack(const std::vector<float>& samples,
                                                      int channels, int rate, int format) {
    const std::string path = home->file("track" + std::to_string(++trackCount) + ".wav");
    EXPECT_TRUE(writeFloatSoundFile(path, samples, channels, rate, format));
    return group->openTrackAudio(path);
}

bool DeviceTest::play() {
    return controller->play(group);
}

bool DeviceTest::waitIdle(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The state is checked before the deadline, so a device that is already idle, or never
    // started, gives true even with a timeout of 0.
    while (device().currentState() != AudioDevice::kIdle) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace playbacktest
