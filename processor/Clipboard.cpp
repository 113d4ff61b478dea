// The processor's audio clipboard and the edit commands that use it (GUI thread).
#include "processor/Processor.h"

#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "project/TracksGroup.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Processor {

namespace {

const uint64_t clipboardMemoryLimit = 4194304;

std::shared_ptr<TrackAudio> activeTrack(const std::shared_ptr<TracksGroup>& group) {
    return group ? group->activeTrackAudio() : nullptr;
}

AudioParams float64Format() {
    AudioParams params;
    params.bits = 64;
    params.isFloat = true;
    params.isSigned = true;
    return params;
}

// frames frames from one format to another. Samples are rounded to nearest and clipped when the
// target is narrower (no dither); the rate is not looked at. Channels: a mono target takes the
// average of the source channels; otherwise target channel c takes source channel c, the last
// source channel filling targets beyond it (so mono becomes identical channels).
void convertFrames(const uint8_t* in, const AudioParams& from, uint64_t frames,
                   const AudioParams& to, uint8_t* out) {
    const uint64_t sourceChannels = from.channels;
    const uint64_t targetChannels = to.channels;
    if (sourceChannels == targetChannels) {
        SampleFormat::convert(in, from, frames * sourceChannels, to, out);
        return;
    }
    if (targetChannels == 1) {
        std::vector<double> values(frames * sourceChannels);
        SampleFormat::convert(in, from, values.size(), float64Format(), values.data());
        std::vector<double> mono(frames);
        for (uint64_t i = 0; i < frames; ++i) {
            double sum = 0;
            for (uint64_t c = 0; c < sourceChannels; ++c) {
                sum += values[i * sourceChannels + c];
            }
            mono[i] = sum / double(sourceChannels);
        }
        SampleFormat::convert(mono.data(), float64Format(), frames, to, out);
        return;
    }
    const uint64_t sampleSize = to.bits / 8;
    std::vector<uint8_t> samples(frames * sourceChannels * sampleSize);
    SampleFormat::convert(in, from, frames * sourceChannels, to, samples.data());
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint64_t c = 0; c < targetChannels; ++c) {
            const uint64_t source = std::min(c, sourceChannels - 1);
            std::copy_n(&samples[(i * sourceChannels + source) * sampleSize], sampleSize,
                        &out[(i * targetChannels + c) * sampleSize]);
        }
    }
}

// The clipboard's frames in the track's format, for pasting into a track of another format.
// Null when either format is not one frames can be converted between.
std::unique_ptr<AudioBlock> convertedClip(AudioBlock& clip, const AudioParams& target) {
    if (!SampleFormat::isSupported(clip.params) || !SampleFormat::isSupported(target) ||
        clip.params.channels == 0 || target.channels == 0) {
        return nullptr;
    }
    auto converted = std::make_unique<AudioBlock>(target, true, clipboardMemoryLimit);
    AudioBlock whole(clip);
    whole.seek(0);
    std::vector<uint8_t> out(copyChunkFrames * target.frameSize());
    const uint64_t frames = whole.length();
    const uint64_t written = copyInChunks(
        frames, clip.params.frameSize(),
        [&whole](void* buffer, uint64_t n) { return whole.read(buffer, n); },
        [&](const void* buffer, uint64_t n) {
            convertFrames(static_cast<const uint8_t*>(buffer), clip.params, n, target, out.data());
            return converted->write(out.data(), n);
        });
    return written == frames ? std::move(converted) : nullptr;
}

} // namespace

uint64_t Processor::copyFrames(AudioBlock& destination, TrackAudio& source, uint64_t frames) {
    if (!sameFormat(destination.params, source.params)) {
        return 0;
    }
    return copyInChunks(
        frames, source.params.frameSize(),
        [&source](void* buffer, uint64_t n) { return source.read(buffer, n); },
        [&destination](const void* buffer, uint64_t n) { return destination.write(buffer, n); });
}

bool Processor::copy(const std::shared_ptr<TracksGroup>& group) {
    const std::shared_ptr<TrackAudio> track = activeTrack(group);
    if (!track || track->selectionLength == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(*track->mutex);
    // The old block goes now, even if this copy ends short: a partial copy stays on the clipboard.
    clipboard.reset();
    clipboard = std::make_shared<AudioBlock>(track->params, true, clipboardMemoryLimit);
    // seek clamps a position past the end to the last frame, which the selection does not hold.
    if (track->selectionStart >= track->params.frames) {
        return false;
    }
    track->seek(static_cast<int32_t>(track->selectionStart));
    return copyFrames(*clipboard, *track, track->selectionLength) == track->selectionLength;
}

bool Processor::paste(const std::shared_ptr<TracksGroup>& group, bool insertMode) {
    if (!clipboard) {
        return false;
    }
    const std::shared_ptr<TrackAudio> track = activeTrack(group);
    if (!track) {
        return false;
    }
    std::lock_guard<std::mutex> lock(*track->mutex);
    if (sameFormat(clipboard->params, track->params)) {
        return track->insertAudio(track->cursor, *clipboard, insertMode);
    }
    // Another track's format: the frames are converted, the clipboard keeps its own.
    const std::unique_ptr<AudioBlock> converted = convertedClip(*clipboard, track->params);
    return converted && track->insertAudio(track->cursor, *converted, insertMode);
}

bool Processor::remove(const std::shared_ptr<TracksGroup>& group) {
    const std::shared_ptr<TrackAudio> track = activeTrack(group);
    if (!track || track->selectionLength == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(*track->mutex);
    if (!track->removeAudio(track->selectionStart, track->selectionLength)) {
        return false;
    }
    track->selectionStart = 0;
    track->selectionLength = 0;
    return true;
}

bool Processor::cut(const std::shared_ptr<TracksGroup>& group) {
    if (!copy(group)) {
        return false;
    }
    return remove(group);
}

} // namespace Processor
