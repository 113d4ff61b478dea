/*
 * Keeps a growing run of audio frames in a byte vector and moves it into a sound file once a limit
 * is passed. write advances params.frames, the stored count from which length derives the window
 * that bounds seek and read. kind says which store is in use; write switches it from Memory to
 * File. A file block reads from wherever its AudioFile stands, so a seek must come before read
 * when views share that file. The copy functions chain read and write in chunks.
 */
#include "audio/AudioBlock.h"

#include "audio/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <bcrypt.h>
#include <windows.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace {

bool systemRandom(uint8_t* out, size_t size) {
#ifdef _WIN32
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
    while (size > 0) {
        // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on
        // until the buffer is full.
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
#endif
}

// "%%%%-%%%%-%%%%-%%%%.wav" with random lower-case hexadecimal digits; empty when the system's
// random source fails.
std::string spillFileName() {
    uint8_t bytes[8];
    if (!systemRandom(bytes, sizeof bytes)) {
        return std::string();
    }
    static const char hex[] = "0123456789abcdef";
    std::string name;
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0) {
            name += '-';
        }
        const uint8_t byte = bytes[i / 2];
        // The high half of each byte comes first: 0xa3 gives "a3".
        name += hex[(i % 2) ? (byte & 0x0f) : (byte >> 4)];
    }
    return name + ".wav";
}

} // namespace

AudioBlock::AudioBlock(const std::string& path) {
    file = new AudioFile;
    if (!file->open(path, AudioFile::Read)) {
        // The reason is copied before the file object goes. The destructor does not run when a
        // constructor throws, so the file is deleted here.
        const std::string reason = file->error();
        delete file;
        file = nullptr;
        throw std::runtime_error("Can't open " + path + ": " + reason);
    }
    params = file->params();
    kind = File;
    ownsFile = true;
}

AudioBlock::AudioBlock(const AudioParams& params, bool temporary, uint64_t memoryLimit)
    : params(params), kind(Memory), memoryLimit(memoryLimit), temporary(temporary), ownsFile(true) {
    // The caller's params may carry a frame count; write takes this field as the place to append,
    // so it must start at 0.
    this->params.frames = 0;
}

// ownsFile keeps its default of false, and memory stays empty: the view reads through the
// original's data pointer or file, from position 0.
AudioBlock::AudioBlock(const AudioBlock& other)
    : params(other.params), kind(other.kind), data(other.data), file(other.file),
      contentId(other.contentId), offset(other.offset), trailer(other.trailer) {}

AudioBlock::~AudioBlock() {
    if (ownsFile) {
        delete file;
    }
}

uint64_t AudioBlock::length() const {
    // Comparing before subtracting keeps the unsigned arithmetic from wrapping: 100 stored frames
    // with offset 30 and trailer 80 give 0, since 80 exceeds the remaining 70.
    if (offset >= params.frames || trailer >= params.frames - offset) {
        return 0;
    }
    return params.frames - offset - trailer;
}

uint64_t AudioBlock::seek(uint64_t frames, bool query) {
    if (query) {
        return position;
    }
    position = std::min(frames, length());
    if (kind == File && file) {
        // Only the read side moves: appends to a spill file find their own place.
        file->seekFrames(static_cast<int64_t>(offset + position), SEEK_SET | SFM_READ);
    }
    return position;
}

uint64_t AudioBlock::read(void* buffer, uint64_t frames) {
    const uint64_t visible = length();
    const uint64_t left = position < visible ? visible - position : 0;
    const uint64_t n = std::min(frames, left);
    if (n == 0 || !buffer) {
        return 0;
    }
    uint64_t got = 0;
    if (kind == Memory) {
        if (!data) {
            return 0;
        }
        const uint64_t frameSize = params.frameSize();
        std::memcpy(buffer, data + (offset + position) * frameSize, n * frameSize);
        got = n;
    } else if (file) {
        const uint64_t frameSize = file->params().frameSize();
        uint8_t* out = static_cast<uint8_t*>(buffer);
        // A file may deliver less than asked per call; only a step of 0 ends the loop early.
        while (got < n) {
            const uint64_t step = file->readFrames(out + got * frameSize, n - got);
            if (step == 0) {
                break;
            }
            got += step;
        }
    }
    position += got;
    return got;
}

