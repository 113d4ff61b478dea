/*
 * Mixes the tracks of a group into one output buffer, one request of frames at a time. run()
 * settles the output format and frame count, then takes the 16-bit path, which reads matching
 * tracks directly and clamps at each addition, or the float path, which sums all tracks and clamps
 * once at the end. Both rely on trackFrames for filtering, channel mapping and rate conversion.
 * Resampling streams outlive a request: a registry keyed by client holds them, so that consecutive
 * requests of one playback continue them until a new id or forgetPlayback drops them.
 */
#include "processor/TaskData.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/AutoTaskFinisher.h"
#include "processor/BandFilter.h"
#include "processor/PlaybackResampler.h"
#include "project/TracksGroup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace Processor {

namespace {

// One track taken to the output's rate within one playback.
struct Stream {
    // Weak, so that a remembered stream does not keep a removed track alive.
    std::weak_ptr<TrackAudio> track;
    const TrackAudio* key = nullptr;
    AudioParams source;        // the track's format when the stream started
    uint64_t cursor = 0;       // the track's cursor when the stream started
    // Compared with the next request's position; any difference counts as a jump and restarts the
    // resampler.
    uint64_t nextPosition = 0; // the request position that continues the stream
    uint64_t inputFrame = 0;   // the track's frame read next
    std::unique_ptr<PlaybackResampler> resampler;
};

// What the mixes of one playback keep between its requests.
struct PlaybackState {
    // Guards streams, since several tasks may hold the state of the same playback.
    std::mutex mutex;
    uint64_t id = 0;
    std::vector<Stream> streams;
};

// A function-local static, like the map below, is built on first use, and C++ makes other threads
// wait until that is done.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The state of each client's latest playback; a new id replaces it.
std::map<const IProcessorClient*, std::shared_ptr<PlaybackState>>& registry() {
    static std::map<const IProcessorClient*, std::shared_ptr<PlaybackState>> states;
    return states;
}

// Finds or creates the state under the registry lock. Replacing a slot does not pull the old state
// from under a task still mixing with it, as that task holds its own shared pointer.
std::shared_ptr<PlaybackState> playbackState(const IProcessorClient* client, uint64_t id) {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::shared_ptr<PlaybackState>& slot = registry()[client];
    if (!slot || slot->id != id) {
        slot = std::make_shared<PlaybackState>();
        slot->id = id;
    }
    return slot;
}

// Compares every field that chooses a filter, so a cached one is reused only for an identical
// selection of the same track.
bool sameBand(const BandSelection& a, const BandSelection& b) {
    return a.track == b.track && a.mode == b.mode && a.low == b.low && a.high == b.high &&
           a.start == b.start && a.length == b.length;
}

// Rejects zero channels or rate, which later serve as divisors, and big-endian samples.
bool usable(const AudioParams& p) {
    return SampleFormat::isSupported(p) && p.channels > 0 && p.rate > 0 && !p.bigendian;
}

// Leaves out the length, so a track that merely grows or shrinks keeps its resampling stream.
bool sameLayout(const AudioParams& a, const AudioParams& b) {
    return a.bits == b.bits && a.isFloat == b.isFloat && a.channels == b.channels &&
           a.rate == b.rate;
}

// Frames of inChannels channels to outChannels (1 or 2) channels.
void mapChannels(const float* in, uint32_t inChannels, uint64_t frames, uint32_t outChannels,
                 float* out) {
    if (inChannels == outChannels) {
        std::copy(in, in + frames * inChannels, out);
        return;
    }
    // To mono: the plain average of all channels, which cannot exceed the loudest of them.
    if (outChannels == 1) {
        for (uint64_t f = 0; f < frames; ++f) {
            const float* frame = in + f * inChannels;
            float sum = 0.0f;
            for (uint32_t c = 0; c < inChannels; ++c) {
                sum += frame[c];
            }
            out[f] = sum / static_cast<float>(inChannels);
        }
        return;
    }
    if (inChannels == 1) {
        for (uint64_t f = 0; f < frames; ++f) {
            out[2 * f] = out[2 * f + 1] = in[f];
        }
        return;
    }
    // Six channels to stereo: channel 2 goes to both sides, 4 to the left, 5 to the right, and
    // channel 3 is left out.
    if (inChannels == 6) {
        const float side = 0.70710678f;
        // The weights of one side add up to 1 + 2 * 0.7071 = 2.4142, so the factor is about 0.4142
        // and full scale on all three inputs gives 1.0 again.
        const float norm = 1.0f / (1.0f + 2.0f * side);
        for (uint64_t f = 0; f < frames; ++f) {
            const float* frame = in + f * 6;
            const float centre = side * frame[2];
            out[2 * f] = (frame[0] + centre + side * frame[4]) * norm;
            out[2 * f + 1] = (frame[1] + centre + side * frame[5]) * norm;
        }
        return;
    }
    // Any other count: even channels are averaged to the left, odd ones to the right. Five
    // channels give three on the left and two on the right. At least three channels arrive here,
    // so neither divisor is zero.
    const float left = 1.0f / static_cast<float>((inChannels + 1) / 2);
    const float right = 1.0f / static_cast<float>(inChannels / 2);
    for (uint64_t f = 0; f < frames; ++f) {
        const float* frame = in + f * inChannels;
        float l = 0.0f;
        float r = 0.0f;
        for (uint32_t c = 0; c < inChannels; c += 2) {
            l += frame[c];
        }
        for (uint32_t c = 1; c < inChannels; c += 2) {
            r += frame[c];
        }
        out[2 * f] = l * left;
        out[2 * f + 1] = r * right;
    }
}

// The output format, completed: integers signed, host byte order.
AudioParams normalised(AudioParams format) {
    format.isSigned = !format.isFloat;
    format.bigendian = false;
    format.frames = 0;
    return format;
}

// Picks the format when a request names none: 16-bit only if the project and every track are
// 16-bit PCM, else 32-bit float, with more than two channels reduced to two. Takes each track's
// mutex in turn, so the caller must hold none of them.
AudioParams mixFormatOf(const AudioParams& project,
                        const std::vector<std::shared_ptr<TrackAudio>>& tracks) {
    AudioParams format;
    if (project.rate == 0 || project.channels == 0) {
        return format;
    }
    bool sixteen = project.isPcm16();
    for (const std::shared_ptr<TrackAudio>& track : tracks) {
        std::lock_guard<std::mutex> lock(*track->mutex);
        sixteen = sixteen && track->params.isPcm16();
    }
    format.bits = sixteen ? 16 : 32;
    format.isFloat = !sixteen;
    format.channels = project.channels <= 2 ? project.channels : 2;
    format.rate = project.rate;
    return normalised(format);
}

} // namespace

