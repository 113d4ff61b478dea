#pragma once

#include <cstdint>
#include <vector>

namespace playbacktest {

// The short mix the ALSA check plays: 4410 frames of 16-bit stereo at 44100 Hz.
std::vector<int16_t> alsaCheckSamples();
// Body of the child process of the ALSA check, with HOME pointing at a directory whose
// ".asoundrc" sends the default PCM to a file. Returns the process's exit code.
int runAlsaChild();

} // namespace playbacktest
