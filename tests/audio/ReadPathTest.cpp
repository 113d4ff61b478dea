#include "audio/AudioBlock.h"
#include "audio/AudioFile.h"
#include "audio/TrackAudio.h"
#include "core/SampleFormat.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace audiotest;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

struct ReadCase {
    const char* name;
    int format;
    uint32_t bits;
    bool isFloat;
};

// One case per in-memory width, and per way the samples reach memory: as libsndfile delivers
// them, stored bytes taken as they are, stored bytes reordered or offset, and carriers packed.
const ReadCase readCases[] = {
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, false},
    {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8, false},
    {"s8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 8, false},
    {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, false},
    {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, false},
    {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, false},
    {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, false},
    {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, false},
    {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, true},
    {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 64, true},
};

const uint32_t channels = 2;
const uint64_t fileFrames = 20000;

AudioParams formatOf(const ReadCase& c) {
    AudioParams p;
    p.bits = c.bits;
    p.isFloat = c.isFloat;
    p.isSigned = true;
    p.channels = channels;
    p.rate = 44100;
    const uint16_t probe = 1;
    uint8_t low;
    std::memcpy(&low, &probe, 1);
    p.bigendian = low == 0;
    return p;
}

// Left-justified 32-bit samples that every width holds exactly (the low bits below the width
// clear), each different from its neighbours.
std::vector<int32_t> signal(uint64_t frames, uint32_t bits, uint32_t seed) {
    const uint32_t width = bits >= 32 ? 24 : bits;
    std::vector<int32_t> out(frames * channels);
    std::mt19937 random(seed);
    for (int32_t& v : out) {
        const uint32_t word = random() & ((1u << width) - 1);
        v = static_cast<int32_t>(word << (32 - width));
    }
    return out;
}

// The samples in a track format's memory layout.
Bytes inFormat(const std::vector<int32_t>& samples, const AudioParams& format) {
    AudioParams from;
    from.bits = 32;
    from.isSigned = true;
    from.channels = 1;
    Bytes out(samples.size() * format.bits / 8);
    SampleFormat::convert(samples.data(), from, samples.size(), format, out.data());
    return out;
}

class ReadPath : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override {
        const ReadCase& c = GetParam();
        format = formatOf(c);
        path = dir.file(c.name);
        const std::vector<int32_t> samples = signal(fileFrames, c.bits, 1);
        SF_INFO info = {};
        info.format = c.format;
        info.channels = channels;
        info.samplerate = 44100;
        if (!sf_format_check(&info)) {
            GTEST_SKIP() << "this libsndfile cannot write " << c.name;
        }
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // libsndfile takes integers into floating point unscaled, so those go as units.
        std::vector<double> units(samples.begin(), samples.end());
        for (double& v : units) {
            v /= 2147483648.0;
        }
        ASSERT_EQ(c.isFloat ? sf_writef_double(file, units.data(), sf_count_t(fileFrames))
                            : sf_writef_int(file, samples.data(), sf_count_t(fileFrames)),
                  sf_count_t(fileFrames));
        sf_close(file);
        expected = inFormat(samples, format);
    }

    uint64_t frameSize() const { return format.frameSize(); }

    // Reads the whole track in pieces of the given sizes, in turn, into a buffer placed at
    // shift bytes past an aligned start.
    void expectSequential(TrackAudio& track, const std::vector<uint64_t>& pieces, size_t shift) {
        Bytes storage(expected.size() + 16);
        uint8_t* out = storage.data() + shift;
        uint64_t at = 0;
        for (size_t i = 0; at < track.params.frames; ++i) {
            const uint64_t want = pieces[i % pieces.size()];
            const uint64_t got = track.readAt(out + at * frameSize(), want, int32_t(at));
            ASSERT_EQ(got, std::min(want, track.params.frames - at)) << "at frame " << at;
            at += got;
        }
        EXPECT_EQ(at, track.params.frames);
        EXPECT_EQ(0, std::memcmp(out, expected.data(), expected.size()));
    }

    // Reads at scattered places, each one going back or forward from the last.
    void expectScattered(TrackAudio& track, uint32_t seed) {
        std::mt19937 random(seed);
        Bytes out(5000 * frameSize());
        for (int i = 0; i < 60; ++i) {
            const uint64_t at = random() % track.params.frames;
            const uint64_t want = 1 + random() % 5000;
            const uint64_t got = track.readAt(out.data(), want, int32_t(at));
            ASSERT_EQ(got, std::min(want, track.params.frames - at));
            ASSERT_EQ(
                0, std::memcmp(out.data(), expected.data() + at * frameSize(), got * frameSize()))
                << "reading " << want << " frames at " << at;
        }
    }

    // A memory block of new samples in the track's format; their bytes go to inserted.
    std::unique_ptr<AudioBlock> clip(uint64_t frames, Bytes& inserted) {
        inserted = inFormat(signal(frames, GetParam().bits, 2), format);
        auto block = std::make_unique<AudioBlock>(format, true, 4194304);
        block->write(inserted.data(), frames);
        return block;
    }

    TempDir dir;
    std::string path;
    AudioParams format;
    Bytes expected;
};

TEST_P(ReadPath, WholeTrackInPiecesOfEverySize) {
    TrackAudio track(path);
    ASSERT_TRUE(sameFormat(track.params, format));
    ASSERT_EQ(track.params.frames, fileFrames);
    // Pieces big enough to be unpacked in place and small enough to need the scratch, into
    // buffers of every alignment.
    for (size_t shift : {0, 1, 2, 3}) {
        SCOPED_TRACE(shift);
        expectSequential(track, {4099, 1, 7, 300, 343, 1000}, shift);
    }
    expectScattered(track, 3);
}

