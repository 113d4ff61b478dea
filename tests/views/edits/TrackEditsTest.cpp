/*
 * Checks what TrackEdits writes to sound files and what it does to a selection inside a track.
 * Sine signals are written with libsndfile and opened as tracks; the results come back as raw
 * bytes, compared directly where the samples must be identical, or converted to doubles where
 * widths differ or a codec loses detail. The export cases run from a table, one test per row,
 * while failures and fills have tests of their own. Reading a track's bytes takes the track's
 * mutex, so a test must not hold that mutex when it asks for them.
 */
#include "views/TrackEdits.h"

#include "audio/AudioFile.h"
#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// The common scale for comparing samples of different widths: 64-bit floating point, with full
// scale at 1.0. The tolerances and peaks in the tests are stated on this scale.
AudioParams unitFormat() {
    AudioParams unit;
    unit.bits = 64;
    unit.isFloat = true;
    return unit;
}

// A track over a sound file that libsndfile writes in the given encoding; the samples lie on
// the grid of `depth` bits (none for floating point).
std::shared_ptr<TrackAudio> trackOf(const TempDir& dir, const std::string& name, int format,
                                    int channels, int rate, int depth, uint64_t frames = 4000) {
    // Samples are interleaved: channel c of frame i sits at i * channels + c. The pitch rises with
    // the channel, 0.011 cycles per frame on channel 0 and 0.013 on channel 1, so swapped or
    // merged channels would show up in a comparison.
    std::vector<double> values(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            double v = 0.7 * std::sin(2.0 * M_PI * double(i) * (0.011 + 0.002 * c));
            if (depth > 0) {
                // One step of a signed `depth`-bit sample with full scale at 1.0. For 16 bits this
                // is 2^-15, or 1/32768; rounding to whole steps makes the value exactly storable,
                // so later bit-for-bit checks don't depend on how a writer rounds.
                const double step = std::ldexp(1.0, 1 - depth);
                v = std::round(v / step) * step;
            }
            values[i * channels + c] = v;
        }
    }
    SF_INFO info = {};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    const std::string path = dir.file(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void. The null result carries the failure on, and the callers stop on it with ASSERT_TRUE.
    EXPECT_NE(file, nullptr) << name;
    if (!file) {
        return nullptr;
    }
    std::vector<int> ints(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // Scales to the full 32-bit range that sf_writef_int takes. The peak of 0.7 becomes about
        // 1.5e9, which fits an int. A 16-bit value k / 32768 becomes k * 65536, so the low 16 bits
        // are zero and narrowing it to the file's width loses nothing.
        ints[i] = static_cast<int>(values[i] * 2147483648.0);
    }
    if (depth > 0) {
        sf_writef_int(file, ints.data(), sf_count_t(frames));
    } else {
        sf_writef_double(file, values.data(), sf_count_t(frames));
    }
    // Closing completes the header and flushes the data, so it has to come before the track opens
    // the same path.
    sf_close(file);
    return std::make_shared<TrackAudio>(path);
}

// Returns the track's frames in its own sample format. The buffer is cut to the frames really
// read, so a short read appears as a size difference instead of as trailing zeros. It locks the
// track's mutex, which is not recursive: calling it with the lock held would deadlock.
Bytes trackBytes(TrackAudio& track) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    Bytes out(track.params.frames * track.params.frameSize());
    out.resize(track.readAt(out.data(), track.params.frames, 0) * track.params.frameSize());
    return out;
}

// The count is of samples over all channels, not frames: 12 bytes of 24-bit stereo are 12 / 3 = 4
// values, or two frames.
std::vector<double> unitValues(const Bytes& bytes, const AudioParams& params) {
    std::vector<double> out(bytes.size() / (params.bits / 8));
    SampleFormat::convert(bytes.data(), params, out.size(), unitFormat(), out.data());
    return out;
}

// One export: the track to build, the file name to write it to, and the container and encoding
// that name must lead to. A depth of 0 marks a floating-point source.
struct ExportCase {
    const char* source;
    int sourceFormat;
    int channels;
    int rate;
    int depth;
    const char* target;
    int major;
    int subformat;
    double tolerance; // 0: the same samples, bit for bit
};

