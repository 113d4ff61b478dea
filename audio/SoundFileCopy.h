#pragma once

#include <cstdint>
#include <string>

// Copies the first frames of a sound file into a new WAV file, sample for sample in the source's
// own encoding (8-bit signed becomes WAV's 8-bit unsigned), whatever its width, channel count or
// rate. For contents whose samples AudioFile does not transfer (8, 24 or 64 bits), so that saving
// them loses nothing. False when either file cannot be opened or fewer frames were copied.
bool copySoundFileExactly(const std::string& source, const std::string& target, uint64_t frames);