// Buffers kept from run to run, grown and never shrunk.
struct TaskData::Scratch {
    std::vector<uint8_t> raw; // a track's frames as stored
    std::vector<float> wide;  // the same as floats, in the track's channels
    std::vector<float> track; // one track in the output's channels and rate
    std::vector<float> mix;   // the floating-point sum
    std::shared_ptr<PlaybackState> state;
    // Band filters of recent runs: they keep nothing from one stretch to the next but their
    // buffers, so each task has its own.
    std::vector<std::unique_ptr<BandFilter>> filters;
};

TaskData::TaskData() : scratch_(std::make_unique<Scratch>()) {}

TaskData::~TaskData() = default;

// The base's client and id are set as well, because isArmed() and the finisher go by them. The
// copied request shares ownership of the group until run() ends.
void TaskData::copyFrom(const RequestData& source) {
    client = source.client;
    id = source.id;
    request = source;
}

void TaskData::run() {
    if (!isArmed()) {
        return;
    }
    // Declared before release, hence destroyed after it. Every return below still answers the
    // client, and an early one does so with framesOut at 0.
    AutoTaskFinisher finisher(this, client);
    // The project and its tracks are let go when the work ends, before taskDone: an idle task
    // keeps nothing alive.
    struct Release {
        std::shared_ptr<TracksGroup>& group;
        std::vector<std::shared_ptr<TrackAudio>>& list;
        std::shared_ptr<PlaybackState>& state;
        ~Release() {
            list.clear();
            group.reset();
            state.reset();
        }
    } release{request.group, tracks_, scratch_->state};
    framesOut = 0;
    if (!request.group || request.output == nullptr || request.frames == 0) {
        return;
    }
    request.group->getTracksAudio(tracks_);
    if (tracks_.empty()) {
        return;
    }
    // Zero bits in the request mean that no format was asked for.
    const AudioParams output = request.format.bits != 0
                                   ? normalised(request.format)
                                   : mixFormatOf(request.group->getAudioParams(), tracks_);
    if (!usable(output) || output.channels > 2) {
        return;
    }
    const uint64_t frameSize = output.frameSize();
    uint64_t frames = request.frames;
    if (request.outputBytes != 0) {
        // Only whole frames fit: with 4-byte frames, 1023 bytes hold 255 of them.
        frames = std::min(frames, request.outputBytes / frameSize);
    }
    if (frames == 0) {
        return;
    }
    if (output.bits == 16 && !output.isFloat) {
        mixSixteenBit(output, frames);
    } else {
        mixFloat(output, frames);
    }
}

