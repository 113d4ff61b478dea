/*
 * Gives the fuzz harnesses a working directory that is made on first use, and file helpers that
 * carry bytes to and from it unchanged. Streams are opened in binary mode, so a sound or a project
 * file read with readText can be stored again as a seed byte for byte. The seeding step runs the
 * harness's callback and writes what it returns into the corpus directories named on the command
 * line.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace fuzzsupport {

namespace {

void removeWorkDirectory() {
    std::error_code ec;
    fs::remove_all(workDirectory(), ec);
}

} // namespace

const fs::path& workDirectory() {
    static const fs::path dir = [] {
        std::random_device random;
        fs::path made;
        for (;;) {
            // create_directory returns false when the name is already taken, so the loop draws
            // another random number until this process has made the directory itself.
            made = fs::temp_directory_path() / ("tembrix-fuzz-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(made, ec)) {
                break;
            }
        }
        std::atexit(removeWorkDirectory);
        return made;
    }();
    return dir;
}

void writeBytes(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void writeText(const fs::path& path, const std::string& text) {
    writeBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeSound(const fs::path& path, size_t frames, int channels, int format) {
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = channels;
    // Zero, the default argument, selects 16-bit WAV.
    info.format = format ? format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (!file) {
        return false;
    }
    std::vector<short> samples(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < samples.size(); ++i) {
        // Rises by 97 per sample and wraps within -10000..9999: index 0 gives -10000, 206 gives
        // 9982 and 207 gives -9921. The index counts interleaved samples, so the channels of one
        // frame differ.
        samples[i] = static_cast<short>((i * 97) % 20000 - 10000);
    }
    const sf_count_t written =
        sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
    // Closing completes the file, so it must happen before a caller reads it back.
    sf_close(file);
    return written == static_cast<sf_count_t>(frames);
}

void seedEmptyCorpora(int argc, char** argv,
                      const std::function<std::vector<std::string>()>& makeSeeds) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments with a leading dash are libFuzzer flags, not corpus directories.
        if (arg.empty() || arg[0] == '-') {
            continue;
        }
        std::error_code ec;
        if (!fs::is_directory(arg, ec) || !fs::is_empty(arg, ec)) {
            continue;
        }
        // Runs only for an empty directory, so an existing corpus stays as it is and costs no seed
        // making.
        const std::vector<std::string> seeds = makeSeeds();
        for (size_t n = 0; n < seeds.size(); ++n) {
            writeText(fs::path(arg) / ("seed-" + std::to_string(n)), seeds[n]);
        }
    }
}

} // namespace fuzzsupport
