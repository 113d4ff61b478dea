#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Shared by the libFuzzer harnesses: a working directory for the files a harness writes, the
// seed corpus each harness writes into an empty corpus directory, and small file helpers.
namespace fuzzsupport {

// A fresh directory under the system's temporary directory, removed when the process exits
// normally.
const std::filesystem::path& workDirectory();

void writeBytes(const std::filesystem::path& path, const uint8_t* data, size_t size);
void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);

// Interleaved 16-bit samples of a ramp, as a WAV or another format libsndfile writes (its
// SF_FORMAT_* value); false when libsndfile refuses.
bool writeSound(const std::filesystem::path& path, size_t frames, int channels, int format = 0);

// For every corpus directory among libFuzzer's arguments that exists and is empty, asks the
// harness for its seeds and writes them there, one file each.
void seedEmptyCorpora(int argc, char** argv,
                      const std::function<std::vector<std::string>()>& makeSeeds);

} // namespace fuzzsupport
