/*
 * Builds the tracks that the processor tests read, either over a sound file written into a
 * temporary directory or in memory from raw frames, and holds the main function of the test
 * program. makeTrackIn converts 16-bit samples and passes the bytes on to makeTrackFromBytes.
 * Failures to build a track are reported to the running test without ending it.
 */
#include "tests/processor/TestTracks.h"

#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"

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
    // Shared by the whole program, so two tracks made in one directory get different names, such
    // as track0.wav and track1.wav, and the second does not overwrite the file of the first.
    static std::atomic<int> counter{0};
    const std::string path = dir.file("track" + std::to_string(counter++) + ".wav");
    if (!testsupport::writeSoundFile(path, samples, channels, rate, format)) {
        ADD_FAILURE() << "cannot write " << path;
        return nullptr;
    }
    return std::make_shared<TrackAudio>(path);
}

AudioParams formatOf(uint32_t bits, bool isFloat, uint32_t channels) {
    AudioParams params;
    params.bits = bits;
    params.isFloat = isFloat;
    params.isSigned = true;
    params.channels = channels;
    params.rate = 44100;
    const uint16_t probe = 1;
    // The lower byte of 1 comes first in memory on a little-endian host, so a first byte of 0
    // means big-endian.
    params.bigendian = *reinterpret_cast<const uint8_t*>(&probe) == 0;
    return params;
}

std::shared_ptr<TrackAudio> makeTrackFromBytes(const AudioParams& params,
                                               const std::vector<uint8_t>& frames) {
    auto track = TrackAudio::inFormat(params);
    const uint64_t frameSize = params.frameSize();
    // The added one keeps the size above zero when frames is empty.
    AudioBlock block(params, true, frames.size() + 1);
    std::lock_guard<std::mutex> lock(*track->mutex);
    // Whole frames are counted: 10 bytes with a frame size of 4 give 2. A frame size of 0 gives 0
    // frames instead of a division by zero.
    block.write(frames.data(), frameSize ? frames.size() / frameSize : 0);
    if (!track->insertAudio(0, block, true)) {
        ADD_FAILURE() << "cannot fill a track of " << params.bits << " bits";
    }
    return track;
}

std::shared_ptr<TrackAudio> makeTrackIn(const AudioParams& params,
                                        const std::vector<int16_t>& samples) {
    const AudioParams from = formatOf(16, false, params.channels);
    // Sized per sample, not per frame: 10000 samples at 24 bits need 30000 bytes.
    std::vector<uint8_t> frames(samples.size() * (params.bits / 8));
    SampleFormat::convert(samples.data(), from, samples.size(), params, frames.data());
    return makeTrackFromBytes(params, frames);
}

std::vector<int16_t> trackSamples(TrackAudio& track) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    std::vector<int16_t> out(track.params.frames * track.params.channels);
    const uint64_t got = track.readAt(out.data(), track.params.frames, 0);
    // Cut to the frames actually read, so a short read shows as a shorter result instead of zeros
    // at the end.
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
        // Done before dir goes out of scope, so the program has left the temporary directory by
        // the time it is removed.
        std::filesystem::current_path(previous);
    }
    return result;
}
