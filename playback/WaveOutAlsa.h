#pragma once

#include <memory>

class WaveOutBackend;

// The waveOut layer's backend over ALSA's "default" PCM: blocking writes of one period at a time
// on the handle's thread, played position from the PCM's delay. Only where ALSA is built.
std::unique_ptr<WaveOutBackend> makeWaveOutAlsa();