uint64_t AudioBlock::write(const void* buffer, uint64_t frames) {
    const uint64_t frameSize = params.frameSize();
    const uint64_t stored = params.frames;
    // Filling the limit exactly stays in memory: with 4-byte frames and a limit of 1000, 250
    // frames fit and the 251st causes the spill. The new frames are then appended to the file
    // below.
    if (kind == Memory && (stored + frames) * frameSize > memoryLimit) {
        const std::string name = spillFileName();
        AudioFile* spill = new AudioFile;
        // A spill file takes the block's own format, whatever its channels and rate.
        const int32_t mode =
            AudioFile::AnyFormat |
            (temporary ? (AudioFile::Read | AudioFile::Write | AudioFile::DeleteOnClose)
                       : (AudioFile::Read | AudioFile::Write));
        if (name.empty() || !spill->open(name, mode, &params)) {
            delete spill;
            // libsndfile may have created the file before it failed (a full disk).
            if (!name.empty()) {
                std::error_code ec;
                std::filesystem::remove(name, ec);
            }
            throw std::logic_error("Cannot write data to audio file.");
        }
        spill->seekFrames(0, SEEK_SET);
        if (stored > 0 && data && spill->writeFrames(data, stored) != stored) {
            // A short write (a full disk): nothing is appended and the frames stay in memory.
            delete spill;
            // Closing removes only a temporary spill, so the other kind is removed by name, after
            // the delete has closed it.
            std::error_code ec;
            std::filesystem::remove(name, ec);
            return 0;
        }
        if (ownsFile) {
            delete file;
        }
        file = spill;
        ownsFile = true;
        // Swapping with an empty vector releases the storage, which clear would keep. It has to
        // follow the copy above, which reads from it through data.
        std::vector<uint8_t>().swap(memory);
        data = nullptr;
        kind = File;
    }
    uint64_t written = frames;
    if (kind == Memory) {
        // Growing may move the storage, so data is fetched again. With a null buffer the new
        // frames stay zero and still count.
        memory.resize((stored + frames) * frameSize);
        data = memory.data();
        if (frames > 0 && buffer) {
            std::memcpy(memory.data() + stored * frameSize, buffer, frames * frameSize);
        }
    } else if (file) {
        // Appends go to the end whatever a reader's seek did to the shared file position.
        file->seekFrames(static_cast<int64_t>(stored), SEEK_SET | SFM_WRITE);
        written = file->writeFrames(buffer, frames);
    } else {
        written = 0;
    }
    // Appending also moves the read position, so reading the frames back needs a seek first.
    position += written;
    params.frames += written;
    return written;
}

// Frames move as raw bytes without conversion, hence the format check. 300000 frames go as chunks
// of 131072, 131072 and 37856. After a short write the block's position lies beyond what the file
// took.
uint64_t copyToFile(AudioFile& file, AudioBlock& block, uint64_t frames) {
    if (!sameFormat(file.params(), block.params)) {
        return 0;
    }
    return copyInChunks(
        frames, block.params.frameSize(),
        [&block](void* buffer, uint64_t n) { return block.read(buffer, n); },
        [&file](const void* buffer, uint64_t n) { return file.writeFrames(buffer, n); });
}

// The target may spill to a file midway; if that file cannot be created, write's exception reaches
// the caller.
uint64_t copyToBlock(AudioBlock& target, AudioBlock& source, uint64_t frames) {
    if (!sameFormat(target.params, source.params)) {
        return 0;
    }
    return copyInChunks(
        frames, source.params.frameSize(),
        [&source](void* buffer, uint64_t n) { return source.read(buffer, n); },
        [&target](const void* buffer, uint64_t n) { return target.write(buffer, n); });
}