// Tracks already in the output's format are read straight into it, as they always were; only the
// others go through floating point, each on its own, before the clamped sum.
void TaskData::mixSixteenBit(const AudioParams& output, uint64_t frames) {
    const uint64_t frameSize = output.frameSize();
    // A single track is written straight to the output, so the side buffer is needed only from two
    // tracks on.
    if (tracks_.size() >= 2 && mixBuffer.size() < frames * frameSize) {
        mixBuffer.resize(frames * frameSize);
    }
    uint64_t delivered = 0;
    for (const std::shared_ptr<TrackAudio>& track : tracks_) {
        // The first track that yields frames lands in the output itself; later ones go to the side
        // buffer and are added. A track that yields nothing leaves delivered as it was, so the
        // next one still writes directly.
        void* destination = delivered == 0 ? request.output : mixBuffer.data();
        std::lock_guard<std::mutex> lock(*track->mutex);
        uint64_t got = 0;
        // A track with a selected band takes the float route even when its format matches, since
        // the filter works on floats.
        if (sameFormat(track->params, output) && bandOf(track.get()) == nullptr) {
            // Added as unsigned 32-bit values, where wrapping is defined, and only then turned
            // into the signed position that readAt takes.
            const uint32_t position =
                static_cast<uint32_t>(track->cursor) + static_cast<uint32_t>(request.position);
            got = track->readAt(destination, frames, static_cast<int32_t>(position));
        } else {
            got = trackFrames(track, output, frames);
            SampleFormat::fromFloat(scratch_->track.data(), 1.0f, got * output.channels, output,
                                    destination);
        }
        if (got == 0) {
            continue;
        }
        // The longest contribution decides how many frames the request reports.
        framesOut = std::max(framesOut, got);
        if (delivered > 0) {
            mixInto(request.output, mixBuffer.data(), got, output);
        }
        ++delivered;
    }
}

void TaskData::mixFloat(const AudioParams& output, uint64_t frames) {
    std::vector<float>& mix = scratch_->mix;
    const uint64_t samples = frames * output.channels;
    if (mix.size() < samples) {
        mix.resize(samples);
    }
    // The buffer still holds the previous run's sum, and the loop below only adds.
    std::fill(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(samples), 0.0f);
    for (const std::shared_ptr<TrackAudio>& track : tracks_) {
        std::lock_guard<std::mutex> lock(*track->mutex);
        const uint64_t got = trackFrames(track, output, frames);
        const float* in = scratch_->track.data();
        for (uint64_t i = 0; i < got * output.channels; ++i) {
            mix[i] += in[i];
        }
        framesOut = std::max(framesOut, got);
    }
    // Nothing beyond full scale reaches the output, and no NaN a float file may hold.
    const uint64_t count = framesOut * output.channels;
    for (uint64_t i = 0; i < count; ++i) {
        const float v = mix[i];
        // A NaN fails both comparisons and so reaches the isnan test, while infinities are already
        // caught as full scale.
        mix[i] = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : std::isnan(v) ? 0.0f : v;
    }
    if (output.isFloat && output.bits == 32) {
        // Only framesOut frames are written; the output beyond them is left untouched.
        std::memcpy(request.output, mix.data(), count * sizeof(float));
    } else {
        SampleFormat::fromFloat(mix.data(), 1.0f, count, output, request.output);
    }
}

