#include "audio/AudioFile.h"

#ifdef _WIN32
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include "audio/VorbisReader.h"
#include "core/RegularFile.h"
#include "core/SampleFormat.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Extensions for writing, in the order they are looked up. A subformat of 0 is chosen by the
// sample width.
const AudioFileFormat formatTable[] = {
    {".wav", true, SF_FORMAT_WAV, 0},
    {".wave", true, SF_FORMAT_WAV, 0},
    {".flac", true, SF_FORMAT_FLAC, 0},
    {".voc", true, SF_FORMAT_VOC, 0},
    {".nist", true, SF_FORMAT_NIST, 0},
    {".nst", true, SF_FORMAT_NIST, 0},
    {".htk", true, SF_FORMAT_HTK, 0},
    {".mat", true, SF_FORMAT_MAT4, 0},
    {".mp3", true, SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {".aif", true, SF_FORMAT_AIFF, 0},
    {".aiff", true, SF_FORMAT_AIFF, 0},
    {".aifc", true, SF_FORMAT_AIFF, 0},
    {".au", true, SF_FORMAT_AU, 0},
    {".snd", true, SF_FORMAT_AU, 0},
    {".caf", true, SF_FORMAT_CAF, 0},
    {".w64", true, SF_FORMAT_W64, 0},
    {".rf64", true, SF_FORMAT_RF64, 0},
    {".ogg", true, SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {".oga", true, SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {".opus", true, SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {".sph", true, SF_FORMAT_NIST, 0},
    {".mat4", true, SF_FORMAT_MAT4, 0},
    {".mat5", true, SF_FORMAT_MAT5, 0},
    {".paf", true, SF_FORMAT_PAF, 0},
    {".svx", true, SF_FORMAT_SVX, 0},
    {".8svx", true, SF_FORMAT_SVX, 0},
    {".sf", true, SF_FORMAT_IRCAM, 0},
    {".wve", true, SF_FORMAT_WVE, 0},
    {".avr", true, SF_FORMAT_AVR, 0},
    {".sd2", true, SF_FORMAT_SD2, 0},
    {".xi", true, SF_FORMAT_XI, 0},
    {".mpc", true, SF_FORMAT_MPC2K, 0},
};

// Frames moved per libsndfile call when samples need repacking.
constexpr uint64_t scratchFrames = 16384;

// Frames decoded before the target of a seek in a Vorbis or MPEG stream: more than the longest
// Vorbis window and the deepest MPEG bit reservoir at the lowest bit rate.
constexpr uint64_t decoderPreroll = 16384;

// A WAV content larger than this goes into RF64, whose sizes are 64-bit.
constexpr uint64_t riffLimit = 0xffffffffull - 4096;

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

// libsndfile's text for the handle (null: the last failed open), without its closing full stop
// so that it reads as the end of a sentence.
std::string strerrorText(SNDFILE* handle) {
    std::string reason = sf_strerror(handle);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason;
}

// The reason the last open failed.
std::string libraryReason() {
    const std::string reason = strerrorText(nullptr);
    return reason.empty() ? std::string("File format not recognised") : reason;
}

// libsndfile's text for what made a write on the handle stop short.
std::string writeReason(SNDFILE* handle) {
    const std::string reason = strerrorText(handle);
    if (reason.empty() || reason == "No Error") {
        return "the samples could not all be written";
    }
    return reason;
}

// The width a track of this encoding holds: what libsndfile decodes it to without loss.
uint32_t bitsOf(int format, bool& isFloat) {
    isFloat = false;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        return 8;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return 32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        isFloat = true;
        return 32;
    case SF_FORMAT_DOUBLE:
        isFloat = true;
        return 64;
    default:
        // Every other encoding (the ADPCMs, u-law, A-law, GSM, 12- and 16-bit ones) decodes to
        // 16 bits at most.
        return 16;
    }
}

// The subformat that keeps the samples' width in a container; 0 when none fits.
int subformatFor(const AudioFileFormat& row, const AudioParams& params, int channels, int rate) {
    int major = row.majorFormat;
    std::vector<int> candidates;
    if (row.subformat) {
        candidates.push_back(row.subformat);
    } else if (params.isFloat) {
        if (params.bits == 32) {
            candidates = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24};
        } else if (params.bits == 64) {
            candidates = {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24};
        }
    } else {
        switch (params.bits) {
        case 8:
            candidates = {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8};
            if (major != SF_FORMAT_WAV && major != SF_FORMAT_W64 && major != SF_FORMAT_RF64) {
                std::swap(candidates[0], candidates[1]);
            }
            break;
        case 16:
            candidates = {SF_FORMAT_PCM_16};
            break;
        case 24:
            candidates = {SF_FORMAT_PCM_24};
            break;
        case 32:
            candidates = {SF_FORMAT_PCM_32, SF_FORMAT_PCM_24};
            break;
        default:
            break;
        }
    }
    for (int subformat : candidates) {
        SF_INFO info = {};
        info.channels = channels;
        info.samplerate = rate;
        info.format = major | subformat;
        if (sf_format_check(&info)) {
            return subformat;
        }
    }
    return 0;
}

// Samples narrower than what libsndfile delivers: 8-bit ones come in the top byte of shorts,
// 24-bit ones in the top three bytes of ints. count carriers at in become count packed samples
// at out; out may lie before in within one buffer, as long as it does not pass it.
void packInt8(const uint8_t* in, uint64_t count, uint8_t* out) {
    for (uint64_t i = 0; i < count; ++i) {
        short carrier;
        std::memcpy(&carrier, in + 2 * i, 2);
        out[i] = static_cast<uint8_t>(static_cast<int8_t>(carrier >> 8));
    }
}

void packInt24(const uint8_t* in, uint64_t count, uint8_t* out) {
    const bool big = hostIsBigEndian();
    for (uint64_t i = 0; i < count; ++i) {
        int32_t carrier;
        std::memcpy(&carrier, in + 4 * i, 4);
        // Rounded to nearest and clipped, though libsndfile leaves the low byte clear anyway.
        const auto v = static_cast<uint32_t>(
            carrier >= 0x7fffff80 ? 0x7fffff : (static_cast<int64_t>(carrier) + 128) >> 8);
        uint8_t* p = out + 3 * i;
        p[big ? 2 : 0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[big ? 0 : 2] = static_cast<uint8_t>(v >> 16);
    }
}

// Fewest frames worth a libsndfile call of their own while packing in place.
constexpr uint64_t inPlaceMinFrames = 256;
// Frames of the scratch that takes the last few frames of a packed read.
constexpr uint64_t packScratchFrames = 512;

// Reads frames of width-byte samples whose carriers are wider: the carriers are read into the
// free end of the caller's buffer and packed forward, each packed frame landing before the
// carriers still to be packed. What is left when too little room remains at the end goes
// through a small scratch that is sized once.
template <class Carrier, class Read>
uint64_t readPacked(uint8_t* out, uint64_t frames, uint64_t channels, uint64_t width,
                    std::vector<Carrier>& scratch, Read read,
                    void (*pack)(const uint8_t*, uint64_t, uint8_t*)) {
    const uint64_t frameBytes = width * channels;
    const uint64_t carrierFrameBytes = sizeof(Carrier) * channels;
    const uintptr_t end = reinterpret_cast<uintptr_t>(out) + frames * frameBytes;
    uint64_t done = 0;
    while (done < frames) {
        uint8_t* const at = out + done * frameBytes;
        const uintptr_t address = reinterpret_cast<uintptr_t>(at);
        const uintptr_t aligned =
            (address + alignof(Carrier) - 1) & ~static_cast<uintptr_t>(alignof(Carrier) - 1);
        const uint64_t room = aligned < end ? (end - aligned) / carrierFrameBytes : 0;
        uint64_t want = 0;
        Carrier* carriers = nullptr;
        if (room >= inPlaceMinFrames) {
            want = room;
            carriers = reinterpret_cast<Carrier*>(at + (aligned - address));
        } else {
            want = std::min(frames - done, packScratchFrames);
            if (scratch.size() < packScratchFrames * channels) {
                scratch.resize(packScratchFrames * channels);
            }
            carriers = scratch.data();
        }
        const uint64_t got = read(carriers, want);
        pack(reinterpret_cast<const uint8_t*>(carriers), got * channels, at);
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

// Containers whose PCM data lies in the file as plain interleaved samples, so that sf_read_raw
// gives them as they are stored.
bool storesPlainPcm(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
        return true;
    default:
        return false;
    }
}

AudioFile::RawLayout rawLayoutOf(int format, uint32_t bits, bool needsSwap) {
    if (!storesPlainPcm(format)) {
        return AudioFile::RawLayout::None;
    }
    const int subformat = format & SF_FORMAT_SUBMASK;
    if (bits == 8 && subformat == SF_FORMAT_PCM_S8) {
        return AudioFile::RawLayout::Same;
    }
    if (bits == 8 && subformat == SF_FORMAT_PCM_U8) {
        return AudioFile::RawLayout::Offset8;
    }
    if (bits == 24 && subformat == SF_FORMAT_PCM_24) {
        return needsSwap ? AudioFile::RawLayout::Swapped24 : AudioFile::RawLayout::Same;
    }
    return AudioFile::RawLayout::None;
}

// 32-bit signed integers: what 24-bit samples travel as through libsndfile.
const AudioParams& int32Format() {
    static const AudioParams format = [] {
        AudioParams p;
        p.bits = 32;
        p.isSigned = true;
        p.bigendian = hostIsBigEndian();
        p.channels = 1;
        return p;
    }();
    return format;
}

} // namespace

AudioFile::AudioFile() = default;

AudioFile::~AudioFile() {
    close();
}

const AudioFileFormat* AudioFile::formatForPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return nullptr;
    }
    std::string extension = path.substr(dot);
    if (extension.size() > 5 || extension.find('/') != std::string::npos) {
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
    // Reading goes by the content, whatever the name says; the extension picks the container
    // only for writing.
    format_ = formatForPath(path);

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
            // A few containers (Sound Designer II keeps its format in a resource fork beside
            // the data) are found only through the file's name. The name was a regular file a
            // moment ago, so this open does not wait on a FIFO.
            const std::string firstReason = libraryReason();
            info = SF_INFO();
            handle_ = openHandle(path, SFM_READ, &info);
            if (!handle_) {
                return fail(firstReason);
            }
        }
        if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
            return fail("the file holds no usable audio");
        }
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
            (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
            if (readWithVorbisFile()) {
                return true;
            }
            // libvorbisfile moved the descriptor: libsndfile starts again.
            if (!reopenAtStart()) {
                return fail("the file can no longer be read");
            }
        }
        params_.isSigned = true;
        params_.rate = static_cast<uint32_t>(info.samplerate);
        params_.channels = static_cast<uint32_t>(info.channels);
        params_.frames = static_cast<uint64_t>(info.frames);
        params_.bigendian = hostIsBigEndian();
        params_.bits = bitsOf(info.format, params_.isFloat);
        raw_ = rawLayoutOf(info.format, params_.bits,
                           sf_command(handle_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE);
        // libmpg123 guesses the length of an MP3 without a gapless header from its bit rate;
        // the guess may pass the last frame it decodes.
        estimatedLength_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
        switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            lappedDecoder_ = true;
            break;
        default:
            break;
        }
        position_ = 0;
        if (!settleLength(info.format)) {
            return fail("the file can no longer be read");
        }
        // Settling the length may have decoded and reopened; the first seek is a real one.
        positionExact_ = false;
        return true;
    }
    if (!(mode & Write)) {
        return fail("no such open mode");
    }
    if (!format_) {
        return fail("no format for this file name — add an extension such as .wav or .flac");
    }
    if (!format_->handled) {
        return fail("File format not supported");
    }
    const bool anyFormat = (mode & AnyFormat) != 0;
    mode &= ~AnyFormat;
    if (!anyFormat && params_.channels != 1 && params_.channels != 2) {
        return fail("only 1 or 2 channels can be written");
    }
    if (!anyFormat && !isStandardRate(params_)) {
        return fail("the sample rate is not a standard one");
    }
    if (params_.channels == 0 || params_.channels > 1024 || params_.rate == 0 ||
        params_.rate > 0x7fffffffu) {
        return fail("no channels or no sample rate to write");
    }
    info.channels = static_cast<int>(params_.channels);
    info.samplerate = static_cast<int>(params_.rate);
    AudioFileFormat row = *format_;
    if (row.majorFormat == SF_FORMAT_WAV && params_.frameSize() > 0 &&
        params_.frames > riffLimit / params_.frameSize()) {
        row.majorFormat = SF_FORMAT_RF64;
    }
    if (row.subformat == SF_FORMAT_OPUS) {
        const uint32_t rate = params_.rate;
        if (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000) {
            return fail("Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz");
        }
    }
    if (row.majorFormat == SF_FORMAT_MPEG && params_.channels > 2) {
        return fail("MP3 takes only 1 or 2 channels");
    }
    const int subformat = subformatFor(row, params_, info.channels, info.samplerate);
    if (subformat == 0) {
        return fail("this file format cannot hold " + std::to_string(params_.channels) +
                    " channels of " + std::to_string(params_.bits) + "-bit " +
                    (params_.isFloat ? "floating point " : "") + "samples at " +
                    std::to_string(params_.rate) + " Hz");
    }
    info.format = row.majorFormat | subformat;
    if (mode == Write) {
        handle_ = openHandle(path, SFM_WRITE, &info);
    } else if (mode & Read) {
        handle_ = openHandle(path, SFM_RDWR, &info);
    }
    if (!handle_) {
        return fail(libraryReason());
    }
    // Floating point written into an integer encoding clips instead of wrapping round.
    sf_command(handle_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

void AudioFile::close() {
    // The reader uses the descriptor until it goes.
    vorbis_.reset();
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
    positionExact_ = false;
    raw_ = RawLayout::None;
    estimatedLength_ = false;
    lappedDecoder_ = false;
}

uint64_t AudioFile::readFrames(void* buffer, uint64_t frames) {
    uint64_t got = transferIn(buffer, frames);
    // A Vorbis stream damaged before the end its last page states reads silence there too.
    if ((estimatedLength_ || vorbis_) && got < frames && buffer &&
        position_ + got < params_.frames) {
        const uint64_t missing = std::min(frames - got, params_.frames - position_ - got);
        const uint64_t frameSize = params_.frameSize();
        std::memset(static_cast<uint8_t*>(buffer) + got * frameSize, 0, missing * frameSize);
        got += missing;
    }
    position_ += got;
    // A short read may have met an error that left libsndfile anywhere; the next seek is real.
    if (got < frames) {
        positionExact_ = false;
    }
    return got;
}

uint64_t AudioFile::transferIn(void* buffer, uint64_t frames) {
    if (vorbis_ && buffer) {
        return vorbis_->read(static_cast<float*>(buffer), frames);
    }
    if (!handle_ || !buffer || frames == 0 || params_.channels == 0) {
        return 0;
    }
    const uint64_t channels = params_.channels;
    auto total = [](sf_count_t got) { return got > 0 ? static_cast<uint64_t>(got) : 0; };
    if (params_.isFloat) {
        if (params_.bits == 32) {
            return total(sf_readf_float(handle_, static_cast<float*>(buffer),
                                        static_cast<sf_count_t>(frames)));
        }
        if (params_.bits == 64) {
            return total(sf_readf_double(handle_, static_cast<double*>(buffer),
                                         static_cast<sf_count_t>(frames)));
        }
        return 0;
    }
    if (params_.bits == 16) {
        return total(
            sf_readf_short(handle_, static_cast<short*>(buffer), static_cast<sf_count_t>(frames)));
    }
    if (params_.bits == 32) {
        return total(
            sf_readf_int(handle_, static_cast<int*>(buffer), static_cast<sf_count_t>(frames)));
    }
    if (params_.bits != 8 && params_.bits != 24) {
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (raw_ != RawLayout::None) {
        return readRaw(out, frames);
    }
    if (params_.bits == 8) {
        return readPacked(
            out, frames, channels, 1, shortScratch_,
            [this, &total](short* carriers, uint64_t n) {
                return total(sf_readf_short(handle_, carriers, static_cast<sf_count_t>(n)));
            },
            packInt8);
    }
    return readPacked(
        out, frames, channels, 3, intScratch_,
        [this, &total](int* carriers, uint64_t n) {
            return total(sf_readf_int(handle_, carriers, static_cast<sf_count_t>(n)));
        },
        packInt24);
}

uint64_t AudioFile::readRaw(uint8_t* out, uint64_t frames) {
    const uint64_t frameBytes = params_.frameSize();
    const sf_count_t bytes =
        sf_read_raw(handle_, out, static_cast<sf_count_t>(frames * frameBytes));
    const uint64_t got = bytes > 0 ? static_cast<uint64_t>(bytes) / frameBytes : 0;
    const uint64_t count = got * params_.channels;
    if (raw_ == RawLayout::Offset8) {
        for (uint64_t i = 0; i < count; ++i) {
            out[i] ^= 0x80;
        }
    } else if (raw_ == RawLayout::Swapped24) {
        for (uint64_t i = 0; i < count; ++i) {
            std::swap(out[3 * i], out[3 * i + 2]);
        }
    }
    return got;
}

uint64_t AudioFile::writeFrames(const void* buffer, uint64_t frames) {
    if (!buffer || frames == 0 || !(mode_ & Write) || !handle_ || params_.channels == 0) {
        return 0;
    }
    // Writing moves the descriptor's offset under libsndfile's read position.
    positionExact_ = false;
    const uint64_t put = transferOut(buffer, frames);
    if (put < frames) {
        error_ = writeReason(handle_);
    }
    return put;
}

uint64_t AudioFile::transferOut(const void* buffer, uint64_t frames) {
    const uint64_t channels = params_.channels;
    auto total = [](sf_count_t put) { return put > 0 ? static_cast<uint64_t>(put) : 0; };
    if (params_.isFloat) {
        if (params_.bits == 32) {
            return total(sf_writef_float(handle_, static_cast<const float*>(buffer),
                                         static_cast<sf_count_t>(frames)));
        }
        if (params_.bits == 64) {
            return total(sf_writef_double(handle_, static_cast<const double*>(buffer),
                                          static_cast<sf_count_t>(frames)));
        }
        return 0;
    }
    if (params_.bits == 16) {
        return total(sf_writef_short(handle_, static_cast<const short*>(buffer),
                                     static_cast<sf_count_t>(frames)));
    }
    if (params_.bits == 32) {
        return total(sf_writef_int(handle_, static_cast<const int*>(buffer),
                                   static_cast<sf_count_t>(frames)));
    }
    if (params_.bits != 8 && params_.bits != 24) {
        return 0;
    }
    // The mirror of reading: samples go to the top of shorts or ints.
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t want = std::min(frames - done, scratchFrames);
        const uint64_t count = want * channels;
        uint64_t put = 0;
        if (params_.bits == 8) {
            shortScratch_.resize(count);
            for (uint64_t i = 0; i < count; ++i) {
                shortScratch_[i] = static_cast<short>(static_cast<int8_t>(in[i]) * 256);
            }
            in += count;
            put = total(sf_writef_short(handle_, shortScratch_.data(), sf_count_t(want)));
        } else {
            intScratch_.resize(count);
            SampleFormat::convert(in, params_, count, int32Format(), intScratch_.data());
            in += count * 3;
            put = total(sf_writef_int(handle_, intScratch_.data(), sf_count_t(want)));
        }
        done += put;
        if (put < want) {
            break;
        }
    }
    return done;
}

int64_t AudioFile::seekFrames(int64_t frames, int whence) {
    if (vorbis_) {
        return seekVorbis(frames, whence);
    }
    if (!handle_) {
        return 0;
    }
    const int direction = whence & SFM_RDWR;
    const bool readSide = direction == SFM_READ || (direction == 0 && mode_ == Read);
    if (lappedDecoder_ && mode_ == Read &&
        (whence & ~(SFM_READ | SFM_WRITE | SFM_RDWR)) == SEEK_SET && frames >= 0 &&
        static_cast<uint64_t>(frames) <= params_.frames) {
        // The preroll keeps its own account of where the decoder stands.
        positionExact_ = false;
        return seekWithPreroll(static_cast<uint64_t>(frames));
    }
    // Readers seek before every read; one that stands where the last read ended costs no call.
    if (readSide && positionExact_ && (whence & ~SFM_RDWR) == SEEK_SET && frames >= 0 &&
        static_cast<uint64_t>(frames) == position_) {
        return frames;
    }
    const sf_count_t moved = sf_seek(handle_, static_cast<sf_count_t>(frames), whence);
    if (moved >= 0) {
        if (readSide) {
            position_ = static_cast<uint64_t>(moved);
        }
        positionExact_ = readSide;
        return moved;
    }
    positionExact_ = false;
    if (mode_ != Read) {
        return moved;
    }
    // Some encodings (delta PCM) decode only forwards: the position is reached by decoding from
    // the start, or from where reading stands when the target lies ahead.
    const int64_t target = absoluteTarget(frames, whence);
    if (target < 0) {
        return -1;
    }
    if (static_cast<uint64_t>(target) < position_) {
        if (!reopenAtStart()) {
            return -1;
        }
    }
    if (!decodeForwardTo(static_cast<uint64_t>(target))) {
        return -1;
    }
    positionExact_ = true;
    return target;
}

int64_t AudioFile::absoluteTarget(int64_t frames, int whence) const {
    int64_t target = frames;
    switch (whence & ~SFM_RDWR) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        target += static_cast<int64_t>(position_);
        break;
    case SEEK_END:
        target += static_cast<int64_t>(params_.frames);
        break;
    default:
        return -1;
    }
    if (target < 0 || static_cast<uint64_t>(target) > params_.frames) {
        return -1;
    }
    return target;
}

