/*
 * Checks AudioFile, which opens a sound file in a mode made of bits and moves whole frames in the
 * layout its params describe. The tests cover finding a format by file name, recognising content
 * when reading, and refusing params that cannot be written. Closing puts the object back to mode 0
 * with an empty path, while its params stay. Tests that touch the disk work in a TempDir, so they
 * can also check which files an open or a close leaves behind.
 */
#include "audio/AudioFile.h"

#include "tests/audio/AudioTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

using namespace audiotest;
using testsupport::TempDir;

namespace {

// A path and the extension of the table row it should find. The rule looks at the name alone, so
// none of these files need to exist.
struct ExtensionCase {
    const char* path;
    const char* row; // null: no row
};

TEST(AudioFileFormat, ExtensionRule) {
    // Case is ignored and the last dot counts, so x.y.wav finds .wav. A name that is nothing but
    // an extension, a longer extension such as .wavefm and a dot in a directory name find no row.
    const ExtensionCase cases[] = {
        {"track.WAV", ".wav"},  {"a.wave", ".wave"},       {"b.FLAC", ".flac"},
        {"c.voc", ".voc"},      {"d.nist", ".nist"},       {"e.nst", ".nst"},
        {"f.htk", ".htk"},      {"g.Mat", ".mat"},         {"h.mp3", ".mp3"},
        {"a.aiff", ".aiff"},    {"b.AIF", ".aif"},         {"c.ogg", ".ogg"},
        {"d.oga", ".oga"},      {"e.opus", ".opus"},       {"f.w64", ".w64"},
        {"g.caf", ".caf"},      {"h.au", ".au"},           {"i.rf64", ".rf64"},
        {"archive.x", nullptr}, {"noextension", nullptr},  {".wav", nullptr},
        {"a.wavefm", nullptr},  {"dir.wav/file", nullptr}, {"x.y.wav", ".wav"},
    };
    for (const ExtensionCase& c : cases) {
        const AudioFileFormat* row = AudioFile::formatForPath(c.path);
        if (!c.row) {
            EXPECT_EQ(row, nullptr) << c.path;
        } else {
            // This has to be an ASSERT: the lines below dereference row, and a null one would
            // crash the whole test program.
            ASSERT_NE(row, nullptr) << c.path;
            EXPECT_STREQ(row->extension, c.row) << c.path;
            EXPECT_TRUE(row->handled) << c.path;
        }
    }
    EXPECT_EQ(AudioFile::formatForPath("h.mp3")->majorFormat, SF_FORMAT_MPEG);
}

// Reading goes by the content: a WAV file opens under any name.
TEST(AudioFile, OpensByContentWhateverTheName) {
    TempDir dir;
    const auto samples = testsupport::rampSamples(1000, 2);
    for (const char* name : {"track.WAV", "a.wave", "a.aiff", "a.mp3", "archive.x", "noext"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(testsupport::writeSoundFile(path, samples, 2, 44100));
        AudioFile file;
        ASSERT_TRUE(file.open(path, AudioFile::Read)) << name;
        EXPECT_EQ(file.params().frames, 1000u);
        EXPECT_EQ(file.params().channels, 2u);
        EXPECT_EQ(file.params().bits, 16u);
        EXPECT_TRUE(file.params().isSigned);
        EXPECT_EQ(file.mode(), AudioFile::Read);
        std::vector<int16_t> got(samples.size());
        ASSERT_EQ(file.readFrames(got.data(), 1000), 1000u) << name;
        EXPECT_EQ(got, samples) << name;
    }
    AudioFile file;
    // A failed open must leave the object closed, with no mode and no format, as if it had not
    // been tried.
    EXPECT_FALSE(file.open("", AudioFile::Read));
    EXPECT_FALSE(file.open(dir.file("missing.wav"), AudioFile::Read));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.mode(), 0);
    EXPECT_EQ(file.format(), nullptr);
}

TEST(AudioFile, ThirtyTwoBitIntegerFilesReadIntegers) {
    TempDir dir;
    const std::vector<int16_t> samples = {0, 16384, -16384, 32767, -32768};
    const std::string path = dir.file("i32.wav");
    ASSERT_TRUE(
        testsupport::writeSoundFile(path, samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_32));
    AudioFile file;
    ASSERT_TRUE(file.open(path, AudioFile::Read));
    EXPECT_EQ(file.params().bits, 32u);
    // Float samples can be 32 bits wide too, so the width alone does not tell how to read the
    // frames.
    EXPECT_FALSE(file.params().isFloat);
    int32_t values[5] = {};
    ASSERT_EQ(file.readFrames(values, 5), 5u);
    for (int i = 0; i < 5; ++i) {
        // The 16-bit value ends up in the upper half: 16384 becomes 16384 * 65536 = 1073741824.
        // The lowest, -32768, gives -2147483648, which still fits an int32_t.
        EXPECT_EQ(values[i], int32_t(samples[i]) * 65536) << i;
    }
}

// libsndfile converts big-endian files to host order, so they open as host-order frames.
TEST(AudioFile, BigEndianFilesDeliverHostOrder) {
    TempDir dir;
    const auto samples = testsupport::rampSamples(300, 2, -150);
    // The first two cases ask for big-endian data, the last two leave the byte order to the
    // container's default. The outcome must be the same for all four.
    const struct {
        const char* name;
        int format;
    } cases[] = {{"a.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
                 {"a.mat", SF_FORMAT_MAT4 | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
                 {"b.nst", SF_FORMAT_NIST | SF_FORMAT_PCM_16},
                 {"b.mat", SF_FORMAT_MAT4 | SF_FORMAT_PCM_16}};
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(testsupport::writeSoundFile(path, samples, 2, 16000, c.format)) << c.name;
        AudioFile file;
        ASSERT_TRUE(file.open(path, AudioFile::Read)) << c.name;
        // The flag describes the frames as delivered, not the bytes on disk. If it were set, a
        // caller would swap samples that are already in host order.
        EXPECT_FALSE(file.params().bigendian) << c.name;
        EXPECT_TRUE(file.params().isPcm16()) << c.name;
        std::vector<int16_t> got(samples.size());
        ASSERT_EQ(file.readFrames(got.data(), 300), 300u) << c.name;
        EXPECT_EQ(got, samples) << c.name;
    }
}

TEST(AudioFile, WriteNeedsWritableParams) {
    TempDir dir;
    AudioParams params = pcm16(2);
    AudioFile file;
    // A new file has no header to take a layout from, so writing without params must be refused.
    EXPECT_FALSE(file.open(dir.file("noparams.wav"), AudioFile::Write));

    // Without AnyFormat the params are held to a narrower set. Three channels and 44000 Hz are
    // refused here, although WAV itself can hold other channel counts and rates.
    AudioParams threeChannels = params;
    threeChannels.channels = 3;
    EXPECT_FALSE(file.open(dir.file("three.wav"), AudioFile::Write, &threeChannels));
    AudioParams oddRate = params;
    oddRate.rate = 44000;
    EXPECT_FALSE(file.open(dir.file("rate.wav"), AudioFile::Write, &oddRate));
    // Write with the delete bit but without read is no mode.
    EXPECT_FALSE(
        file.open(dir.file("six.wav"), AudioFile::Write | AudioFile::DeleteOnClose, &params));
    // No container for the name, or one that cannot hold the samples.
    EXPECT_FALSE(file.open(dir.file("archive.x"), AudioFile::Write, &params));
    EXPECT_EQ(file.error(),
              "no format for this file name — add an extension such as .wav or .flac");
    // The extension is known this time, but pcm16 defaults to 44100 Hz, which is not among the
    // rates Opus takes. The message names that reason instead of the file name.
    EXPECT_FALSE(file.open(dir.file("cd.opus"), AudioFile::Write, &params));
    EXPECT_EQ(file.error(), "Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz");
    AudioParams surround = params;
    surround.channels = 6;
    // AnyFormat lifts the general limit on channels, so what stops this open is MP3's own limit of
    // two.
    EXPECT_FALSE(
        file.open(dir.file("six.mp3"), AudioFile::Write | AudioFile::AnyFormat, &surround));
    EXPECT_EQ(file.error(), "MP3 takes only 1 or 2 channels");
    AudioParams wide = params;
    wide.bits = 64;
    wide.isFloat = true;
    EXPECT_FALSE(file.open(dir.file("wide.voc"), AudioFile::Write, &wide));
    EXPECT_EQ(file.error(), "this file format cannot hold 2 channels of 64-bit floating point "
                            "samples at 44100 Hz");
    AudioParams odd = params;
    odd.bits = 12;
    // AnyFormat does not round the width up: 12-bit samples still need an encoding of exactly that
    // width, and there is none.
    EXPECT_FALSE(file.open(dir.file("odd.wav"), AudioFile::Write | AudioFile::AnyFormat, &odd));
    // Narrower than a byte: no frame size at all.
    odd.bits = 4;
    odd.frames = 100;
    EXPECT_FALSE(file.open(dir.file("four.wav"), AudioFile::Write | AudioFile::AnyFormat, &odd));
    // Refused opens must leave nothing on disk, not even an empty file. An entry here means one of
    // the attempts above created its file and did not clear it away.
    EXPECT_TRUE(fileNames(dir.path()).empty());
}

TEST(AudioFile, WritesAndReadsBack) {
    TempDir dir;
    const AudioParams params = pcm16(2, 22050);
    const auto samples = testsupport::rampSamples(1000, 2);
    // WAV with PCM and FLAC are both lossless, so the samples can be compared for equality.
    for (const char* name : {"w.wav", "w.flac"}) {
        const std::string path = dir.file(name);
        {
            // The writer has to be destroyed before the file is opened for reading, because
            // libsndfile completes the header and the last compressed block on close.
            AudioFile file;
            ASSERT_TRUE(file.open(path, AudioFile::Write, &params)) << name;
            EXPECT_EQ(file.writeFrames(samples.data(), 1000), 1000u);
            // A null buffer or a count of 0 writes nothing. The exact read below shows that
            // neither call disturbed the 1000 frames already written.
            EXPECT_EQ(file.writeFrames(nullptr, 10), 0u);
            EXPECT_EQ(file.writeFrames(samples.data(), 0), 0u);
        }
        AudioFile file;
        ASSERT_TRUE(file.open(path, AudioFile::Read)) << name;
        EXPECT_EQ(file.params().rate, 22050u);
        // A file opened for reading takes no frames. The attempt comes before the read, so it must
        // not move the read position either.
        EXPECT_EQ(file.writeFrames(samples.data(), 10), 0u);
        std::vector<int16_t> got(samples.size());
        ASSERT_EQ(file.readFrames(got.data(), 1000), 1000u);
        EXPECT_EQ(got, samples);
        EXPECT_EQ(file.seekFrames(10, SEEK_SET), 10);
    }
}

TEST(AudioFile, DeleteOnCloseRemovesOnlyWithTheBit) {
    TempDir dir;
    const AudioParams params = pcm16(1);
    const auto samples = counting(100, 0);
    const struct {
        int32_t mode;
        bool kept;
    } cases[] = {{AudioFile::Read | AudioFile::Write, true},
                 {AudioFile::Read | AudioFile::Write | AudioFile::DeleteOnClose, false}};
    for (const auto& c : cases) {
        // The mode number goes into the name so that the two cases use different files.
        const std::string path = dir.file("rw" + std::to_string(c.mode) + ".wav");
        AudioFile file;
        ASSERT_TRUE(file.open(path, c.mode, &params));
        EXPECT_EQ(file.writeFrames(samples.data(), 100), 100u);
        // The frames are read back through the same handle, before any close, so a file opened for
        // both directions must serve what it has just been given.
        EXPECT_EQ(file.seekFrames(0, SEEK_SET), 0);
        std::vector<int16_t> got(100);
        EXPECT_EQ(file.readFrames(got.data(), 100), 100u);
        EXPECT_EQ(got, samples);
        file.close();
        // The local path is used here because the object forgets its own on close.
        EXPECT_EQ(std::filesystem::exists(path), c.kept) << c.mode;
        EXPECT_EQ(file.mode(), 0);
        EXPECT_TRUE(file.path().empty());
        EXPECT_EQ(file.params().channels, 1u); // params outlive the close
    }
}

TEST(AudioFile, ClosedFileTransfersNothing) {
    AudioFile file;
    int16_t buffer[8] = {};
    EXPECT_EQ(file.readFrames(buffer, 4), 0u);
    EXPECT_EQ(file.writeFrames(buffer, 4), 0u);
    // Without an open file a seek reports 0 and not an error, so a caller cannot take 0 as proof
    // that a file is there.
    EXPECT_EQ(file.seekFrames(3, SEEK_SET), 0);
    // Closing a file that was never opened has to do nothing, so callers need not ask isOpen
    // first.
    file.close();
    EXPECT_FALSE(file.isOpen());
}

} // namespace
