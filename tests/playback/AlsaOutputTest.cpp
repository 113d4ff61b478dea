/*
 * Plays a short mix through the system's ALSA library and compares the bytes that come out with
 * the samples that went in. Each test writes an ".asoundrc" into a temporary home, then starts
 * this same executable again with HOME set to that directory. The child writes the samples to a
 * sound file, plays it and reports the result through its exit code alone. The parent reads the
 * output file only after the child has ended, and rebuilds the expected samples with the function
 * the child used.
 */
#include "tests/playback/AlsaChild.h"
#include "tests/playback/PlaybackFixture.h"

#include "app/Controller.h"
#include "audio/TrackAudio.h"
#include "playback/AudioDevice.h"
#include "playback/WaveOut.h"
#include "project/TracksGroup.h"
#include "tests/support/PacedAlsaFifo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace playbacktest {

namespace {

// The failure messages of the tests spell out 10 and 11, so these values and those texts must
// change together.
constexpr int kChildPlayRefused = 10;
constexpr int kChildNeverIdle = 11;
constexpr int kChildNoHome = 12;
constexpr int kChildTrackFailed = 13;

} // namespace

std::vector<int16_t> alsaCheckSamples() {
    return testsupport::sineSamples(4410, 2, 44100, 440.0);
}

std::vector<float> alsaCheckFloatSamples() {
    std::vector<float> out;
    for (int16_t s : alsaCheckSamples()) {
        // Dividing by 32768 brings the sample into -1 to 1, and 0.75 scales it down: 16384 becomes
        // 0.5, then 0.375.
        out.push_back(static_cast<float>(s) / 32768.0f * 0.75f);
    }
    return out;
}

int runAlsaChild(bool floatTrack) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return kChildNoHome;
    }
    waveOutUseSystemOutput();
    Controller controller;
    auto group = controller.newTracksGroup();
    const std::string path = std::string(home) + "/mix.wav";
    const bool written = floatTrack
                             ? writeFloatSoundFile(path, alsaCheckFloatSamples(), 2, 44100)
                             : testsupport::writeSoundFile(path, alsaCheckSamples(), 2, 44100);
    if (!group || !written) {
        return kChildTrackFailed;
    }
    group->openTrackAudio(path);
    if (!controller.play(group)) {
        return kChildPlayRefused;
    }
    // The parent waits for this process without a time limit, so the deadline here is what keeps a
    // playback that never ends from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (controller.audioDevice()->currentState() != AudioDevice::kIdle) {
        if (std::chrono::steady_clock::now() > deadline) {
            return kChildNeverIdle;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

namespace {

// Runs this executable as the ALSA child with HOME set to home; returns its exit code or -1.
int runChild(const std::string& home, bool floatTrack) {
    // The inherited HOME is left out, since with two entries a lookup could find the old one
    // first.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("HOME=" + home);
    // These pointers refer into the strings of env, so env must not grow or change from here until
    // the spawn.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string flag = "--alsa-child";
    std::string kind = floatTrack ? "float" : "pcm";
    char* argv[] = {self.data(), flag.data(), kind.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, so anything but 0 means no
    // child to wait for.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    // A child ended by a signal has no exit code and counts as -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Writes an ".asoundrc" into home that sends the default PCM to ALSA's file plugin; returns the
// path of the file.
std::string useFilePlugin(const testsupport::TempDir& home) {
    const std::string output = home.file("out.raw");
    testsupport::writeFileOutputConfig(home.file(".asoundrc"), output);
    return output;
}

bool alsaLoads() {
    void* library = dlopen("libasound.so.2", RTLD_NOW);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

// The real ALSA backend, with the default PCM sent to ALSA's file plugin by an ".asoundrc" in a
// temporary home: the bytes of the mix must arrive in the file.
TEST(AlsaOutputTest, AShortMixArrivesInTheFilePluginsFile) {
    if (!alsaLoads()) {
        GTEST_SKIP() << "libasound cannot be loaded, so the ALSA output cannot be checked";
    }
    testsupport::TempDir home;
    const std::string output = useFilePlugin(home);
    const int code = runChild(home.path().string(), false);
    ASSERT_EQ(code, 0) << "the child process failed (10: play refused, 11: never idle)";

    const std::vector<char> bytes = testsupport::readBytes(output);
    const std::vector<int16_t> samples = alsaCheckSamples();
    // 4410 stereo frames are 8820 samples, or 17640 bytes. The size must match first, as memcmp
    // would otherwise read past the shorter buffer.
    ASSERT_EQ(bytes.size(), samples.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);
}

// A float track goes to ALSA as FLOAT_LE: the file holds the track's very floats.
TEST(AlsaOutputTest, AFloatTrackArrivesAsFloats) {
    if (!alsaLoads()) {
        GTEST_SKIP() << "libasound cannot be loaded, so the ALSA output cannot be checked";
    }
    testsupport::TempDir home;
    const std::string output = useFilePlugin(home);
    const int code = runChild(home.path().string(), true);
    ASSERT_EQ(code, 0) << "the child process failed (10: play refused, 11: never idle)";

    const std::vector<char> bytes = testsupport::readBytes(output);
    const std::vector<float> samples = alsaCheckFloatSamples();
    // Four bytes per float make 35280 bytes, twice the 16-bit case.
    ASSERT_EQ(bytes.size(), samples.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);
}

} // namespace
} // namespace playbacktest
