#pragma once

#include "core/AudioParams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;
class VorbisReader;

// One row of the format table: a file name extension and the container libsndfile writes for it.
// A subformat of 0 follows the samples' width.
struct AudioFileFormat {
    const char* extension;
    bool handled;
    int majorFormat;
    int subformat;
};

// One sound file opened through libsndfile. Reading takes whatever libsndfile recognises in the
// content, whatever the name (Ogg Vorbis is then decoded by libvorbisfile, whose seeks are
// exact); writing picks the container by the name's extension. Frames move in
// the in-memory formats of SampleFormat: 8-bit signed, 16-bit, 24-bit packed, 32-bit integer,
// 32- and 64-bit float, the width params() reports. Not thread-safe; one object can be opened
// again and again.
class AudioFile {
public:
    // AnyFormat, added to Write, takes every channel count and rate the container holds (the
    // content files of track directories keep their track's own format).
    enum Mode { Read = 1, Write = 2, DeleteOnClose = 4, AnyFormat = 8 };
    // How 8- and 24-bit samples of a file read lie on disk against memory: the same, unsigned
    // (the top bit flipped), or 24-bit in the other byte order. None: they are decoded.
    enum class RawLayout { None, Same, Offset8, Swapped24 };

    AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;
    virtual ~AudioFile();

    // Modes 1 (read), 2 (create or truncate), 3 (read and write) and 7 (read and write, removed
    // on close). Writing needs params (1 or 2 channels and a standard rate unless AnyFormat is
    // given) that the container can hold; a WAV whose params.frames would pass 4 GiB is written
    // as RF64. False on any failure,
    // the file then closed and error() telling why. Reading opens regular files only and never
    // blocks: a FIFO, device or directory is refused at once.
    bool open(const std::string& path, int32_t mode, const AudioParams* params = nullptr);
    // Closes the handle; a file opened with both the write and delete bits is removed.
    void close();

    // Frames from the position on; a file whose length was only estimated reads silence for
    // the promised frames its decoder cannot deliver, so params().frames are always readable.
    uint64_t readFrames(void* buffer, uint64_t frames);
    uint64_t writeFrames(const void* buffer, uint64_t frames);
    // libsndfile's sf_seek (whence may carry SFM_READ or SFM_WRITE); 0 when closed. A file read
    // in an encoding libsndfile cannot seek in is decoded up to the position instead. A read-side
    // seek to where reading already stands returns at once.
    int64_t seekFrames(int64_t frames, int whence);

    // Filled from the file when opened for reading, the caller's when opened for writing; kept
    // after close.
    const AudioParams& params() const { return params_; }
    const std::string& path() const { return path_; }
    int32_t mode() const { return mode_; }
    // The row of the path's extension; null when there is none (a file read by its content).
    const AudioFileFormat* format() const { return format_; }
    bool isOpen() const { return handle_ != nullptr || vorbis_ != nullptr; }
    // Why the last open or write failed, in plain English (libsndfile's text where it has one);
    // empty after a successful open.
    const std::string& error() const { return error_; }

    // The format row for writing a path (case-insensitive extension of at most 5 characters dot
    // included); null when there is none.
    static const AudioFileFormat* formatForPath(const std::string& path);

private:
    uint64_t transferIn(void* buffer, uint64_t frames);
    uint64_t transferOut(const void* buffer, uint64_t frames);
    // Reads stored bytes straight into the buffer and puts them in memory order there.
    uint64_t readRaw(uint8_t* out, uint64_t frames);
    // Opens the file read again from its first frame; false when it no longer opens.
    bool reopenAtStart();
    int64_t seekWithPreroll(uint64_t target);
    // The frame a seek of frames from whence lands on; -1 when it is outside the file.
    int64_t absoluteTarget(int64_t frames, int whence) const;
    // Decodes and drops frames until reading stands at target; false when decoding stops first.
    bool decodeForwardTo(uint64_t target);
    // Sets params_.frames to what can be read where libsndfile's count may be wrong.
    bool settleLength(int format);
    // Hands a Vorbis stream libsndfile has recognised to libvorbisfile; false leaves it to
    // libsndfile.
    bool readWithVorbisFile();
    int64_t seekVorbis(int64_t frames, int whence);

    int32_t mode_ = 0;
    const AudioFileFormat* format_ = nullptr;
    AudioParams params_;
    std::string path_;
    SNDFILE* handle_ = nullptr;
    // Reads Ogg Vorbis in place of handle_.
    std::unique_ptr<VorbisReader> vorbis_;
    // The descriptor a read handle was opened on; closed after the handle.
    int fd_ = -1;
    // The frame a reader stands at, for the seeks made by decoding.
    uint64_t position_ = 0;
    // position_ is where libsndfile will read next, so a seek there can be left out.
    bool positionExact_ = false;
    RawLayout raw_ = RawLayout::None;
    // The frame count libsndfile gave is an estimate (MPEG without an exact header): frames it
    // promised but cannot decode read as silence.
    bool estimatedLength_ = false;
    // A decoder whose output after a jump differs from a straight read until it has run a while.
    bool lappedDecoder_ = false;
    std::string error_;
    // Take the last few frames of 8- and 24-bit reads, and every chunk of such writes.
    std::vector<short> shortScratch_;
    std::vector<int> intScratch_;
};