// Leaves up to frames frames of one track in scratch_->track, in the output's channels and rate,
// and returns how many there are. The caller must hold the track's mutex. Filtering comes first,
// at the track's own rate and channels, then channel mapping, and resampling last. An unusable
// source format gives 0, which the mixes treat as silence.
uint64_t TaskData::trackFrames(const std::shared_ptr<TrackAudio>& track, const AudioParams& output,
                               uint64_t frames) {
    const AudioParams source = track->params;
    if (!usable(source)) {
        return 0;
    }
    Scratch& s = *scratch_;
    const uint32_t channels = output.channels;
    if (s.track.size() < frames * channels) {
        s.track.resize(frames * channels);
    }
    const uint64_t sourceFrameSize = source.frameSize();
    BandFilter* filter = nullptr;
    if (const BandSelection* band = bandOf(track.get())) {
        auto found = std::find_if(s.filters.begin(), s.filters.end(), [&](const auto& f) {
            return sameBand(f->band(), *band) && f->channels() == source.channels &&
                   f->rate() == source.rate;
        });
        if (found == s.filters.end()) {
            // At most eight filters are kept; the one created first makes room for the new one.
            if (s.filters.size() >= 8) {
                s.filters.erase(s.filters.begin());
            }
            s.filters.push_back(std::make_unique<BandFilter>(*band, source.rate, source.channels));
            found = s.filters.end() - 1;
        }
        filter = found->get();
    }
    const BandFilter::Reader reader =
        filter ? BandFilter::trackReader(*track, false) : BandFilter::Reader();

    // The filtered frames of a track position on, as many as the track holds of count.
    auto readFiltered = [&](int32_t position, uint64_t count, float* out) -> uint64_t {
        // A negative position turns into 2147483648 or more, which normally lies beyond the
        // track's end and yields no frames.
        const uint64_t at = static_cast<uint32_t>(position);
        // Cut at the track's end: 256 frames asked at 900 of a 1000-frame track give 100. The
        // comparison comes first because the subtraction would wrap beyond the end.
        const uint64_t got = at >= source.frames ? 0 : std::min(count, source.frames - at);
        if (got != 0) {
            filter->render(reader, at, got, out);
        }
        return got;
    };

    // Reads up to count frames at a track position and turns them into the output's channels.
    auto readMapped = [&](int32_t position, uint64_t count, float* out) -> uint64_t {
        if (filter) {
            if (source.channels == channels) {
                return readFiltered(position, count, out);
            }
            // The filter renders in the track's own channels, so a different count needs the wide
            // buffer before mapping.
            if (s.wide.size() < count * source.channels) {
                s.wide.resize(count * source.channels);
            }
            const uint64_t got = readFiltered(position, count, s.wide.data());
            mapChannels(s.wide.data(), source.channels, got, channels, out);
            return got;
        }
        if (s.raw.size() < count * sourceFrameSize) {
            s.raw.resize(count * sourceFrameSize);
        }
        // The raw buffer is sized for the full count, but only the frames actually read are
        // converted.
        const uint64_t got = track->readAt(s.raw.data(), count, position);
        if (got == 0) {
            return 0;
        }
        if (source.channels == channels) {
            SampleFormat::toFloat(s.raw.data(), source, got * channels, 1.0f, out);
            return got;
        }
        if (s.wide.size() < got * source.channels) {
            s.wide.resize(got * source.channels);
        }
        SampleFormat::toFloat(s.raw.data(), source, got * source.channels, 1.0f, s.wide.data());
        mapChannels(s.wide.data(), source.channels, got, channels, out);
        return got;
    };

    // Equal rates need no resampler, and so no playback state and no continuity between requests.
    if (source.rate == output.rate) {
        const uint32_t position =
            static_cast<uint32_t>(track->cursor) + static_cast<uint32_t>(request.position);
        return readMapped(static_cast<int32_t>(position), frames, s.track.data());
    }

    // Fetched for the first track that needs resampling and reused for the others of this run. The
    // registry lock is taken here while the track's mutex is held, so code holding the registry
    // lock must not wait for a track.
    if (!s.state) {
        s.state = playbackState(request.client, request.id);
    }
    std::lock_guard<std::mutex> stateLock(s.state->mutex);
    std::vector<Stream>& streams = s.state->streams;
    auto it = std::find_if(streams.begin(), streams.end(), [&](const Stream& stream) {
        // The address alone could belong to a new track placed where a deleted one was; locking
        // the weak pointer proves it is the same object.
        return stream.key == track.get() && stream.track.lock() == track;
    });
    if (it != streams.end() &&
        (!sameLayout(it->source, source) || it->resampler->channels() != channels ||
         it->resampler->outputRate() != output.rate)) {
        // The resampler was built for the old rates and channels, so the stream is dropped and
        // made anew below.
        streams.erase(it);
        it = streams.end();
    }
    if (it == streams.end()) {
        Stream stream;
        stream.track = track;
        stream.key = track.get();
        stream.source = source;
        try {
            stream.resampler =
                std::make_unique<PlaybackResampler>(source.rate, output.rate, channels);
        } catch (const std::exception&) {
            // A rate pair the resampler refuses silences this track only; the others are still
            // mixed, and the next request tries again.
            return 0;
        }
        stream.nextPosition = request.position + 1; // differs: positioned below
        streams.push_back(std::move(stream));
        it = streams.end() - 1;
    }
    Stream& stream = *it;
    // A jump (a new position or cursor) starts the stream again at the matching input frame.
    if (stream.nextPosition != request.position || stream.cursor != track->cursor) {
        // Drops what the resampler holds from the old place, so that it does not run into the new
        // one.
        stream.resampler->reset();
        stream.cursor = track->cursor;
        // Multiplies before dividing to keep precision: output frame 100 at 48000 Hz from a 44100
        // Hz track is 4410000 / 48000 = 91, rounded down.
        stream.inputFrame = track->cursor + request.position * source.rate / output.rate;
    }
    const PlaybackResampler::Pull pull = [&](std::vector<float>& in, uint64_t maxFrames) {
        // Sized in the output's channels, because readMapped has mapped them before the resampler
        // sees them.
        if (in.size() < maxFrames * channels) {
            in.resize(maxFrames * channels);
        }
        const uint64_t got =
            readMapped(static_cast<int32_t>(stream.inputFrame), maxFrames, in.data());
        // Advances by the frames read, not those asked for, so a short read leaves no hole in the
        // input.
        stream.inputFrame += got;
        return got;
    };
    const uint64_t got = stream.resampler->produce(s.track.data(), frames, pull);
    // Advances by the frames produced: after a short result, a request placed a full block later
    // counts as a jump.
    stream.nextPosition = request.position + got;
    return got;
}

