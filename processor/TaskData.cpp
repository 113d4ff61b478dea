#include "processor/TaskData.h"

#include "audio/TrackAudio.h"
#include "processor/AutoTaskFinisher.h"
#include "project/TracksGroup.h"

#include <algorithm>
#include <mutex>

namespace Processor {

TaskData::~TaskData() = default;

void TaskData::copyFrom(const RequestData& source) {
    client = source.client;
    id = source.id;
    request = source;
}

void TaskData::run() {
    if (!isArmed()) {
        return;
    }
    AutoTaskFinisher finisher(this, client);
    // The project and its tracks are let go when the work ends, before taskDone: an idle task
    // keeps nothing alive.
    struct Release {
        std::shared_ptr<TracksGroup>& group;
        std::vector<std::shared_ptr<TrackAudio>>& list;
        ~Release() {
            list.clear();
            group.reset();
        }
    } release{request.group, tracks_};
    framesOut = 0;
    if (!request.group || request.output == nullptr || request.frames == 0) {
        return;
    }
    request.group->getTracksAudio(tracks_);
    if (tracks_.empty()) {
        return;
    }
    const AudioParams params = request.group->getAudioParams();
    const uint64_t frameSize = params.frameSize();
    if (frameSize == 0) {
        return;
    }
    uint64_t frames = request.frames;
    if (request.outputBytes != 0) {
        frames = std::min(frames, request.outputBytes / frameSize);
    }
    if (tracks_.size() >= 2 && mixBuffer.size() < frames * frameSize) {
        mixBuffer.resize(frames * frameSize);
    }

    uint64_t delivered = 0;
    for (const std::shared_ptr<TrackAudio>& track : tracks_) {
        void* destination = delivered == 0 ? request.output : mixBuffer.data();
        std::lock_guard<std::mutex> lock(*track->mutex);
        if (!sameFormat(track->params, params)) {
            continue;
        }
        const uint32_t position =
            static_cast<uint32_t>(track->cursor) + static_cast<uint32_t>(request.position);
        const uint64_t got = track->readAt(destination, frames, static_cast<int32_t>(position));
        if (got == 0) {
            continue;
        }
        if (got > framesOut) {
            framesOut = got;
        }
        if (delivered > 0) {
            mixInto(request.output, mixBuffer.data(), got, params);
        }
        ++delivered;
    }
}

void mixInto(void* destination, const void* source, uint64_t frames, const AudioParams& params) {
    if (!params.isPcm16() || destination == nullptr || source == nullptr) {
        return;
    }
    auto* out = static_cast<int16_t*>(destination);
    const auto* in = static_cast<const int16_t*>(source);
    const uint64_t count = frames * params.channels;
    for (uint64_t i = 0; i < count; ++i) {
        int32_t sum = static_cast<int32_t>(out[i]) + static_cast<int32_t>(in[i]);
        if (sum > 32767) {
            sum = 32767;
        } else if (sum < -32767) {
            sum = -32767;
        }
        out[i] = static_cast<int16_t>(sum);
    }
}

} // namespace Processor
