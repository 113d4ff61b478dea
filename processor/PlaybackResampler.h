#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct soxr;

namespace Processor {

// A stream of interleaved float frames taken to another rate, kept from one stretch of a
// playback to the next so that stretches join without a click. Input is pulled as it is needed;
// once the source ends, what the filter still holds is let out. One user at a time.
class PlaybackResampler {
public:
    // Fills the vector with up to the given number of frames; 0 at the end of the source.
    using Pull = std::function<uint64_t(std::vector<float>& frames, uint64_t maxFrames)>;

    // Throws std::runtime_error when the resampler cannot be made for these rates.
    PlaybackResampler(uint32_t inputRate, uint32_t outputRate, uint32_t channels);
    ~PlaybackResampler();
    PlaybackResampler(const PlaybackResampler&) = delete;
    PlaybackResampler& operator=(const PlaybackResampler&) = delete;

    // Writes up to frames output frames into out, pulling input as needed; fewer only once the
    // source has ended and the filter is empty. Returns the frames written.
    uint64_t produce(float* out, uint64_t frames, const Pull& pull);
    // Forgets everything held, for a stream that starts again elsewhere.
    void reset();

    uint32_t inputRate() const { return inputRate_; }
    uint32_t outputRate() const { return outputRate_; }
    uint32_t channels() const { return channels_; }

private:
    uint32_t inputRate_;
    uint32_t outputRate_;
    uint32_t channels_;
    soxr* soxr_ = nullptr;
    // Input pulled and not yet taken by the filter, from pendingOffset_ frames on.
    std::vector<float> pending_;
    uint64_t pendingFrames_ = 0;
    uint64_t pendingOffset_ = 0;
    bool sourceEnded_ = false;
};

} // namespace Processor
