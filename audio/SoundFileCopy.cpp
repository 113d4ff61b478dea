/*
 * Moves samples from one libsndfile handle to another through a buffer of doubles, after the
 * source's header has settled the target's channels, rate and encoding. The target is created only
 * once that format passes libsndfile's check, so an earlier refusal leaves an existing target
 * untouched.
 */
#include "audio/SoundFileCopy.h"

#ifdef _WIN32
#include <windows.h>
// Must precede sndfile.h, which declares sf_wchar_open only when this is set.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

struct Closer {
    void operator()(SNDFILE* handle) const { sf_close(handle); }
};
using Handle = std::unique_ptr<SNDFILE, Closer>;

Handle openSound(const std::string& path, int mode, SF_INFO* info) {
#ifdef _WIN32
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    return Handle(sf_wchar_open(wide.c_str(), mode, info));
#else
    return Handle(sf_open(path.c_str(), mode, info));
#endif
}

} // namespace

bool copySoundFileExactly(const std::string& source, const std::string& target, uint64_t frames) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(source), error)) {
        return false;
    }
    SF_INFO in = {};
    Handle reader = openSound(source, SFM_READ, &in);
    if (!reader || in.channels <= 0) {
        return false;
    }
    int subformat = in.format & SF_FORMAT_SUBMASK;
    if (subformat == SF_FORMAT_PCM_S8) {
        subformat = SF_FORMAT_PCM_U8;
    }
    SF_INFO out = {};
    out.channels = in.channels;
    out.samplerate = in.samplerate;
    // Only the encoding bits are kept, so the source's container and byte order flags do not carry
    // over.
    out.format = SF_FORMAT_WAV | subformat;
    if (!sf_format_check(&out)) {
        return false;
    }
    Handle writer = openSound(target, SFM_WRITE, &out);
    if (!writer) {
        return false;
    }
    // Doubles hold every sample of up to 32-bit integers and of floats exactly; without scaling
    // the values pass unchanged both ways.
    sf_command(reader.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    sf_command(writer.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    const uint64_t chunk = 16384;
    std::vector<double> buffer(chunk * static_cast<size_t>(in.channels));
    uint64_t copied = 0;
    while (copied < frames) {
        // The last chunk is shortened: 40000 frames go as 16384, 16384 and 7232.
        const sf_count_t want = static_cast<sf_count_t>(std::min(chunk, frames - copied));
        const sf_count_t got = sf_readf_double(reader.get(), buffer.data(), want);
        // A source that ends early fails here, with the frames already written left in the target.
        if (got <= 0 || sf_writef_double(writer.get(), buffer.data(), got) != got) {
            return false;
        }
        copied += static_cast<uint64_t>(got);
    }
    // Closing can still fail, and Closer would drop that result; release() also prevents a second
    // close.
    return sf_close(writer.release()) == 0;
}
