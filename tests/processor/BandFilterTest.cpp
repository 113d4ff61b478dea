#include "processor/BandFilter.h"

#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "processor/TaskData.h"
#include "project/TracksGroup.h"
#include "tests/processor/SignalMeasures.h"
#include "tests/processor/TestClients.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using Processor::BandFilter;
using Processor::BandMode;
using Processor::BandSelection;
using namespace SignalMeasures;

namespace {

constexpr int rate = 44100;
constexpr double toneLevel = 0.25;

// Two tones (1 kHz and 5 kHz) and white noise well below them, on every channel (the noise
// differs from channel to channel).
std::vector<float> twoTonesAndNoise(size_t frames, int channels, uint32_t seed = 7) {
    std::vector<float> out = whiteNoise(frames, uint32_t(channels), 0.003f, seed);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double tones =
            toneLevel * std::sin(2 * M_PI * 1000 * t) + toneLevel * std::sin(2 * M_PI * 5000 * t);
        for (int c = 0; c < channels; ++c) {
            out[i * channels + c] += static_cast<float>(tones);
        }
    }
    return out;
}

std::vector<float> filtered(const std::vector<float>& in, uint32_t channels,
                            const BandSelection& band, uint32_t sampleRate = rate) {
    BandFilter filter(band, sampleRate, channels);
    std::vector<float> out(in.size());
    EXPECT_TRUE(filter.render(readerOf(in, channels), 0, in.size() / channels, out.data()));
    return out;
}

BandSelection bandOf(BandMode mode, double lowHz, double highHz, uint64_t start, uint64_t length,
                     double sampleRate = rate) {
    BandSelection band;
    band.mode = mode;
    band.low = lowHz / sampleRate;
    band.high = highHz / sampleRate;
    band.start = start;
    band.length = length;
    return band;
}

// Energy above 8 kHz (where only the noise lies) of one channel's frames around a frame.
double highEnergyAround(const std::vector<float>& s, uint32_t channels, size_t centre) {
    const size_t n = 1024;
    const size_t from = centre - n / 2;
    double energy = 0;
    for (double hz = 8000; hz < 20000; hz += rate / double(n)) {
        const double level = levelAt(s, channels, 0, from, n, hz);
        energy += level * level;
    }
    return energy;
}

} // namespace

// Keep and Remove: the band's tone goes or stays, the other stays or goes, each measured in
// the middle of the span, on both channels of a stereo signal and on a mono one.
TEST(BandFilterTest, KeepAndRemoveSeparateTheTones) {
    const size_t frames = 2 * rate;
    const uint64_t start = rate / 2;
    const uint64_t length = rate;
    const size_t from = start + rate / 10;
    const size_t n = 16384;
    for (uint32_t channels : {1u, 2u, 3u}) {
        const std::vector<float> in = twoTonesAndNoise(frames, int(channels));
        const std::vector<float> removed =
            filtered(in, channels, bandOf(BandMode::Remove, 4000, 6000, start, length));
        const std::vector<float> kept =
            filtered(in, channels, bandOf(BandMode::Keep, 4000, 6000, start, length));
        for (uint32_t c = 0; c < channels; ++c) {
            SCOPED_TRACE(testing::Message() << channels << " channels, channel " << c);
            const double low = levelAt(in, channels, c, from, n, 1000);
            const double high = levelAt(in, channels, c, from, n, 5000);
            EXPECT_NEAR(low, toneLevel, 0.01);
            EXPECT_NEAR(high, toneLevel, 0.01);
            EXPECT_LE(dB(levelAt(removed, channels, c, from, n, 5000) / high), -60.0);
            EXPECT_LT(std::fabs(dB(levelAt(removed, channels, c, from, n, 1000) / low)), 0.1);
            EXPECT_LE(dB(levelAt(kept, channels, c, from, n, 1000) / low), -60.0);
            EXPECT_LT(std::fabs(dB(levelAt(kept, channels, c, from, n, 5000) / high)), 0.1);
        }
    }
}

// Outside the span the input is passed on bit for bit, and at the span's edges no click
// reaches the frequencies where only the noise lies.
TEST(BandFilterTest, OutsideUntouchedAndNoClickAtTheEdges) {
    const size_t frames = 2 * rate;
    const uint64_t start = rate / 2;
    const uint64_t length = rate;
    const std::vector<float> in = twoTonesAndNoise(frames, 2);
    for (BandMode mode : {BandMode::Keep, BandMode::Remove, BandMode::ShiftDown}) {
        SCOPED_TRACE(int(mode));
        const std::vector<float> out = filtered(in, 2, bandOf(mode, 4000, 6000, start, length));
        EXPECT_EQ(std::memcmp(out.data(), in.data(), start * 2 * sizeof(float)), 0);
        const size_t end = (start + length) * 2;
        EXPECT_EQ(std::memcmp(out.data() + end, in.data() + end, (in.size() - end) * sizeof(float)),
                  0);
        for (size_t edge : {size_t(start), size_t(start + length)}) {
            EXPECT_LE(highEnergyAround(out, 2, edge), highEnergyAround(in, 2, edge) * 1.26);
        }
    }
    // The measure does see a hard cut: the same edit without its fade would fail.
    std::vector<float> cut = in;
    std::fill(cut.begin() + start * 2, cut.begin() + (start + length) * 2, 0.0f);
    EXPECT_GT(highEnergyAround(cut, 2, start), highEnergyAround(in, 2, start) * 10);
}

