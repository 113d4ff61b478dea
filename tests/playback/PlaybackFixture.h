#pragma once

#include "app/Controller.h"
#include "playback/AudioDevice.h"
#include "playback/WaveOutTestSink.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TrackAudio;
class TracksGroup;

namespace playbacktest {

// One audio track of a test project: its samples (interleaved, 16-bit) and its cursor.
struct TrackSpec {
    std::vector<int16_t> samples;
    uint64_t cursor = 0;
};

// The mix the device should deliver: every track from its cursor, summed and clamped to
// -32767 ... 32767, as long as the longest of them.
std::vector<int16_t> expectedMix(const std::vector<TrackSpec>& tracks, int channels);
std::vector<int16_t> asSamples(const std::vector<char>& bytes);
// Output bytes of a format as floats of full scale 1.
std::vector<float> asFloats(const std::vector<char>& bytes, const WAVEFORMATEX& format);
// A sound file written from floats (libsndfile converts them to the format, default float WAV).
bool writeFloatSoundFile(const std::string& path, const std::vector<float>& samples, int channels,
                         int rate, int format = 0);
// Samples with a constant value.
std::vector<int16_t> constantSamples(size_t frames, int channels, int16_t value);

// A controller in a temporary home, its playback device over a test sink, and one project.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the sink used by handles opened from now on.
    void useSink(WaveOutTestSink::Pacing pacing, double speed = 1.0);
    std::shared_ptr<TrackAudio> addTrack(const TrackSpec& source, int channels, int rate = 44100);
    std::shared_ptr<TrackAudio> addFloatTrack(const std::vector<float>& samples, int channels,
                                              int rate = 44100, int format = 0);
    // Offers the project's parameters and plays it, as the controller does.
    bool play();
    // Waits until the device is idle; false after timeoutMs.
    bool waitIdle(int timeoutMs = 10000);
    AudioDevice& device() { return *controller->audioDevice(); }

    std::unique_ptr<testsupport::TempDir> home;
    std::unique_ptr<testsupport::ScopedEnv> homeEnv;
    std::shared_ptr<WaveOutTestSink> sink;
    std::unique_ptr<Controller> controller;
    std::shared_ptr<TracksGroup> group;
    int trackCount = 0;
};

} // namespace playbacktest