// The 24-bit FLAC rows with wider sources allow a few steps of 1/8388608, which is one 24-bit
// step; the Vorbis, Opus and MP3 rows allow far more, as those codecs are lossy. The upper-case
// "s16.FLAC" checks that the extension's case doesn't matter.
const ExportCase exportCases[] = {
    {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, "out.wav", SF_FORMAT_WAV,
     SF_FORMAT_PCM_16, 0},
    {"six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 12345, 24, "six.wav", SF_FORMAT_WAV,
     SF_FORMAT_PCM_24, 0},
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, "u8.wav", SF_FORMAT_WAV,
     SF_FORMAT_PCM_U8, 0},
    {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 96000, 0, "f64.wav", SF_FORMAT_WAV,
     SF_FORMAT_DOUBLE, 0},
    {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 24, "out.flac", SF_FORMAT_FLAC,
     SF_FORMAT_PCM_24, 0},
    {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 22050, 8, "s8.flac", SF_FORMAT_FLAC,
     SF_FORMAT_PCM_S8, 0},
    {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 48000, 16, "s16.FLAC", SF_FORMAT_FLAC,
     SF_FORMAT_PCM_16, 0},
    {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 0, "f32.flac", SF_FORMAT_FLAC,
     SF_FORMAT_PCM_24, 2.5 / 8388608},
    {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 44100, 32, "s32.flac", SF_FORMAT_FLAC,
     SF_FORMAT_PCM_24, 1.0 / 8388608},
    {"s32b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 32, "s32.aiff", SF_FORMAT_AIFF,
     SF_FORMAT_PCM_32, 0},
    {"f32b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 0, "f32.aif", SF_FORMAT_AIFF,
     SF_FORMAT_FLOAT, 0},
    {"s24b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 24, "s24.w64", SF_FORMAT_W64,
     SF_FORMAT_PCM_24, 0},
    {"f32c.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 0, "f32.caf", SF_FORMAT_CAF,
     SF_FORMAT_FLOAT, 0},
    {"s16b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 16, "s16.au", SF_FORMAT_AU,
     SF_FORMAT_PCM_16, 0},
    {"f32d.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 0, "f32.ogg", SF_FORMAT_OGG,
     SF_FORMAT_VORBIS, 0.15},
    {"s16c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 16, "s16.opus", SF_FORMAT_OGG,
     SF_FORMAT_OPUS, 0.3},
    {"s24c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 24, "s24.mp3", SF_FORMAT_MPEG,
     SF_FORMAT_MPEG_LAYER_III, 0.3},
};

class Export : public ::testing::TestWithParam<ExportCase> {};

// The whole track written by extension keeps its channels, rate and, where the container
// holds it, its width.
TEST_P(Export, WritesTheChosenFormat) {
    const ExportCase& c = GetParam();
    // Which encodings can be written depends on how libsndfile was built, so a combination it
    // lacks is skipped rather than failed.
    SF_INFO probe = {};
    probe.format = c.major | c.subformat;
    probe.channels = c.channels;
    probe.samplerate = c.rate;
    if (!sf_format_check(&probe)) {
        GTEST_SKIP() << "this libsndfile cannot write " << c.target;
    }
    // Declared before the track, so the track is destroyed first, while its directory object still
    // exists.
    TempDir dir;
    auto track = trackOf(dir, c.source, c.sourceFormat, c.channels, c.rate, c.depth);
    ASSERT_TRUE(track);
    const std::string path = dir.file(c.target);
    TrackEdits::writeFrames(*track, 0, track->params.frames, path);

    // libsndfile itself reports the container and encoding here, independently of AudioFile, which
    // is used below for the samples. For reading, the format field must start at zero.
    SF_INFO info = {};
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    sf_close(handle);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subformat);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samplerate, c.rate);

    AudioFile file;
    ASSERT_TRUE(file.open(path, AudioFile::Read));
    Bytes back(file.params().frames * file.params().frameSize());
    back.resize(file.readFrames(back.data(), file.params().frames) * file.params().frameSize());
    const Bytes original = trackBytes(*track);
    if (c.tolerance == 0) {
        EXPECT_TRUE(sameFormat(file.params(), track->params));
        EXPECT_EQ(back, original);
        return;
    }
    // A lossy codec may change the length, so only the common part is compared. Without the check
    // that more than half came back, an empty result would skip the loop and pass with a worst
    // error of 0.
    const std::vector<double> want = unitValues(original, track->params);
    const std::vector<double> got = unitValues(back, file.params());
    const size_t n = std::min(want.size(), got.size());
    ASSERT_GT(n, want.size() / 2);
    double worst = 0;
    // Only the middle half counts, leaving out the ends, where codecs pad or settle: with 8000
    // values, indices 2000 to 5999. Samples are matched by position, so an uncorrected codec delay
    // would count as error too.
    for (size_t i = n / 4; i < n * 3 / 4; ++i) {
        worst = std::max(worst, std::fabs(want[i] - got[i]));
    }
    EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(ByExtension, Export, ::testing::ValuesIn(exportCases),
                         [](const ::testing::TestParamInfo<ExportCase>& info) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs them unique. "six.wav" at index 1 becomes "six_wav_1";
                             // the index keeps equal targets apart.
                             std::string name;
                             for (const char* p = info.param.target; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name + "_" + std::to_string(info.index);
                         });

