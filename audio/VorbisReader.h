#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct OggVorbis_File;

// Decodes an Ogg Vorbis stream through libvorbisfile, whose seeks land on the very frame asked
// for with the same samples a straight read gives there. Frames come as interleaved 32-bit
// floats at full scale 1.0, channels in the stream's own order. Not thread-safe.
class VorbisReader {
public:
    VorbisReader();
    VorbisReader(const VorbisReader&) = delete;
    VorbisReader& operator=(const VorbisReader&) = delete;
    ~VorbisReader();

    // Reads the stream from the start of a seekable descriptor, which stays the caller's and
    // must outlive the reader. False, with the reason, for anything but a seekable Vorbis
    // stream whose chained parts all share one channel count and rate.
    bool open(int fd, std::string& reason);

    uint32_t channels() const { return channels_; }
    uint32_t rate() const { return rate_; }
    // Frames in the whole stream, as its last page states them.
    uint64_t frames() const { return frames_; }

    // Frames from the position on; fewer only at the end or where the stream is damaged.
    uint64_t read(float* out, uint64_t frames);
    // Moves to a frame in 0 ... frames(); false when the stream cannot be read there.
    bool seek(uint64_t frame);

private:
    std::unique_ptr<OggVorbis_File> file_;
    bool open_ = false;
    int fd_ = -1;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    uint64_t frames_ = 0;
};
