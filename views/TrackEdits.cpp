#include "views/TrackEdits.h"

#include "audio/AudioBlock.h"
#include "audio/AudioFile.h"
#include "audio/TrackAudio.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace TrackEdits {

namespace {

constexpr uint64_t clipboardMemoryLimit = 4194304;
// -20 dBFS of the 16-bit full scale.
constexpr double levelPeak = 3276.7;

uint64_t framesFrom(const TrackAudio& track, uint64_t first, uint64_t count) {
    const uint64_t total = track.params.frames;
    return first >= total ? 0 : std::min(count, total - first);
}

} // namespace

void writeFrames(TrackAudio& track, uint64_t first, uint64_t count, const std::string& path) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    AudioFile file;
    if (!file.open(path, AudioFile::Write, &track.params)) {
        throw std::runtime_error("Can't create or overwrite file: " + path);
    }
    const uint64_t frames = framesFrom(track, first, count);
    track.seek(static_cast<int32_t>(first));
    const uint64_t done = copyInChunks(
        frames, track.params.frameSize(),
        [&track](void* buffer, uint64_t n) { return track.read(buffer, n); },
        [&file](const void* buffer, uint64_t n) { return file.writeFrames(buffer, n); });
    file.close();
    if (done != frames) {
        throw std::runtime_error("Can't create or overwrite file: " + path);
    }
}

bool overwrite(TrackAudio& track, uint64_t first, uint64_t count, Fill fill) {
    if (!track.params.isPcm16()) {
        throw std::runtime_error("Only 16-bit tracks can be changed.");
    }
    const uint64_t frames = framesFrom(track, first, count);
    if (frames == 0) {
        return false;
    }
    AudioParams params = track.params;
    params.frames = 0;
    AudioBlock block(params, true, clipboardMemoryLimit);
    const uint32_t channels = std::max<uint32_t>(params.channels, 1);
    const double rate = params.rate ? params.rate : 44100.0;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> noise(-levelPeak, levelPeak);
    std::vector<int16_t> samples;
    for (uint64_t done = 0; done < frames;) {
        const uint64_t chunk = std::min(frames - done, copyChunkFrames);
        samples.assign(chunk * channels, 0);
        for (uint64_t i = 0; i < chunk && fill != Fill::Silence; ++i) {
            double value = 0;
            if (fill == Fill::Noise) {
                value = noise(random);
            } else {
                value = levelPeak * std::sin(2.0 * M_PI * 1000.0 * double(done + i) / rate);
            }
            for (uint32_t c = 0; c < channels; ++c) {
                samples[i * channels + c] = static_cast<int16_t>(std::lround(value));
            }
        }
        if (block.write(samples.data(), chunk) != chunk) {
            return false;
        }
        done += chunk;
    }
    std::lock_guard<std::mutex> lock(*track.mutex);
    return track.insertAudio(first, block, false);
}

} // namespace TrackEdits