// A selection written alone; names without a container, rates a codec refuses and places that
// cannot be written are reported naming the file, leaving nothing behind.
TEST(ExportFailures, AreReportedNamingTheFile) {
    TempDir dir;
    auto track = trackOf(dir, "s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 22050, 24);
    ASSERT_TRUE(track);
    const std::string part = dir.file("part.flac");
    TrackEdits::writeFrames(*track, 100, 50, part);
    AudioFile file;
    ASSERT_TRUE(file.open(part, AudioFile::Read));
    EXPECT_EQ(file.params().frames, 50u);
    // Two channels of 3 bytes make 6 bytes a frame, so the part must equal the track's bytes from
    // offset 600 on.
    Bytes back(50 * 6);
    ASSERT_EQ(file.readFrames(back.data(), 50), 50u);
    const Bytes all = trackBytes(*track);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), all.begin() + 100 * 6));

    // Written over the very file the track reads: the track keeps its frames, the file gets them.
    TrackEdits::writeFrames(*track, 0, track->params.frames, dir.file("s24.wav"));
    EXPECT_EQ(trackBytes(*track), all);
    auto reread = std::make_shared<TrackAudio>(dir.file("s24.wav"));
    EXPECT_EQ(trackBytes(*reread), all);

    auto six = trackOf(dir, "six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 44100, 16);
    ASSERT_TRUE(six);
    const std::string noFormat =
        "no format for this file name — add an extension such as .wav or .flac";
    // The tracks are borrowed from the shared pointers above. The 22050 Hz track breaks the Opus
    // rate rule, and the six-channel one, at an ordinary 44100 Hz, breaks only the MP3 channel
    // rule.
    const struct {
        TrackAudio* track;
        std::string path;
        std::string reason;
    } failures[] = {
        {track.get(), dir.file("x.xyz"), noFormat},
        {track.get(), dir.file("noextension"), noFormat},
        {track.get(), dir.file("no/such/dir/x.wav"), "No such file or directory"},
        {track.get(), dir.file("rate.opus"),
         "Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz"},
        {six.get(), dir.file("six.mp3"), "MP3 takes only 1 or 2 channels"},
    };
    for (const auto& f : failures) {
        try {
            TrackEdits::writeFrames(*f.track, 0, f.track->params.frames, f.path);
            ADD_FAILURE() << f.path;
        } catch (const std::runtime_error& error) {
            // The whole message is compared, so rewording any reason means changing this table as
            // well.
            EXPECT_EQ(error.what(), "Can't create or overwrite file: " + f.path + ": " + f.reason);
        }
        EXPECT_FALSE(std::filesystem::exists(f.path)) << f.path;
    }
}

// Silence, noise and tone overwrite the selection in the track's own format, the tone at
// -20 dBFS whatever the width.
TEST(FillSelection, WorksInEveryFormat) {
    const struct {
        const char* name;
        int format;
        int depth;
    } cases[] = {{"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
                 {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
                 {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
                 {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
                 {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
                 {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto track = trackOf(dir, c.name, c.format, 3, 8000, c.depth, 2000);
        ASSERT_TRUE(track);
        const Bytes before = trackBytes(*track);
        const uint64_t frameSize = track->params.frameSize();
        for (TrackEdits::Fill fill :
             {TrackEdits::Fill::Silence, TrackEdits::Fill::Noise, TrackEdits::Fill::Tone}) {
            // Takes a first frame and a count: frames 500 to 1299 are replaced, and those before
            // 500 and from 1300 on must keep their bytes.
            ASSERT_TRUE(TrackEdits::overwrite(*track, 500, 800, fill));
            const Bytes after = trackBytes(*track);
            // Has to stop the test on a mismatch, since the comparisons below index both buffers
            // by the same offsets and would run past a shorter one.
            ASSERT_EQ(after.size(), before.size());
            EXPECT_TRUE(std::equal(after.begin(), after.begin() + 500 * frameSize, before.begin()));
            EXPECT_TRUE(std::equal(after.begin() + 1300 * frameSize, after.end(),
                                   before.begin() + 1300 * frameSize));
            const Bytes middle(after.begin() + 500 * frameSize, after.begin() + 1300 * frameSize);
            const std::vector<double> values = unitValues(middle, track->params);
            double peak = 0;
            for (double v : values) {
                peak = std::max(peak, std::fabs(v));
            }
            // Judged on converted values, not zero bytes: in unsigned 8-bit WAV, silence is the
            // byte 128.
            if (fill == TrackEdits::Fill::Silence) {
                EXPECT_EQ(peak, 0.0);
            } else {
                // -20 dBFS is 10^(-20/20) = 0.1 of full scale. The margin of 0.01 leaves room for
                // one 8-bit step, 1/128 or about 0.008.
                EXPECT_NEAR(peak, 0.1, 0.01);
            }
            // With three interleaved channels, index 2 * 3 is the first channel of frame 2. Unlike
            // the peak, this also pins down the phase: the sine must start from zero at the
            // selection's first frame.
            if (fill == TrackEdits::Fill::Tone) {
                // A 1 kHz sine at 8000 Hz: frame 2 of the selection is at the peak.
                EXPECT_NEAR(values[2 * 3], 0.1, 0.01);
            }
            // Undoing here gives the next fill the original samples to start from. The lock ends
            // with the loop body, before trackBytes takes the same mutex again.
            std::lock_guard<std::mutex> lock(*track->mutex);
            ASSERT_TRUE(track->undo());
        }
        EXPECT_EQ(trackBytes(*track), before);
    }
}

} // namespace
