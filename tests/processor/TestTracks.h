#pragma once

#include "core/AudioParams.h"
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

// A track held in memory whose frames are the 16-bit samples in another format (see
// SampleFormat::convert: integer widths move the bits, floating point divides by 32768).
// params gives bits, isFloat and channels; the rest follows.
std::shared_ptr<TrackAudio> makeTrackIn(const AudioParams& params,
                                        const std::vector<int16_t>& samples);
// The same from raw frames already in the track's format.
std::shared_ptr<TrackAudio> makeTrackFromBytes(const AudioParams& params,
                                               const std::vector<uint8_t>& frames);
// The format of a track: bits, floating point or not, channels (signed, host order, 44100 Hz).
AudioParams formatOf(uint32_t bits, bool isFloat, uint32_t channels);

// Every frame of the track, read under its mutex.
std::vector<int16_t> trackSamples(TrackAudio& track);

// The directory the test program runs in (spill files land there).
const std::string& workDirectory();

} // namespace processortest