// A 40-50 kHz call at 192 kHz comes down to 0-10 kHz, as loud, with the same duration.
TEST(BandFilterTest, ShiftDownMovesTheBandToZero) {
    const double high = 192000;
    const size_t frames = 192000;
    std::vector<float> in(frames);
    for (size_t i = 0; i < frames; ++i) {
        in[i] = static_cast<float>(toneLevel * std::sin(2 * M_PI * 45000 * double(i) / high) +
                                   toneLevel * std::sin(2 * M_PI * 20000 * double(i) / high));
    }
    const BandSelection band = bandOf(BandMode::ShiftDown, 40000, 50000, 0, frames, high);
    BandFilter filter(band, 192000, 1);
    const std::vector<float> out = filtered(in, 1, band, 192000);
    ASSERT_EQ(out.size(), in.size());
    // The shift is a whole number of the filter's bins, the one nearest the lower edge.
    const double bin = high / filter.windowSize();
    const double moved = 45000 - std::round(40000 / bin) * bin;
    EXPECT_NEAR(moved, 5000, bin);
    const size_t n = 32768;
    for (size_t from : {size_t(10000), size_t(80000), size_t(frames - 10000 - n)}) {
        SCOPED_TRACE(from);
        EXPECT_LT(std::fabs(dB(levelAt(out, 1, 0, from, n, moved, high) / toneLevel)), 0.1);
        EXPECT_LE(dB(levelAt(out, 1, 0, from, n, 45000, high) / toneLevel), -60.0);
        EXPECT_LE(dB(levelAt(out, 1, 0, from, n, 20000, high) / toneLevel), -60.0);
    }
}

// Any stretch of the output rendered on its own equals the same frames of one long render.
TEST(BandFilterTest, StretchesMatchOneRender) {
    const std::vector<float> in = twoTonesAndNoise(rate, 2);
    for (BandMode mode : {BandMode::Keep, BandMode::ShiftDown}) {
        const BandSelection band = bandOf(mode, 300, 7000, 1234, 30000);
        const std::vector<float> whole = filtered(in, 2, band);
        BandFilter filter(band, rate, 2);
        std::vector<float> pieces(in.size());
        const uint64_t sizes[] = {1000, 1, 4095, 17, 8192};
        const uint64_t total = in.size() / 2;
        for (uint64_t at = 0, k = 0; at < total; ++k) {
            const uint64_t count = std::min(sizes[k % 5], total - at);
            ASSERT_TRUE(filter.render(readerOf(in, 2), at, count, pieces.data() + at * 2));
            at += count;
        }
        EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), in.size() * sizeof(float)), 0);
    }
}

TEST(BandFilterTest, ProgressCanCancel) {
    const std::vector<float> in = twoTonesAndNoise(rate, 1);
    BandFilter filter(bandOf(BandMode::Keep, 100, 200, 0, rate), rate, 1);
    std::vector<float> out(in.size());
    uint64_t calls = 0;
    EXPECT_FALSE(filter.render(readerOf(in, 1), 0, rate, out.data(), [&](uint64_t done, uint64_t) {
        ++calls;
        return done < 10000;
    }));
    EXPECT_GE(calls, 1u);
    EXPECT_THROW(BandFilter(bandOf(BandMode::Keep, 1, 2, 0, 1), 0, 1), std::runtime_error);
}

namespace {

class BandPlaybackTest : public ::testing::Test {
protected:
    std::shared_ptr<TrackAudio> addTrack(const std::vector<float>& values, int channels) {
        std::vector<int16_t> samples(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            samples[i] = static_cast<int16_t>(std::lround(values[i] * 32767));
        }
        const std::string path = dir.file("band" + std::to_string(count++) + ".wav");
        EXPECT_TRUE(testsupport::writeSoundFile(path, samples, channels, rate));
        return group->openTrackAudio(path);
    }

    // A track over a 32-bit float file of these very values.
    std::shared_ptr<TrackAudio> addFloatTrack(TracksGroup& into, const std::vector<float>& values,
                                              int channels) {
        const std::string path = dir.file("band" + std::to_string(count++) + ".wav");
        SF_INFO info = {};
        info.channels = channels;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr);
        if (file == nullptr) {
            return nullptr;
        }
        const auto frames = static_cast<sf_count_t>(values.size() / channels);
        EXPECT_EQ(sf_writef_float(file, values.data(), frames), frames);
        sf_close(file);
        return into.openTrackAudio(path);
    }