bool AudioFile::decodeForwardTo(uint64_t target) {
    std::vector<double> skipped;
    while (position_ < target) {
        const uint64_t step = std::min<uint64_t>(target - position_, scratchFrames);
        skipped.resize(step * params_.channels);
        const sf_count_t got = sf_readf_double(handle_, skipped.data(), sf_count_t(step));
        if (got <= 0) {
            return false;
        }
        position_ += static_cast<uint64_t>(got);
    }
    return true;
}

// Vorbis and MPEG decoders land on the frame asked for, but their first output after a jump
// depends on state they have not rebuilt (the overlapped window, the bit reservoir): the same
// frame would read differently after a seek than in a straight read. They jump to a stretch
// before the target and decode up to it, so every read of a frame gives the same samples.
int64_t AudioFile::seekWithPreroll(uint64_t target) {
    if (target == position_) {
        return static_cast<int64_t>(target);
    }
    if (target < position_ || target - position_ > decoderPreroll) {
        const uint64_t start = target > decoderPreroll ? target - decoderPreroll : 0;
        const sf_count_t moved = sf_seek(handle_, static_cast<sf_count_t>(start), SEEK_SET);
        if (moved >= 0) {
            position_ = static_cast<uint64_t>(moved);
        } else if (!reopenAtStart()) {
            return -1;
        }
    }
    // Past what an estimated length promised, the rest reads as silence.
    if (!decodeForwardTo(target) && !estimatedLength_) {
        return -1;
    }
    position_ = target;
    return static_cast<int64_t>(target);
}

