#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Writes interleaved 16-bit samples as a sound file; the format follows libsndfile's SF_FORMAT_*
// (default: 16-bit PCM WAV). Returns false when libsndfile refuses.
bool writeSoundFile(const std::string& path, const std::vector<int16_t>& samples, int channels,
                    int rate, int format = 0);

// Samples of a ramp, a sine and other simple test signals, interleaved for the given channels.
std::vector<int16_t> rampSamples(size_t frames, int channels, int start = 0);
std::vector<int16_t> sineSamples(size_t frames, int channels, int rate, double hz,
                                 double amplitude = 10000.0);

// The whole content of a file as bytes.
std::vector<char> readBytes(const std::string& path);
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

} // namespace testsupport