    // The whole playback of a project as frames of 16-bit (or float) values, request after
    // request of block frames.
    template <class Sample = int16_t>
    std::vector<Sample> playAll(const AudioParams& format, uint64_t block,
                                std::shared_ptr<const std::vector<BandSelection>> bands,
                                std::shared_ptr<TracksGroup> project = nullptr, uint64_t id = 1) {
        std::vector<Sample> all;
        std::vector<uint8_t> bytes;
        for (uint64_t position = 0;;) {
            bytes.assign(block * format.frameSize(), 0);
            Processor::RequestData request;
            request.client = &client;
            request.id = id;
            request.kind = 3;
            request.output = bytes.data();
            request.outputBytes = bytes.size();
            request.format = format;
            request.group = project ? project : group;
            request.position = position;
            request.frames = block;
            request.bands = bands;
            task.copyFrom(request);
            task.run();
            if (task.framesOut == 0) {
                return all;
            }
            const auto* frames = reinterpret_cast<const Sample*>(bytes.data());
            all.insert(all.end(), frames, frames + task.framesOut * format.channels);
            position += task.framesOut;
        }
    }

    testsupport::TempDir dir;
    int count = 0;
    std::shared_ptr<TracksGroup> group = std::make_shared<TracksGroup>();
    processortest::GatedClient client;
    Processor::TaskData task;
};

AudioParams stereo16() {
    AudioParams p;
    p.bits = 16;
    p.isSigned = true;
    p.channels = 2;
    p.rate = rate;
    return p;
}

} // namespace

// Band playback is the very filter an edit applies: the mix's bytes equal the track filtered
// offline and stored in its own format, from request lists or from the client's registration.
TEST_F(BandPlaybackTest, PlaybackMatchesTheOfflineFilter) {
    const size_t frames = rate;
    const std::shared_ptr<TrackAudio> track = addTrack(twoTonesAndNoise(frames, 2), 2);
    ASSERT_TRUE(track);
    for (BandMode mode : {BandMode::Keep, BandMode::Remove, BandMode::ShiftDown}) {
        SCOPED_TRACE(int(mode));
        BandSelection band = bandOf(mode, 4000, 6000, 10000, 20000);
        band.track = track.get();

        std::vector<float> offline(frames * 2);
        BandFilter filter(band, rate, 2);
        ASSERT_TRUE(
            filter.render(BandFilter::trackReader(*track, true), 0, frames, offline.data()));
        std::vector<int16_t> expected(offline.size());
        SampleFormat::fromFloat(offline.data(), 1.0f, offline.size(), track->params,
                                expected.data());

        auto bands = std::make_shared<std::vector<BandSelection>>(1, band);
        EXPECT_EQ(playAll(stereo16(), 4096, bands), expected);
        EXPECT_EQ(playAll(stereo16(), 999, bands), expected);
    }
    // No band, or a band on another track: the track plays as it is.
    std::vector<int16_t> plain(frames * 2);
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        ASSERT_EQ(track->readAt(plain.data(), frames, 0), frames);
    }
    EXPECT_EQ(playAll(stereo16(), 4096, nullptr), plain);
    BandSelection elsewhere = bandOf(BandMode::Keep, 4000, 6000, 0, frames);
    elsewhere.track = reinterpret_cast<const TrackAudio*>(&elsewhere);
    EXPECT_EQ(playAll(stereo16(), 4096, std::make_shared<std::vector<BandSelection>>(1, elsewhere)),
              plain);
}

// A track of another rate is filtered at its own rate, before it is resampled: its playback
// equals that of the offline filtered track.
TEST_F(BandPlaybackTest, ResampledTrackIsFilteredAtItsOwnRate) {
    const size_t frames = rate / 2;
    const std::vector<float> values = twoTonesAndNoise(frames, 2);
    const std::shared_ptr<TrackAudio> track = addFloatTrack(*group, values, 2);
    ASSERT_TRUE(track);
    BandSelection band = bandOf(BandMode::Remove, 4000, 6000, 5000, 10000);
    band.track = track.get();
    std::vector<float> offline(values.size());
    BandFilter filter(band, rate, 2);
    ASSERT_TRUE(filter.render(BandFilter::trackReader(*track, true), 0, frames, offline.data()));
    auto other = std::make_shared<TracksGroup>();
    ASSERT_TRUE(addFloatTrack(*other, offline, 2));

    AudioParams output = stereo16();
    output.bits = 32;
    output.isFloat = true;
    output.isSigned = false;
    output.rate = 48000;
    const auto bands = std::make_shared<std::vector<BandSelection>>(1, band);
    const std::vector<float> played = playAll<float>(output, 4096, bands, group, 1);
    const std::vector<float> expected = playAll<float>(output, 4096, nullptr, other, 2);
    ASSERT_GT(played.size(), frames * 2);
    EXPECT_EQ(played, expected);
    EXPECT_NE(played, playAll<float>(output, 4096, nullptr, group, 3));
}