TEST_P(ReadPath, EndOfTrack) {
    TrackAudio track(path);
    Bytes out(100 * frameSize(), 0xee);
    EXPECT_EQ(track.readAt(out.data(), 100, int32_t(fileFrames - 5)), 5u);
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data() + (fileFrames - 5) * frameSize(),
                             5 * frameSize()));
    // Nothing past the frames read is touched.
    EXPECT_EQ(out[5 * frameSize()], 0xee);
    EXPECT_EQ(track.readAt(out.data(), 100, int32_t(fileFrames)), 0u);
    // Nor is anything past a long read, whatever the buffer's alignment.
    for (size_t shift : {0, 1, 2, 3}) {
        Bytes guarded((3000 + 8) * frameSize(), 0xee);
        ASSERT_EQ(track.readAt(guarded.data() + shift, 3000, 17), 3000u);
        EXPECT_EQ(0, std::memcmp(guarded.data() + shift, expected.data() + 17 * frameSize(),
                                 3000 * frameSize()));
        for (size_t i = shift + 3000 * frameSize(); i < guarded.size(); ++i) {
            ASSERT_EQ(guarded[i], 0xee) << "byte " << i << " shift " << shift;
        }
    }
    // Reading on after the end was met starts again where asked.
    EXPECT_EQ(track.readAt(out.data(), 10, 0), 10u);
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), 10 * frameSize()));
}

TEST_P(ReadPath, AfterEditsReadsAcrossEveryBlock) {
    TrackAudio track(path);
    Bytes inserted;
    // Large enough to move to a spill file, which is read back through its own handle.
    std::unique_ptr<AudioBlock> big = clip(1100000 / frameSize() + 1000, inserted);
    {
        ScopedCurrentDir here(dir.path());
        ASSERT_TRUE(track.insertAudio(5000, *big, true));
    }
    expected.insert(expected.begin() + 5000 * frameSize(), inserted.begin(), inserted.end());

    Bytes small;
    std::unique_ptr<AudioBlock> little = clip(333, small);
    ASSERT_TRUE(track.insertAudio(12345, *little, false));
    std::copy(small.begin(), small.end(), expected.begin() + 12345 * frameSize());
    ASSERT_TRUE(track.insertAudio(2, *little, true));
    expected.insert(expected.begin() + 2 * frameSize(), small.begin(), small.end());

    ASSERT_TRUE(track.removeAudio(700, 1234));
    expected.erase(expected.begin() + 700 * frameSize(), expected.begin() + 1934 * frameSize());
    ASSERT_EQ(track.params.frames * frameSize(), expected.size());

    expectSequential(track, {4099, 3, 1000, 511}, 1);
    expectScattered(track, 4);

    // Undo takes the track back to the file alone, and reads follow.
    while (track.undo()) {
    }
    expected = inFormat(signal(fileFrames, GetParam().bits, 1), format);
    expectSequential(track, {2048}, 0);
    expectScattered(track, 5);
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, ReadPath, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == '.') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// A spill file is read and appended to through one handle: a read after an append must start
// where it was sought, not where the append left the file.
TEST(SpillFileReads, ReadAfterAppendStartsWhereSought) {
    TempDir dir;
    ScopedCurrentDir here(dir.path());
    AudioBlock block(pcm16(1), true, 64);
    const std::vector<int16_t> first = counting(100, 0);
    ASSERT_EQ(block.write(first.data(), 100), 100u);
    ASSERT_EQ(block.kind, AudioBlock::File);
    std::vector<int16_t> out(5);
    block.seek(10);
    ASSERT_EQ(block.read(out.data(), 5), 5u);
    EXPECT_EQ(out, counting(5, 10));
    const std::vector<int16_t> more = counting(50, 100);
    ASSERT_EQ(block.write(more.data(), 50), 50u);
    // The file's read side last stood at frame 15; the append moved the file under it.
    block.seek(15);
    ASSERT_EQ(block.read(out.data(), 5), 5u);
    EXPECT_EQ(out, counting(5, 15));
    block.seek(140);
    ASSERT_EQ(block.read(out.data(), 5), 5u);
    EXPECT_EQ(out, counting(5, 140));
}

// Two views of one file take turns; each seek must move the shared handle.
TEST(SharedFileReads, ViewsTakingTurnsReadTheirOwnFrames) {
    TempDir dir;
    const std::string path = dir.file("ramp.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(path, counting(1000, 0), 1, 44100));
    AudioBlock owner(path);
    AudioBlock view(owner);
    view.offset = 500;
    std::vector<int16_t> out(10);
    for (uint64_t step = 0; step < 5; ++step) {
        owner.seek(step * 10);
        ASSERT_EQ(owner.read(out.data(), 10), 10u);
        EXPECT_EQ(out, counting(10, int(step * 10)));
        view.seek(step * 10);
        ASSERT_EQ(view.read(out.data(), 10), 10u);
        EXPECT_EQ(out, counting(10, int(500 + step * 10)));
    }
    // A direct move of the file behind the blocks' backs is honoured too.
    owner.file->seekFrames(900, SEEK_SET);
    owner.seek(50);
    ASSERT_EQ(owner.read(out.data(), 10), 10u);
    EXPECT_EQ(out, counting(10, 50));
}

} // namespace
