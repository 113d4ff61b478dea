#include "tests/processor/TestTracks.h"

#include "audio/TrackAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace processortest {

namespace {
std::string workDir;
}

std::shared_ptr<TrackAudio> makeTrack(const testsupport::TempDir& dir,
                                      const std::vector<int16_t>& samples, int channels, int rate,
                                      int format) {
    static std::atomic<int> counter{0};
    const std::string path = dir.file("track" + std::to_string(counter++) + ".wav");
    if (!testsupport::writeSoundFile(path, samples, channels, rate, format)) {
        ADD_FAILURE() << "cannot write " << path;
        return nullptr;
    }
    return std::make_shared<TrackAudio>(path);
}

std::vector<int16_t> trackSamples(TrackAudio& track) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    std::vector<int16_t> out(track.params.frames * track.params.channels);
    const uint64_t got = track.readAt(out.data(), track.params.frames, 0);
    out.resize(got * track.params.channels);
    return out;
}

const std::string& workDirectory() {
    return workDir;
}

} // namespace processortest

// Runs the tests inside a temporary directory, so spill files never land in the source tree.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::filesystem::path previous = std::filesystem::current_path();
    int result = 0;
    {
        testsupport::TempDir dir;
        std::filesystem::current_path(dir.path());
        processortest::workDir = dir.path().string();
        result = RUN_ALL_TESTS();
        std::filesystem::current_path(previous);
    }
    return result;
}
