// Sound-file opening through a track: bytes written to a file, opened as "Open Audio" does and
// read through to the end.
#include "audio/TrackAudio.h"
#include "tests/fuzz/FuzzSupport.h"

#include <sndfile.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

// Seeds the corpus with one short stereo sound for each format, so the fuzzer starts from
// well-formed headers of several containers and sample types.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::seedEmptyCorpora(*argc, *argv, [] {
        const int formats[] = {
            SF_FORMAT_WAV | SF_FORMAT_PCM_16,  SF_FORMAT_WAV | SF_FORMAT_FLOAT,
            SF_FORMAT_WAV | SF_FORMAT_PCM_U8,  SF_FORMAT_WAV | SF_FORMAT_PCM_24,
            SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_NIST | SF_FORMAT_PCM_16,
            SF_FORMAT_VOC | SF_FORMAT_PCM_16,  SF_FORMAT_MAT4 | SF_FORMAT_PCM_16,
        };
        std::vector<std::string> seeds;
        for (int format : formats) {
            // The one path is reused for each format, so readText must copy the bytes out before
            // the next pass overwrites them. A format that libsndfile refuses is left out of the
            // seeds.
            const fs::path path = fuzzsupport::workDirectory() / "seed.snd";
            if (fuzzsupport::writeSound(path, 64, 2, format)) {
                seeds.push_back(fuzzsupport::readText(path));
            }
        }
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path path = fuzzsupport::workDirectory() / "input.wav";
    fuzzsupport::writeBytes(path, data, size);
    try {
        TrackAudio track(path.string());
        // Room for 1024 frames of the opened file's own layout, which is known only after the
        // constructor has parsed the input. The extra byte keeps the vector non-empty even for a
        // frame size of zero.
        std::vector<uint8_t> buffer(1024 * track.params.frameSize() + 1);
        track.seek(0);
        // Stops at the first read that returns zero or less, and after 256 reads (262144 frames)
        // at the latest, which bounds the time one input can take.
        for (int i = 0; i < 256 && track.read(buffer.data(), 1024) > 0; ++i) {
        }
        track.readAt(buffer.data(), 1024, static_cast<int32_t>(track.params.frames / 2));
    } catch (const std::runtime_error&) {
        return 0;
    }
    return 0;
}
