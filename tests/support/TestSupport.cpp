/*
 * Gives tests temporary directories, scoped environment variables, generated signals and file
 * access. The two classes undo their effect in the destructor, so cleanup also happens when a test
 * returns early. The sample generators return interleaved frames in the layout that the sound file
 * writer takes.
 */
#include "tests/support/TestSupport.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("tembrix-test-" + std::to_string(gen() & 0xffffffffffull));
        std::error_code ec;
        // True only when this call made the directory, so a name already in use leads to another
        // draw.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, as a destructor needs.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable changes, since setenv may invalidate the
    // pointer. A variable set to an empty string still counts as present.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    // Null removes the variable for the object's lifetime.
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

bool writeSoundFile(const std::string& path, const std::vector<int16_t>& samples, int channels,
                    int rate, int format) {
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format ? format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        return false;
    }
    // Counts whole frames: 128 stereo samples make 64, and a leftover partial frame is not
    // written.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    const sf_count_t written = sf_writef_short(f, samples.data(), frames);
    sf_close(f);
    return written == frames;
}

std::vector<int16_t> rampSamples(size_t frames, int channels, int start) {
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Channels sit 7 apart, so frame 5 of channel 1 is 12 from start 0. The modulo keeps
            // values within 16 bits: frame 30000 of channel 0 is 0 again.
            out[i * channels + c] =
                static_cast<int16_t>((start + static_cast<int>(i) + c * 7) % 30000);
        }
    }
    return out;
}

std::vector<int16_t> sineSamples(size_t frames, int channels, int rate, double hz,
                                 double amplitude) {
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        // One value per frame goes to every channel. At rate 8000 and 1000 Hz, frame 2 is the
        // peak, equal to the amplitude.
        const double v = amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<int16_t>(std::lround(v));
        }
    }
    return out;
}

std::vector<char> readBytes(const std::string& path) {
    // A file that can't be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace testsupport