// A FLAC or MPEG stream states its length in a header that a file cut short no longer matches,
// and an Ogg stream cut before its last page states none (libsndfile reports the largest count).
// The frames that can be read are then the track's length: the tail a header promises would
// read as nothing, and an unknown length as endless.
bool AudioFile::settleLength(int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    const bool unknown = params_.frames == static_cast<uint64_t>(SF_COUNT_MAX);
    if (!unknown && (params_.frames == 0 || (type != SF_FORMAT_FLAC && type != SF_FORMAT_MPEG))) {
        return true;
    }
    std::vector<double> samples(scratchFrames * params_.channels);
    // Decodes from where the handle stands up to limit; returns the frame reached.
    auto decodeFrom = [this, &samples](uint64_t frame, uint64_t limit) {
        while (frame < limit) {
            const uint64_t step = std::min(limit - frame, scratchFrames);
            const sf_count_t got = sf_readf_double(handle_, samples.data(), sf_count_t(step));
            if (got <= 0) {
                break;
            }
            frame += static_cast<uint64_t>(got);
        }
        return frame;
    };
    if (unknown) {
        params_.frames = decodeFrom(0, std::numeric_limits<uint64_t>::max());
        return reopenAtStart();
    }
    // Mostly only the last stretch is missing (an MP3's length guessed from its bit rate):
    // decoding it gives the count.
    const uint64_t tail = 65536;
    const uint64_t start = params_.frames > tail ? params_.frames - tail : 0;
    if (sf_seek(handle_, static_cast<sf_count_t>(start), SEEK_SET) < 0) {
        if (!reopenAtStart()) {
            return false;
        }
        params_.frames = decodeFrom(0, params_.frames);
        return reopenAtStart();
    }
    const uint64_t reached = decodeFrom(start, params_.frames);
    if (reached > start || start == 0) {
        params_.frames = reached;
        return reopenAtStart();
    }
    // Much more is missing (a file cut in half): the last readable frame is searched for. A
    // decoder that failed a seek may refuse the next one, so each probe starts afresh.
    auto readable = [this, &samples](uint64_t frame) {
        return reopenAtStart() && sf_seek(handle_, static_cast<sf_count_t>(frame), SEEK_SET) >= 0 &&
               sf_readf_double(handle_, samples.data(), 1) == 1;
    };
    // The count lies in [low, high]; frames before a readable one are readable too.
    uint64_t low = 0;
    uint64_t high = start;
    while (low < high) {
        const uint64_t middle = low + (high - low + 1) / 2;
        if (readable(middle - 1)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    params_.frames = low;
    return reopenAtStart();
}

bool AudioFile::reopenAtStart() {
    sf_close(handle_);
    handle_ = nullptr;
    position_ = 0;
    SF_INFO info = {};
    if (fd_ >= 0) {
#ifdef _WIN32
        _lseeki64(fd_, 0, SEEK_SET);
#else
        ::lseek(fd_, 0, SEEK_SET);
#endif
        handle_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
    }
    if (!handle_) {
        info = SF_INFO();
        handle_ = openHandle(path_, SFM_READ, &info);
    }
    return handle_ != nullptr;
}

bool AudioFile::readWithVorbisFile() {
    auto reader = std::make_unique<VorbisReader>();
    std::string reason;
    if (fd_ < 0 || !reader->open(fd_, reason)) {
        return false;
    }
    sf_close(handle_);
    handle_ = nullptr;
    vorbis_ = std::move(reader);
    params_.rate = vorbis_->rate();
    params_.channels = vorbis_->channels();
    params_.frames = vorbis_->frames();
    params_.bits = 32;
    params_.isFloat = true;
    params_.isSigned = true;
    params_.bigendian = hostIsBigEndian();
    position_ = 0;
    positionExact_ = true;
    return true;
}

int64_t AudioFile::seekVorbis(int64_t frames, int whence) {
    if ((whence & SFM_RDWR) == SFM_WRITE || (whence & SFM_RDWR) == SFM_RDWR) {
        return -1;
    }
    const int64_t target = absoluteTarget(frames, whence);
    if (target < 0) {
        return -1;
    }
    if (positionExact_ && static_cast<uint64_t>(target) == position_) {
        return target;
    }
    if (!vorbis_->seek(static_cast<uint64_t>(target))) {
        positionExact_ = false;
        return -1;
    }
    position_ = static_cast<uint64_t>(target);
    positionExact_ = true;
    return target;
}
