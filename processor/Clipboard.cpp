// The processor's audio clipboard and the edit commands that use it (GUI thread).
#include "processor/Processor.h"

#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"

#include <mutex>

namespace Processor {

namespace {

const uint64_t clipboardMemoryLimit = 4194304;

std::shared_ptr<TrackAudio> activeTrack(const std::shared_ptr<TracksGroup>& group) {
    return group ? group->activeTrackAudio() : nullptr;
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
    if (!sameFormat(clipboard->params, track->params)) {
        return false;
    }
    return track->insertAudio(track->cursor, *clipboard, insertMode);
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
