#pragma once

#include <cstdint>
#include <vector>

namespace playbacktest {

// The short mix the ALSA check plays: 4410 frames of 16-bit stereo at 44100 Hz.
std::vector<int16_t> alsaCheckSamples();
// The same as a 32-bit float track, which goes out as floats.
std::vector<float> alsaCheckFloatSamples();
// Body of the child process of the ALSA check, with HOME pointing at a directory whose
// ".asoundrc" sends the default PCM to a file; floatTrack plays the float samples instead.
// Returns the process's exit code.
int runAlsaChild(bool floatTrack);

} // namespace playbacktest
