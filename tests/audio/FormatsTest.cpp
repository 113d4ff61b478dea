#include "audio/AudioBlock.h"
#include "audio/AudioFile.h"
#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace audiotest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

bool canWrite(int format, int channels, int rate) {
    SF_INFO info = {};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

// Samples as doubles in unit range. Integer encodings of `depth` bits get values on their grid
// (low bits zero for samples narrower than their container), full scale included.
std::vector<double> testSignal(uint64_t frames, int channels, int depth) {
    std::vector<double> out(frames * static_cast<uint64_t>(channels));
    const double step = depth > 0 ? std::ldexp(1.0, 1 - depth) : 0.0;
    for (uint64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            double v = 0.6 * std::sin(2.0 * M_PI * double(i) * (0.01 + 0.003 * c)) +
                       0.3 * std::sin(2.0 * M_PI * double(i) * 0.0007);
            if (depth > 0) {
                v = std::round(v / step) * step;
            }
            out[i * channels + c] = v;
        }
    }
    if (depth > 0 && frames >= 2) {
        out[0] = -1.0;
        out[channels] = 1.0 - step;
    }
    return out;
}

// Writes the samples with libsndfile. Samples on an integer grid go as 32-bit integers, which
// libsndfile shifts into any integer encoding without rounding; others go as doubles.
void writeFile(const std::string& path, int format, int channels, int rate,
               const std::vector<double>& values, bool integers = false) {
    SF_INFO info = {};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = sf_count_t(values.size() / channels);
    if (integers) {
        std::vector<int> ints(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            ints[i] = static_cast<int>(
                std::max(-2147483648.0, std::min(2147483647.0, values[i] * 2147483648.0)));
        }
        EXPECT_EQ(sf_writef_int(file, ints.data(), frames), frames);
    } else {
        EXPECT_EQ(sf_writef_double(file, values.data(), frames), frames);
    }
    sf_close(file);
}

// The samples in the in-memory format of params: what a reader of the track must get.
Bytes stored(const std::vector<double>& values, const AudioParams& params) {
    AudioParams unit;
    unit.bits = 64;
    unit.isFloat = true;
    Bytes out(values.size() * (params.bits / 8));
    SampleFormat::convert(values.data(), unit, values.size(), params, out.data());
    return out;
}

// Unit-range samples from frames of any in-memory format.
std::vector<double> unitValues(const Bytes& bytes, const AudioParams& params) {
    AudioParams unit;
    unit.bits = 64;
    unit.isFloat = true;
    const uint64_t count = bytes.size() / (params.bits / 8);
    std::vector<double> out(count);
    SampleFormat::convert(bytes.data(), params, count, unit, out.data());
    return out;
}

Bytes trackBytes(TrackAudio& track) {
    Bytes out(track.params.frames * track.params.frameSize());
    if (out.empty()) {
        return out;
    }
    out.resize(track.readAt(out.data(), track.params.frames, 0) * track.params.frameSize());
    return out;
}

Bytes fileBytes(const std::string& path, AudioParams& params) {
    AudioFile file;
    EXPECT_TRUE(file.open(path, AudioFile::Read)) << path << ": " << file.error();
    params = file.params();
    Bytes out(params.frames * params.frameSize());
    out.resize(file.readFrames(out.data(), params.frames) * params.frameSize());
    return out;
}

struct FormatCase {
    const char* name;
    int format;
    int channels;
    int rate;
    uint32_t bits; // the width the track reports
    bool isFloat;
    int depth;        // bits of the samples written; 0 for floating point
    double tolerance; // 0: read back exactly; otherwise the largest error in unit range
    uint64_t frames;
};

