// The track index: bytes as "track.json" of a track directory whose content files are in place,
// opened as project opening does; a track that opens is read, edited, undone and redone.
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

AudioParams stereo16() {
    AudioParams params;
    params.bits = 16;
    params.isSigned = true;
    params.channels = 2;
    params.rate = 44100;
    return params;
}

const fs::path& trackDirectory() {
    static const fs::path dir = fuzzsupport::workDirectory() / "track";
    return dir;
}

void readThrough(TrackAudio& track) {
    std::vector<int16_t> buffer(1024 * 2);
    track.seek(0);
    for (int i = 0; i < 64 && track.read(buffer.data(), 1024) > 0; ++i) {
    }
}

// A real track with a history: an insert, a removal, and an overwrite that is undone.
std::string savedIndex(const fs::path& dir, bool undone) {
    const fs::path source = fuzzsupport::workDirectory() / "source.wav";
    fuzzsupport::writeSound(source, 300, 2);
    TrackAudio track(source.string());
    AudioBlock clip(stereo16(), true, 1 << 20);
    std::vector<int16_t> samples(2 * 40, 7);
    clip.write(samples.data(), 40);
    track.insertAudio(100, clip, true);
    track.removeAudio(20, 30);
    track.insertAudio(0, clip, false);
    if (undone) {
        track.undo();
    }
    track.save(dir.string());
    return fuzzsupport::readText(dir / "track.json");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    savedIndex(trackDirectory(), true);
    fuzzsupport::writeSound(trackDirectory() / "7.wav", 50, 1);
    fuzzsupport::seedEmptyCorpora(*argc, *argv, [] {
        return std::vector<std::string>{
            savedIndex(fuzzsupport::workDirectory() / "seed0", false),
            savedIndex(fuzzsupport::workDirectory() / "seed1", true),
            fuzzsupport::readText(trackDirectory() / "track.json"),
        };
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writeBytes(trackDirectory() / "track.json", data, size);
    TrackAudio track(stereo16());
    try {
        track.open(trackDirectory().string());
    } catch (const std::runtime_error&) {
        // Refused with its own message: what the loader must do with a damaged index.
        return 0;
    }
    readThrough(track);
    while (track.undo()) {
        readThrough(track);
    }
    while (track.redo()) {
        readThrough(track);
    }
    AudioBlock clip(stereo16(), true, 1 << 20);
    std::vector<int16_t> samples(2 * 10, 3);
    clip.write(samples.data(), 10);
    track.insertAudio(5, clip, true);
    track.removeAudio(2, 25);
    track.insertAudio(track.params.frames / 2, clip, false);
    readThrough(track);
    while (track.undo()) {
    }
    readThrough(track);
    return 0;
}
