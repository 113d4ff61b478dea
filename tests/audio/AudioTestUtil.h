#pragma once

#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "core/AudioParams.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace audiotest {

inline AudioParams pcm16(uint32_t channels = 1, uint32_t rate = 44100) {
    AudioParams params;
    params.bits = 16;
    params.isSigned = true;
    params.channels = channels;
    params.rate = rate;
    return params;
}

// A clipboard-like memory block holding the samples.
inline std::unique_ptr<AudioBlock> memoryBlock(const std::vector<int16_t>& samples,
                                               uint32_t channels = 1) {
    auto block = std::make_unique<AudioBlock>(pcm16(channels), true, 4194304);
    block->write(samples.data(), samples.size() / channels);
    return block;
}

// Samples 0, 1, 2, ... from start, wrapping inside the 16-bit range.
inline std::vector<int16_t> counting(size_t count, int start) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>((start + static_cast<int>(i)) % 32000);
    }
    return out;
}

// Every frame of the track, read through readAt from 0.
inline std::vector<int16_t> allSamples(TrackAudio& track) {
    std::vector<int16_t> out(track.params.frames * track.params.channels);
    if (out.empty()) {
        return out;
    }
    const uint64_t got = track.readAt(out.data(), track.params.frames, 0);
    out.resize(got * track.params.channels);
    return out;
}

// The chain as (block id, content id, offset, length) per block.
using ChainEntry = std::tuple<uint32_t, uint32_t, uint64_t, uint64_t>;
inline std::vector<ChainEntry> chainOf(const TrackAudio& track) {
    std::vector<ChainEntry> out;
    for (const AudioBlock* b = track.first; b && out.size() <= track.blocks.size(); b = b->next) {
        out.emplace_back(b->id, b->contentId, b->offset, b->length());
    }
    return out;
}

// Runs a test with the current directory moved to dir, where spill files land.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::filesystem::path& dir)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCurrentDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

inline std::vector<std::string> fileNames(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace audiotest
