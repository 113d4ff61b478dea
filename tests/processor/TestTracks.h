#pragma once

#include "tests/support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TrackAudio;

namespace processortest {

// A track over a sound file written into dir (16-bit PCM WAV unless format says otherwise).
std::shared_ptr<TrackAudio> makeTrack(const testsupport::TempDir& dir,
                                      const std::vector<int16_t>& samples, int channels,
                                      int rate = 44100, int format = 0);

// Every frame of the track, read under its mutex.
std::vector<int16_t> trackSamples(TrackAudio& track);

// The directory the test program runs in (spill files land there).
const std::string& workDirectory();

} // namespace processortest
