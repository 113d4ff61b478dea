// The project file: bytes as "tembrix_project.json" of a project directory that holds a stored
// audio track and a marks file, opened as "Open Project..." does.
#include "audio/TrackAudio.h"
#include "project/TrackMarks.h"
#include "project/TracksGroup.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path& projectDirectory() {
    static const fs::path dir = fuzzsupport::workDirectory() / "project";
    return dir;
}

// A saved project: one audio track stored in it, one read in place, two marks tracks.
std::string savedProject(const fs::path& dir) {
    const fs::path source = fuzzsupport::workDirectory() / "source.wav";
    fuzzsupport::writeSound(source, 200, 2);
    TracksGroup group;
    group.openTrackAudio(source.string())->storedInProject = true;
    group.openTrackAudio(source.string());
    group.newTrackMarks()->addMark(10, 5, "first", false);
    group.newTrackMarks()->addMark(0, 1, "", false);
    group.saveProjectAs(dir.string());
    return fuzzsupport::readText(dir / "tembrix_project.json");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string saved = savedProject(projectDirectory());
    fuzzsupport::seedEmptyCorpora(*argc, *argv, [&] {
        return std::vector<std::string>{saved, "{\"audio_params\": {}, \"tracks\": []}"};
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writeBytes(projectDirectory() / "tembrix_project.json", data, size);
    TracksGroup group;
    try {
        group.openProject(projectDirectory().string());
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::vector<std::shared_ptr<TrackAudio>> audio;
    group.getTracksAudio(audio);
    for (const auto& track : audio) {
        std::vector<uint8_t> buffer(4096 * track->params.frameSize() + 1);
        std::lock_guard<std::mutex> lock(*track->mutex);
        track->readAt(buffer.data(), 4096, 0);
    }
    return 0;
}
