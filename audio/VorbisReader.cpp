/*
 * Decodes Ogg Vorbis from a file descriptor into interleaved floats, with libvorbisfile doing its
 * input through the callbacks here. open rewinds the descriptor, checks the stream and only then
 * fills in channels, rate and length, which read and seek rely on. read and seek share the
 * decoder's position, so a read goes on where the last read or seek left off. open_ tells whether
 * the decoder holds resources that ov_clear must release.
 */
#include "audio/VorbisReader.h"

#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <climits>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// libvorbisfile reads through these as through stdio; the datasource is the descriptor.
size_t readCallback(void* buffer, size_t size, size_t count, void* source) {
    // The source is the address of the reader's fd_, so the reader must stay where it is in memory
    // while the stream is open.
    const int fd = *static_cast<const int*>(source);
    // Also keeps the divisions by size below from dividing by zero.
    if (size == 0 || count == 0) {
        return 0;
    }
    const size_t wanted = size * count;
    size_t done = 0;
    // A single read may deliver fewer bytes than asked, so it is repeated until the request is
    // full, the file ends or an error comes.
    while (done < wanted) {
#ifdef _WIN32
        const unsigned step = wanted - done > INT_MAX ? INT_MAX : unsigned(wanted - done);
        const int got = _read(fd, static_cast<char*>(buffer) + done, step);
#else
        const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, wanted - done);
#endif
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Leaves errno set: libvorbisfile takes zero items with errno set as a read error, and
        // with errno clear as the end.
        if (got < 0) {
            return done / size;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    // A short read with errno clear is the end of the file to libvorbisfile, not a failure.
    errno = 0;
    return done / size;
}

int seekCallback(void* source, ogg_int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(source);
#ifdef _WIN32
    return _lseeki64(fd, offset, whence) < 0 ? -1 : 0;
#else
    // lseek returns the new position, but libvorbisfile expects fseek's convention, so landing at
    // byte 4096 has to be reported as 0.
    return ::lseek(fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
#endif
}

long tellCallback(void* source) {
    const int fd = *static_cast<const int*>(source);
#ifdef _WIN32
    return static_cast<long>(_lseeki64(fd, 0, SEEK_CUR));
#else
    return static_cast<long>(::lseek(fd, 0, SEEK_CUR));
#endif
}

std::string openFailure(int code) {
    switch (code) {
    case OV_ENOTVORBIS:
        return "not an Ogg Vorbis stream";
    case OV_EVERSION:
        return "a Vorbis version this decoder does not know";
    case OV_EBADHEADER:
        return "the Vorbis headers are damaged";
    case OV_EREAD:
        return "the file can no longer be read";
    default:
        return "the Ogg Vorbis stream cannot be decoded";
    }
}

// Damaged pages are skipped one at a time; a stream that yields nothing but holes is given up.
constexpr int holesInARow = 64;

} // namespace

VorbisReader::VorbisReader() : file_(std::make_unique<OggVorbis_File>()) {
    std::memset(file_.get(), 0, sizeof(OggVorbis_File));
}

// Defined here, where OggVorbis_File is a complete type, because unique_ptr needs that to delete
// it.
VorbisReader::~VorbisReader() {
    if (open_) {
        ov_clear(file_.get());
    }
}

bool VorbisReader::open(int fd, std::string& reason) {
    if (open_) {
        ov_clear(file_.get());
        open_ = false;
    }
    fd_ = fd;
    if (seekCallback(&fd_, 0, SEEK_SET) != 0) {
        reason = "the file can no longer be read";
        return false;
    }
    // No close callback: the descriptor stays the caller's.
    const ov_callbacks callbacks = {readCallback, seekCallback, nullptr, tellCallback};
    const int opened = ov_open_callbacks(&fd_, file_.get(), nullptr, 0, callbacks);
    if (opened != 0) {
        // A failed open has already cleared what it set up.
        reason = openFailure(opened);
        return false;
    }
    // From here on the decoder holds resources, so each refusal below goes through fail, which
    // releases them.
    open_ = true;
    auto fail = [this, &reason](const char* why) {
        ov_clear(file_.get());
        open_ = false;
        reason = why;
        return false;
    };
    // The length and exact seeks used later are available only for a seekable stream.
    if (!ov_seekable(file_.get())) {
        return fail("the Ogg Vorbis stream cannot be searched");
    }
    const vorbis_info* first = ov_info(file_.get(), 0);
    if (!first || first->channels <= 0 || first->rate <= 0) {
        return fail("the Ogg Vorbis stream holds no usable audio");
    }
    // A track has one channel count and rate throughout.
    const long links = ov_streams(file_.get());
    // read uses channels_ for whichever link the frames come from, so a link with fewer channels
    // would be indexed past its arrays.
    for (long i = 1; i < links; ++i) {
        const vorbis_info* link = ov_info(file_.get(), static_cast<int>(i));
        if (!link || link->channels != first->channels || link->rate != first->rate) {
            return fail("the chained Ogg Vorbis streams differ in channels or rate");
        }
    }
    // -1 asks for the sum over all links: 1000 and 500 frames give 1500.
    const ogg_int64_t total = ov_pcm_total(file_.get(), -1);
    if (total < 0) {
        return fail("the Ogg Vorbis stream states no length");
    }
    channels_ = static_cast<uint32_t>(first->channels);
    rate_ = static_cast<uint32_t>(first->rate);
    frames_ = static_cast<uint64_t>(total);
    return true;
}

uint64_t VorbisReader::read(float* out, uint64_t frames) {
    if (!open_ || !out) {
        return 0;
    }
    uint64_t done = 0;
    int holes = 0;
    while (done < frames) {
        const uint64_t want = frames - done;
        float** pcm = nullptr;
        int link = 0;
        // Often returns fewer frames than wanted, hence the loop. The request is capped because
        // the parameter is an int.
        const long got =
            ov_read_float(file_.get(), &pcm, want > INT_MAX ? INT_MAX : int(want), &link);
        // The 63rd hole in a row is still skipped; the 64th fails this test and, being negative,
        // ends the loop below.
        if (got == OV_HOLE && ++holes < holesInARow) {
            continue;
        }
        // Zero is the end and a negative value an error; either way the frames decoded so far are
        // returned.
        if (got <= 0) {
            break;
        }
        holes = 0;
        // Counts in floats, not frames: after 100 stereo frames the next one starts at out + 200.
        float* at = out + done * channels_;
        for (long i = 0; i < got; ++i) {
            for (uint32_t c = 0; c < channels_; ++c) {
                *at++ = pcm[c][i];
            }
        }
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool VorbisReader::seek(uint64_t frame) {
    // A frame equal to frames_ is allowed and stands at the end.
    if (!open_ || frame > frames_) {
        return false;
    }
    return ov_pcm_seek(file_.get(), static_cast<ogg_int64_t>(frame)) == 0;
}
