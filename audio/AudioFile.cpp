#include "audio/AudioFile.h"

#ifdef _WIN32
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include "core/RegularFile.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const AudioFileFormat formatTable[] = {
    {".wav", true, SF_FORMAT_WAV}, {".wave", true, SF_FORMAT_WAV},  {".flac", true, SF_FORMAT_FLAC},
    {".voc", true, SF_FORMAT_VOC}, {".nist", true, SF_FORMAT_NIST}, {".nst", true, SF_FORMAT_NIST},
    {".htk", true, SF_FORMAT_HTK}, {".mat", true, SF_FORMAT_MAT4},  {".mp3", false, 0},
};

// libsndfile converts samples to host order, so that is the order the frames are delivered in.
bool hostIsBigEndian() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 0;
}

SNDFILE* openHandle(const std::string& path, int sfMode, SF_INFO* info) {
#ifdef _WIN32
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    return sf_wchar_open(wide.c_str(), sfMode, info);
#else
    return sf_open(path.c_str(), sfMode, info);
#endif
}

// libsndfile's text for the last failed open, without its closing full stop so that it reads
// as the end of a sentence.
std::string libraryReason() {
    std::string reason = sf_strerror(nullptr);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason.empty() ? std::string("File format not recognised") : reason;
}

uint32_t bitsOf(int format, bool& isFloat) {
    isFloat = false;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
        return (format & SF_FORMAT_ENDMASK) == SF_ENDIAN_LITTLE ? 8 : 0;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_32:
        return 32;
    case SF_FORMAT_FLOAT:
        isFloat = true;
        return 32;
    case SF_FORMAT_DOUBLE:
        isFloat = true;
        return 64;
    default:
        return 0;
    }
}

int subformatFor(uint32_t bits, bool isFloat) {
    if (isFloat) {
        return bits == 32 ? SF_FORMAT_FLOAT : bits == 64 ? SF_FORMAT_DOUBLE : 0;
    }
    switch (bits) {
    case 8:
        return SF_FORMAT_PCM_S8;
    case 16:
        return SF_FORMAT_PCM_16;
    case 24:
        return SF_FORMAT_PCM_24;
    case 32:
        return SF_FORMAT_PCM_32;
    default:
        return 0;
    }
}

} // namespace

AudioFile::~AudioFile() {
    close();
}

const AudioFileFormat* AudioFile::formatForPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return nullptr;
    }
    std::string extension = path.substr(dot);
    if (extension.size() > 5) {
        return nullptr;
    }
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const AudioFileFormat& row : formatTable) {
        if (extension == row.extension) {
            return &row;
        }
    }
    return nullptr;
}

bool AudioFile::open(const std::string& path, int32_t mode, const AudioParams* params) {
    if (path.empty()) {
        return false;
    }
    close();
    path_ = path;
    mode_ = mode;
    error_.clear();
    auto fail = [this](const std::string& reason) {
        close();
        error_ = reason;
        return false;
    };
    if (mode & Write) {
        if (!params) {
            return fail("no format given for writing");
        }
        params_ = *params;
    }
    format_ = formatForPath(path);
    if (!format_) {
        return fail("File format not recognised");
    }
    if (!format_->handled) {
        return fail("File format not supported");
    }

    SF_INFO info = {};
    if (mode == Read) {
        params_ = AudioParams();
        std::string reason;
        fd_ = openRegularFile(path, reason);
        if (fd_ < 0) {
            return fail(reason);
        }
        // The descriptor stays ours: libsndfile neither closes it on a failed open nor later.
        handle_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
        if (!handle_) {
            return fail(libraryReason());
        }
        params_.isSigned = true;
        params_.rate = static_cast<uint32_t>(info.samplerate);
        params_.channels = static_cast<uint32_t>(info.channels);
        params_.frames = static_cast<uint64_t>(info.frames);
        params_.bigendian = hostIsBigEndian();
        params_.bits = bitsOf(info.format, params_.isFloat);
        return true;
    }
    if (!(mode & Write)) {
        return fail("no such open mode");
    }
    const bool anyFormat = (mode & AnyFormat) != 0;
    mode &= ~AnyFormat;
    if (!anyFormat && params_.channels != 1 && params_.channels != 2) {
        return fail("only 1 or 2 channels can be written");
    }
    if (!anyFormat && !isStandardRate(params_)) {
        return fail("the sample rate is not a standard one");
    }
    info.channels = static_cast<int>(params_.channels);
    info.samplerate = static_cast<int>(params_.rate);
    info.format = format_->majorFormat | subformatFor(params_.bits, params_.isFloat);
    if (mode == Write) {
        handle_ = openHandle(path, SFM_WRITE, &info);
    } else if (mode & Read) {
        handle_ = openHandle(path, SFM_RDWR, &info);
    }
    return handle_ ? true : fail(libraryReason());
}

void AudioFile::close() {
    // A failed open leaves nothing to close but its bookkeeping.
    if (handle_) {
        sf_close(handle_);
        handle_ = nullptr;
        if ((mode_ & DeleteOnClose) && (mode_ & Write)) {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::u8path(path_), ec);
        }
    }
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }
    path_.clear();
    format_ = nullptr;
    mode_ = 0;
}

uint64_t AudioFile::readFrames(void* buffer, uint64_t frames) {
    if (!handle_ || !format_ || !buffer || frames == 0) {
        return 0;
    }
    const sf_count_t n = static_cast<sf_count_t>(frames);
    sf_count_t got = 0;
    if (params_.bits == 16) {
        got = sf_readf_short(handle_, static_cast<short*>(buffer), n);
    } else if (params_.bits == 32) {
        got = sf_readf_float(handle_, static_cast<float*>(buffer), n);
    }
    return got > 0 ? static_cast<uint64_t>(got) : 0;
}

uint64_t AudioFile::writeFrames(const void* buffer, uint64_t frames) {
    if (!buffer || frames == 0 || !(mode_ & Write) || !handle_) {
        return 0;
    }
    const sf_count_t n = static_cast<sf_count_t>(frames);
    sf_count_t put = 0;
    if (params_.bits == 16) {
        put = sf_writef_short(handle_, static_cast<const short*>(buffer), n);
    } else if (params_.bits == 32) {
        put = sf_writef_float(handle_, static_cast<const float*>(buffer), n);
    }
    return put > 0 ? static_cast<uint64_t>(put) : 0;
}

int64_t AudioFile::seekFrames(int64_t frames, int whence) {
    if (!handle_) {
        return 0;
    }
    return sf_seek(handle_, static_cast<sf_count_t>(frames), whence);
}