// Applies the same rule as run() does for a request without a format, so a caller can learn the
// format beforehand. With no tracks, the project's own format decides.
AudioParams preferredMixFormat(TracksGroup& group) {
    std::vector<std::shared_ptr<TrackAudio>> tracks;
    group.getTracksAudio(tracks);
    return mixFormatOf(group.getAudioParams(), tracks);
}

// Returns the first band for this track that has a length and a high edge above its low one; null
// means the track plays unfiltered. The pointer refers into the request's list and is valid only
// while that list lives.
const BandSelection* TaskData::bandOf(const TrackAudio* track) const {
    if (!request.bands) {
        return nullptr;
    }
    for (const BandSelection& band : *request.bands) {
        if (band.track == track && band.length != 0 && band.high > band.low) {
            return &band;
        }
    }
    return nullptr;
}

void forgetPlayback(const IProcessorClient* client) {
    // Declared before the lock, so it is destroyed after the unlock: freeing the streams does not
    // hold up other clients. A task still mixing keeps the state alive through its own pointer.
    std::shared_ptr<PlaybackState> released;
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto it = registry().find(client);
    if (it != registry().end()) {
        released = std::move(it->second);
        registry().erase(it);
    }
}

// Adds in 32 bits, where two 16-bit samples cannot overflow, then clamps: 30000 + 10000 = 40000
// becomes 32767. Other formats and null buffers leave the destination unchanged.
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