const FormatCase formatCases[] = {
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, false, 8, 0, 3000},
    {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 11025, 8, false, 8, 0, 3000},
    {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, false, 16, 0, 3000},
    {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 24, false, 24, 0, 3000},
    {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 32, false, 32, 0, 3000},
    {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 32, true, 0, 0, 3000},
    {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 44100, 64, true, 0, 0, 3000},
    {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 44100, 24, false, 24, 0, 3000},
    {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 32000, 16, false, 16, 0, 3000},
    {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 16, false, 16, 0, 3000},
    {"f32.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 44100, 32, true, 0, 0, 3000},
    {"s16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 8000, 16, false, 16, 0, 3000},
    {"s24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, 96000, 24, false, 24, 0, 3000},
    {"s16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 44100, 16, false, 16, 0, 3000},
    {"s16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, 16, false, 16, 0, 3000},
    {"six.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, 16, false, 16, 0, 3000},
    {"three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 44100, 24, false, 24, 0, 3000},
    {"four.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4, 44100, 16, false, 16, 0, 3000},
    {"five.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 5, 44100, 16, false, 16, 0, 3000},
    {"22050.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 16, false, 16, 0, 3000},
    {"96k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, 24, false, 24, 0, 3000},
    {"odd-rate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 12345, 16, false, 16, 0, 3000},
    {"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 44100, 16, false, 16, 0,
     3000},
    {"rifx24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 1, 44100, 24, false, 24, 0,
     3000},
    {"20-bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 24, false, 20, 0, 3000},
    {"12-bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 16, false, 12, 0, 3000},
    {"five-frames.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, false, 16, 0, 5},
    {"nist.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 1, 16000, 16, false, 16, 0, 3000},
    {"voc.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 1, 22050, 16, false, 16, 0, 3000},
    {"mat.mat", SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE, 1, 44100, 64, true, 0, 0, 3000},
    {"ircam.sf", SF_FORMAT_IRCAM | SF_FORMAT_FLOAT, 1, 44100, 32, true, 0, 0, 3000},
    {"paf.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_24, 1, 44100, 24, false, 24, 0, 3000},
    {"svx.svx", SF_FORMAT_SVX | SF_FORMAT_PCM_S8, 1, 8000, 8, false, 8, 0, 3000},
    {"htk.htk", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1, 16000, 16, false, 16, 0, 3000},
    {"avr.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 2, 44100, 16, false, 16, 0, 3000},
    {"mpc.mpc", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 2, 44100, 16, false, 16, 0, 3000},
    {"sd2.sd2", SF_FORMAT_SD2 | SF_FORMAT_PCM_24, 2, 44100, 24, false, 24, 0, 3000},
    {"xi.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1, 44100, 16, false, 16, 0, 3000},
    {"s8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 1, 8000, 8, false, 8, 0, 3000},
    {"alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 2, 44100, 24, false, 24, 0, 3000},
    {"alac32.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_32, 1, 44100, 32, false, 32, 0, 3000},
    {"f64.w64", SF_FORMAT_W64 | SF_FORMAT_DOUBLE, 2, 44100, 64, true, 0, 0, 3000},
    {"wve.wve", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1, 8000, 16, false, 0, 0.02, 3000},
    {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, 16, false, 0, 0.02, 3000},
    {"alaw.au", SF_FORMAT_AU | SF_FORMAT_ALAW, 1, 8000, 16, false, 0, 0.02, 3000},
    {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 8000, 16, false, 0, 0.1, 3000},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 32, true, 0, 0.1, 20000},
    {"vorbis.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050, 32, true, 0, 0.1, 20000},
    {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 32, true, 0, 0.2, 20000},
    {"mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 32, true, 0, 0.2, 20000},
};

class Formats : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override {
        const FormatCase& c = GetParam();
        if (!canWrite(c.format, c.channels, c.rate)) {
            GTEST_SKIP() << "this libsndfile cannot write " << c.name;
        }
        path_ = dir_.file(c.name);
        values_ = testSignal(c.frames, c.channels, c.depth);
        writeFile(path_, c.format, c.channels, c.rate, values_, c.depth > 0);
    }

    TempDir dir_;
    std::string path_;
    std::vector<double> values_;
};

// Opened in place with the width of its encoding; every sample read back as written (within
// the codec's error for lossy encodings).
TEST_P(Formats, OpensWithItsWidthAndReadsBack) {
    const FormatCase& c = GetParam();
    AudioParams params;
    const Bytes bytes = fileBytes(path_, params);
    EXPECT_EQ(params.bits, c.bits);
    EXPECT_EQ(params.isFloat, c.isFloat);
    EXPECT_TRUE(params.isSigned);
    EXPECT_EQ(params.channels, uint32_t(c.channels));
    EXPECT_EQ(params.rate, uint32_t(c.rate));
    if (c.tolerance == 0) {
        EXPECT_EQ(params.frames, c.frames);
        EXPECT_EQ(bytes, stored(values_, params));
        return;
    }
    // Lossy codecs may add or trim a few frames at the ends; the middle must match.
    EXPECT_NEAR(double(params.frames), double(c.frames), 2048.0);
    const std::vector<double> back = unitValues(bytes, params);
    const uint64_t n = std::min<uint64_t>(back.size(), values_.size());
    double worst = 0;
    for (uint64_t i = n / 4; i < n * 3 / 4; ++i) {
        worst = std::max(worst, std::fabs(back[i] - values_[i]));
    }
    EXPECT_LE(worst, c.tolerance);
}

// Edited, saved as a track directory and reopened: every frame as before, the format kept,
// undo going back to the file's own frames.
TEST_P(Formats, EditSavedAsATrackDirectoryReopensBitExact) {
    ScopedCurrentDir cwd(dir_.path());
    TrackAudio track(path_);
    const Bytes original = trackBytes(track);
    const uint64_t frameSize = track.params.frameSize();
    ASSERT_EQ(original.size(), track.params.frames * frameSize);
    ASSERT_GE(track.params.frames, 5u);

    // Remove two frames at 1, then insert the file's first three frames at 2.
    Bytes model = original;
    ASSERT_TRUE(track.removeAudio(1, 2));
    model.erase(model.begin() + frameSize, model.begin() + 3 * frameSize);
    AudioBlock clip(track.params, true, 4194304);
    clip.write(original.data(), 3);
    ASSERT_TRUE(track.insertAudio(2, clip, true));
    model.insert(model.begin() + 2 * frameSize, original.begin(), original.begin() + 3 * frameSize);
    ASSERT_EQ(trackBytes(track), model);

    const fs::path saved = dir_.path() / "saved";
    track.save(saved.string());
    const auto reopened = TrackAudio::inFormat(track.params);
    reopened->open(saved.string());
    EXPECT_TRUE(sameFormat(reopened->params, track.params));
    EXPECT_EQ(reopened->params.frames, track.params.frames);
    EXPECT_EQ(trackBytes(*reopened), model);
    ASSERT_TRUE(reopened->undo());
    ASSERT_TRUE(reopened->undo());
    EXPECT_EQ(trackBytes(*reopened), original);
    ASSERT_TRUE(reopened->redo());
    ASSERT_TRUE(reopened->redo());
    EXPECT_EQ(trackBytes(*reopened), model);

    // An edit larger than a block's memory spills to a file of the track's own format.
    const uint64_t large = 1048576 / frameSize + 10;
    Bytes big(large * frameSize);
    for (uint64_t i = 0; i < big.size(); i += frameSize) {
        std::memcpy(&big[i], &original[(i / frameSize % 5) * frameSize], frameSize);
    }
    AudioBlock bigClip(track.params, true, 4194304);
    ASSERT_EQ(bigClip.write(big.data(), large), large);
    ASSERT_TRUE(reopened->insertAudio(0, bigClip, true));
    model.insert(model.begin(), big.begin(), big.end());
    EXPECT_EQ(trackBytes(*reopened), model);
    reopened->save(saved.string());
    const auto again = TrackAudio::inFormat(track.params);
    again->open(saved.string());
    EXPECT_EQ(trackBytes(*again), model);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Formats, ::testing::ValuesIn(formatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Files that are odd or damaged open with what they hold or are refused naming the file.
TEST(OddFiles, OpenOrAreRefusedNamingTheFile) {
    TempDir dir;
    const std::vector<double> values = testSignal(1000, 2, 16);
    // A WAV file whose data chunk ends early: the frames that are there.
    const std::string cut = dir.file("cut.wav");
    writeFile(cut, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, values, true);
    fs::resize_file(cut, fs::file_size(cut) - 600 * 4 - 1);
    {
        TrackAudio track(cut);
        EXPECT_GE(track.params.frames, 399u);
        EXPECT_LE(track.params.frames, 400u);
        const Bytes bytes = trackBytes(track);
        EXPECT_EQ(bytes.size(), track.params.frames * 4);
        const Bytes expected = stored(values, track.params);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
    }
    // A known header over nothing, an empty file, text and a directory are refused.
    const std::string header = dir.file("header.wav");
    writeFile(header, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, values);
    fs::resize_file(header, 20);
    const std::string empty = dir.file("empty.flac");
    testsupport::writeText(empty, "");
    const std::string text = dir.file("text.mp3");
    testsupport::writeText(text, "ID3 but not really an mp3 file at all, only some text");
    const std::string folder = dir.file("folder.wav");
    fs::create_directory(folder);
    for (const std::string& path : {header, empty, text, folder, dir.file("missing.ogg")}) {
        try {
            TrackAudio track(path);
            ADD_FAILURE() << path << " opened";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Can't open " + path + ": ", 0), 0u)
                << error.what();
            EXPECT_GT(std::strlen(error.what()), ("Can't open " + path + ": ").size());
        }
    }
}

// An MP3 without a gapless header has only an estimated length, which may pass the last frame
// the decoder delivers. Every frame the track reports reads, so
// the track can be drawn, played, edited and saved to its end.
TEST(OddFiles, Mp3WhoseLengthIsAnEstimateReadsToItsEnd) {
    if (!canWrite(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100)) {
        GTEST_SKIP() << "this libsndfile cannot write MP3";
    }
    TempDir dir;
    ScopedCurrentDir cwd(dir.path());
    const std::string path = dir.file("estimated.mp3");
    {
        SF_INFO info = {};
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        info.channels = 2;
        info.samplerate = 44100;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        const std::vector<double> values = testSignal(44100, 2, 0);
        EXPECT_EQ(sf_writef_double(file, values.data(), 44100), 44100);
        sf_close(file);
    }
    // Without its "Info" tag the decoder guesses the length from the size and the bit rate.
    std::string bytes = testsupport::readText(path);
    const size_t tag = bytes.find("Info");
    ASSERT_NE(tag, std::string::npos);
    bytes.replace(tag, 4, std::string(4, '\0'));
    testsupport::writeText(path, bytes);

    TrackAudio track(path);
    const uint64_t frameSize = track.params.frameSize();
    ASSERT_GT(track.params.frames, 40000u);
    const Bytes whole = trackBytes(track);
    EXPECT_EQ(whole.size(), track.params.frames * frameSize);
    // Read in steps the way views and playback do, the last one across the end.
    Bytes stepped;
    Bytes buffer(4096 * frameSize);
    for (uint64_t at = 0; at < track.params.frames; at += 4096) {
        const uint64_t got = track.readAt(buffer.data(), 4096, static_cast<int32_t>(at));
        ASSERT_EQ(got, std::min<uint64_t>(4096, track.params.frames - at)) << "at " << at;
        stepped.insert(stepped.end(), buffer.begin(), buffer.begin() + got * frameSize);
    }
    EXPECT_EQ(stepped, whole);

    ASSERT_TRUE(track.removeAudio(0, 10));
    const Bytes edited = trackBytes(track);
    const fs::path saved = dir.path() / "saved";
    track.save(saved.string());
    const auto reopened = TrackAudio::inFormat(track.params);
    reopened->open(saved.string());
    EXPECT_EQ(trackBytes(*reopened), edited);
}

// Compressed files cut short: a FLAC header still states the whole length and an Ogg stream
// without its last page states none. The track is as long as what can be decoded, and reads it.
TEST(OddFiles, CompressedFilesCutShortAreAsLongAsWhatDecodes) {
    const struct {
        const char* name;
        int format;
        double kept; // the part of the file left
    } cases[] = {
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.5},
        {"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.5},
        {"cut.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.8},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!canWrite(c.format, 2, 44100)) {
            continue;
        }
        const std::string path = dir.file(c.name);
        writeFile(path, c.format, 2, 44100, testSignal(400000, 2, 0));
        fs::resize_file(path, static_cast<uintmax_t>(double(fs::file_size(path)) * c.kept));
        // What libsndfile decodes reading straight through.
        std::vector<float> decoded;
        {
            SF_INFO info = {};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            std::vector<float> chunk(4096 * 2);
            sf_count_t got;
            while ((got = sf_readf_float(file, chunk.data(), 4096)) > 0) {
                decoded.insert(decoded.end(), chunk.begin(), chunk.begin() + got * 2);
            }
            sf_close(file);
        }
        ASSERT_GT(decoded.size(), 0u);
        ASSERT_LT(decoded.size(), 400000u * 2);

        TrackAudio track(path);
        EXPECT_EQ(track.params.frames, decoded.size() / 2);
        const Bytes bytes = trackBytes(track);
        ASSERT_EQ(bytes.size(), track.params.frames * track.params.frameSize());
        const std::vector<double> values = unitValues(bytes, track.params);
        double largest = 0;
        for (size_t i = 0; i < values.size() && i < decoded.size(); ++i) {
            largest = std::max(largest, std::fabs(values[i] - decoded[i]));
        }
        EXPECT_LE(largest, 1.0 / 8388608.0);
    }
}

// Lossy decoders give the same samples for a frame whatever was read before it: views,
// playback, copies and saves read the same track in different orders. Vorbis seeks land late
// near the end of some streams unless they are exact, so it is read many times over.
TEST(OddFiles, LossyFramesReadTheSameAfterAnySeek) {
    const struct {
        const char* name;
        int format;
        int rate;
        int reads;
    } cases[] = {
        {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 300},
        {"vbr.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 300},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 3000},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!canWrite(c.format, 2, c.rate)) {
            continue;
        }
        const std::string path = dir.file(c.name);
        writeFile(path, c.format, 2, c.rate, testSignal(200000, 2, 0));
        TrackAudio track(path);
        const uint64_t frameSize = track.params.frameSize();
        const Bytes whole = trackBytes(track);
        ASSERT_EQ(whole.size(), track.params.frames * frameSize);
        // Jumps back and forth, far and near, in a fixed order.
        uint64_t state = 12345;
        int differing = 0;
        Bytes buffer(1000 * frameSize);
        for (int i = 0; i < c.reads; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const uint64_t at = (state >> 33) % (track.params.frames - 1000);
            ASSERT_EQ(track.readAt(buffer.data(), 1000, static_cast<int32_t>(at)), 1000u);
            if (!std::equal(buffer.begin(), buffer.end(), whole.begin() + at * frameSize)) {
                ++differing;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// What libsndfile decodes reading a file straight through, as floats.
std::vector<float> straightDecode(const std::string& path, int& channels) {
    std::vector<float> decoded;
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) {
        return decoded;
    }
    channels = info.channels;
    std::vector<float> chunk(4096 * size_t(info.channels));
    sf_count_t got;
    while ((got = sf_readf_float(file, chunk.data(), 4096)) > 0) {
        decoded.insert(decoded.end(), chunk.begin(), chunk.begin() + got * info.channels);
    }
    sf_close(file);
    return decoded;
}

// Ogg Vorbis reads as 32-bit float with exactly the frames written and the samples a straight
// decode gives, in the stream's channel order, and seeks every way libsndfile's seek does.
TEST(OddFiles, VorbisReadsEveryFrameWrittenAndSeeksExactly) {
    const struct {
        const char* name;
        int channels;
        int rate;
        uint64_t frames;
    } cases[] = {
        {"stereo.ogg", 2, 44100, 123457},
        {"mono.oga", 1, 22050, 4000},
        {"five.ogg", 5, 48000, 50000},
        {"short.ogg", 2, 8000, 5},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeFile(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, c.channels, c.rate,
                  testSignal(c.frames, c.channels, 0));
        int channels = 0;
        const std::vector<float> decoded = straightDecode(path, channels);
        ASSERT_EQ(channels, c.channels);

        AudioFile file;
        ASSERT_TRUE(file.open(path, AudioFile::Read)) << file.error();
        const AudioParams& params = file.params();
        EXPECT_EQ(params.bits, 32u);
        EXPECT_TRUE(params.isFloat);
        EXPECT_EQ(params.channels, uint32_t(c.channels));
        EXPECT_EQ(params.rate, uint32_t(c.rate));
        ASSERT_EQ(params.frames, c.frames);
        std::vector<float> all(c.frames * c.channels + c.channels);
        ASSERT_EQ(file.readFrames(all.data(), c.frames + 1), c.frames);
        all.resize(c.frames * c.channels);
        ASSERT_EQ(decoded.size(), all.size());
        EXPECT_TRUE(all == decoded);

        // Every whence, and positions outside the stream refused.
        const int64_t frames = int64_t(c.frames);
        EXPECT_EQ(file.seekFrames(0, SEEK_END), frames);
        float frame[5] = {};
        EXPECT_EQ(file.readFrames(frame, 1), 0u);
        EXPECT_EQ(file.seekFrames(-1, SEEK_END | SFM_READ), frames - 1);
        ASSERT_EQ(file.readFrames(frame, 1), 1u);
        EXPECT_TRUE(std::equal(frame, frame + c.channels, all.end() - c.channels));
        EXPECT_EQ(file.seekFrames(frames / 2, SEEK_SET), frames / 2);
        EXPECT_EQ(file.seekFrames(-(frames / 2), SEEK_CUR), 0);
        ASSERT_EQ(file.readFrames(frame, 1), 1u);
        EXPECT_TRUE(std::equal(frame, frame + c.channels, all.begin()));
        EXPECT_EQ(file.seekFrames(frames + 1, SEEK_SET), -1);
        EXPECT_EQ(file.seekFrames(-1, SEEK_SET), -1);
        EXPECT_EQ(file.seekFrames(0, SEEK_SET | SFM_WRITE), -1);
        file.close();
        EXPECT_FALSE(file.isOpen());
    }
}

// Two streams one after the other make a chained Ogg file: as long as both together.
TEST(OddFiles, ChainedVorbisStreamsReadAsOne) {
    TempDir dir;
    const std::string first = dir.file("first.ogg");
    const std::string second = dir.file("second.ogg");
    writeFile(first, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, testSignal(30000, 2, 0));
    writeFile(second, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, testSignal(20000, 2, 0));
    const std::string chained = dir.file("chained.ogg");
    testsupport::writeText(chained, testsupport::readText(first) + testsupport::readText(second));
    AudioParams params;
    const Bytes bytes = fileBytes(chained, params);
    EXPECT_EQ(params.frames, 50000u);
    EXPECT_EQ(bytes.size(), 50000u * 8);

    // Streams of different rates cannot make one track; it still opens with what it holds.
    writeFile(second, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 22050, testSignal(20000, 2, 0));
    testsupport::writeText(chained, testsupport::readText(first) + testsupport::readText(second));
    AudioFile file;
    ASSERT_TRUE(file.open(chained, AudioFile::Read)) << file.error();
    EXPECT_EQ(file.params().rate, 44100u);
    EXPECT_GE(file.params().frames, 30000u);
}

// A WAV content file larger than 4 GiB would not fit WAV's 32-bit sizes: it is written as
// RF64, which reads back under the same name.
TEST(ContentFiles, WavBeyondFourGibibytesBecomesRf64) {
    TempDir dir;
    AudioParams params = pcm16(2);
    params.frames = (uint64_t(1) << 30) + 1;
    AudioFile file;
    ASSERT_TRUE(file.open(dir.file("big.wav"), AudioFile::Write | AudioFile::AnyFormat, &params));
    const int16_t frame[2] = {123, -456};
    ASSERT_EQ(file.writeFrames(frame, 1), 1u);
    file.close();
    SF_INFO info = {};
    SNDFILE* handle = sf_open(dir.file("big.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    sf_close(handle);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, 1);

    // A small one stays plain WAV.
    params.frames = 10;
    ASSERT_TRUE(file.open(dir.file("small.wav"), AudioFile::Write | AudioFile::AnyFormat, &params));
    ASSERT_EQ(file.writeFrames(frame, 1), 1u);
    file.close();
    info = {};
    handle = sf_open(dir.file("small.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    sf_close(handle);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
}

// Content files keep each width in WAV: 8-bit as WAV's unsigned bytes, the others as they are.
TEST(ContentFiles, EveryWidthIsStoredInItsOwnEncoding) {
    const struct {
        uint32_t bits;
        bool isFloat;
        int subformat;
    } cases[] = {{8, false, SF_FORMAT_PCM_U8},  {16, false, SF_FORMAT_PCM_16},
                 {24, false, SF_FORMAT_PCM_24}, {32, false, SF_FORMAT_PCM_32},
                 {32, true, SF_FORMAT_FLOAT},   {64, true, SF_FORMAT_DOUBLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.isFloat ? " float" : ""));
        TempDir dir;
        AudioParams params = pcm16(6, 7000);
        params.bits = c.bits;
        params.isFloat = c.isFloat;
        const std::vector<double> values = testSignal(50, 6, c.isFloat ? 0 : int(c.bits));
        const Bytes bytes = stored(values, params);
        auto track = TrackAudio::inFormat(params);
        AudioBlock clip(params, true, 4194304);
        clip.write(bytes.data(), 50);
        ASSERT_TRUE(track->insertAudio(0, clip, true));
        track->save(dir.file("t"));
        SF_INFO info = {};
        SNDFILE* handle = sf_open(dir.file("t/0.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        sf_close(handle);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subformat);
        EXPECT_EQ(info.channels, 6);
        EXPECT_EQ(info.samplerate, 7000);
        auto back = TrackAudio::inFormat(params);
        back->open(dir.file("t"));
        EXPECT_EQ(trackBytes(*back), bytes);
    }
}

} // namespace
