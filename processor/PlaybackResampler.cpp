/*
 * Converts a pulled stream of interleaved float frames to another rate with soxr. Each produce
 * call feeds the filter from pending_, refills that through the caller's pull when it is used up,
 * and flushes the filter once pull returns 0. Leftover input and the filter's state carry over to
 * the next call, so a jump in the stream needs reset first.
 */
#include "processor/PlaybackResampler.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

namespace Processor {

namespace {

// Input pulled at a time: small enough to stay in cache, large enough to keep calls few.
constexpr uint64_t kPullFrames = 4096;

} // namespace

PlaybackResampler::PlaybackResampler(uint32_t inputRate, uint32_t outputRate, uint32_t channels)
    : inputRate_(inputRate), outputRate_(outputRate), channels_(channels) {
    if (inputRate == 0 || outputRate == 0 || channels == 0) {
        throw std::runtime_error("Cannot resample audio of " + std::to_string(inputRate) +
                                 " Hz to " + std::to_string(outputRate) + " Hz.");
    }
    soxr_error_t error = nullptr;
    // Float in, float out, high quality, one thread (the workers already run in parallel).
    soxr_ = soxr_create(inputRate, outputRate, channels, &error, nullptr, nullptr, nullptr);
    if (error != nullptr || soxr_ == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // released here.
        soxr_delete(soxr_);
        soxr_ = nullptr;
        throw std::runtime_error("Cannot resample audio of " + std::to_string(inputRate) +
                                 " Hz to " + std::to_string(outputRate) +
                                 " Hz: " + (error != nullptr ? error : "unknown error") + ".");
    }
}

PlaybackResampler::~PlaybackResampler() {
    soxr_delete(soxr_);
}

void PlaybackResampler::reset() {
    soxr_clear(soxr_);
    pendingFrames_ = 0;
    pendingOffset_ = 0;
    // Without this, a stream that had reached its end would never pull again.
    sourceEnded_ = false;
}

uint64_t PlaybackResampler::produce(float* out, uint64_t frames, const Pull& pull) {
    uint64_t produced = 0;
    while (produced < frames) {
        // Pulls only when the last batch is used up, since the new one replaces it in pending_.
        if (pendingOffset_ >= pendingFrames_ && !sourceEnded_) {
            pendingOffset_ = 0;
            pendingFrames_ = pull(pending_, kPullFrames);
            if (pendingFrames_ == 0) {
                sourceEnded_ = true;
            }
        }
        size_t used = 0;
        size_t made = 0;
        float* target = out + produced * channels_;
        const size_t room = static_cast<size_t>(frames - produced);
        soxr_error_t error;
        if (pendingOffset_ < pendingFrames_) {
            const float* source = pending_.data() + pendingOffset_ * channels_;
            const auto available = static_cast<size_t>(pendingFrames_ - pendingOffset_);
            error = soxr_process(soxr_, source, available, &used, target, room, &made);
        } else {
            // The source has ended: a null input lets out what the filter still holds.
            error = soxr_process(soxr_, nullptr, 0, nullptr, target, room, &made);
            if (error == nullptr && made == 0) {
                break;
            }
        }
        // A pass that neither takes input nor makes output would repeat forever, so it ends the
        // call, as an error does.
        if (error != nullptr || (used == 0 && made == 0)) {
            break;
        }
        // The filter may take only part of the batch, for instance when the output is full; the
        // rest waits for the next pass or call.
        pendingOffset_ += used;
        produced += made;
    }
    return produced;
}

} // namespace Processor
