#pragma once

#include "core/AudioParams.h"

#include <cstdint>
#include <string>
#include <vector>

class AudioFile;

// A run of stored frames, in memory or in a sound file, seen through a window (offset and trailer)
// so that several blocks can share one content. Not thread-safe: the owning track's mutex
// serialises its users, and every read of a file block is preceded by a seek under that lock.
class AudioBlock {
public:
    enum Kind { Memory = 1, File = 2 };

    // A file block over an existing regular sound file; throws std::runtime_error
    // "Can't open <path>: <reason>" when it cannot be opened.
    explicit AudioBlock(const std::string& path);
    // An empty memory block; it moves to a spill file once it outgrows memoryLimit bytes.
    AudioBlock(const AudioParams& params, bool temporary, uint64_t memoryLimit);
    // A view onto the same content (same content id, offset and trailer); it never frees what it
    // shares, so the original must outlive it.
    AudioBlock(const AudioBlock& other);
    AudioBlock& operator=(const AudioBlock&) = delete;
    virtual ~AudioBlock();

    // Visible frames: stored frames less offset and trailer, never below 0.
    uint64_t length() const;
    // Moves the read position (clamped to length) unless query is set; returns it.
    uint64_t seek(uint64_t frames, bool query = false);
    // Reads up to frames visible frames from the position on; returns the frames read.
    uint64_t read(void* buffer, uint64_t frames);
    // Appends frames after the last stored frame (spilling to a file first when the memory limit
    // would be passed; throws std::logic_error "Cannot write data to audio file." if it cannot
    // create one). Returns the frames appended: fewer when the file takes fewer (a full disk),
    // 0 when the move to the spill file ends short, the stored frames then still in memory.
    uint64_t write(const void* buffer, uint64_t frames);

    AudioParams params;
    std::vector<uint8_t> memory;
    int32_t kind = Memory;
    const uint8_t* data = nullptr;
    uint64_t memoryLimit = 0;
    AudioFile* file = nullptr;
    uint64_t position = 0;
    bool temporary = false;
    bool ownsFile = false;
    uint32_t id = 0;
    uint32_t contentId = 0;
    AudioBlock* prev = nullptr;
    AudioBlock* next = nullptr;
    uint64_t offset = 0;
    uint64_t trailer = 0;
};

// Frames moved per chunk by the copies below.
constexpr uint64_t copyChunkFrames = 131072;

// Moves up to frames frames a chunk at a time: read(buffer, n) fills the buffer, write(buffer, n)
// takes it. Stops at the first short read or write; returns the frames written.
template <class Read, class Write>
uint64_t copyInChunks(uint64_t frames, uint64_t frameSize, Read read, Write write) {
    if (frameSize == 0) {
        return 0;
    }
    std::vector<uint8_t> buffer((frames < copyChunkFrames ? frames : copyChunkFrames) * frameSize);
    uint64_t written = 0;
    while (written < frames) {
        const uint64_t rest = frames - written;
        const uint64_t chunk = rest < copyChunkFrames ? rest : copyChunkFrames;
        const uint64_t got = read(buffer.data(), chunk);
        if (got == 0) {
            break;
        }
        const uint64_t put = write(buffer.data(), got);
        written += put;
        if (put < chunk) {
            break;
        }
    }
    return written;
}

// Copies frames from the block's position on into the file; 0 unless both have the same format.
// Returns the frames written.
uint64_t copyToFile(AudioFile& file, AudioBlock& block, uint64_t frames);
// The same into another block, appending with write.
uint64_t copyToBlock(AudioBlock& target, AudioBlock& source, uint64_t frames);
