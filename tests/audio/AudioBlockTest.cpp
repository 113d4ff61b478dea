/*
 * Checks AudioBlock, which holds audio frames in memory or in a sound file behind the same seek
 * and read calls. The parameterized tests run each window check on both kinds, the spill tests
 * push a block past its memory limit and look at the directory it spills into, and the copy tests
 * send frames from one block to another block or to an AudioFile. Spill files land in the current
 * directory, so those tests move it with ScopedCurrentDir first. Counts and positions are in
 * frames, while the buffers are sized in samples.
 */
#include "audio/AudioBlock.h"

#include "audio/AudioFile.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

using namespace audiotest;
using testsupport::TempDir;

namespace {

TEST(AudioBlock, MissingOrUnknownFileThrowsNamingFileAndReason) {
    TempDir dir;
    testsupport::writeText(dir.file("a.mp3"), "not audio");
    testsupport::writeText(dir.file("a.aiff"), "not audio");
    testsupport::writeText(dir.file("noise.wav"), "not audio at all, only text");
    // The first path does not exist and gets the system's error text. The other three exist under
    // familiar extensions, so it is their content that is refused.
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.wav"), "No such file or directory"},
        {dir.file("a.mp3"), "Format not recognised"},
        {dir.file("a.aiff"), "Format not recognised"},
        {dir.file("noise.wav"), "Format not recognised"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            AudioBlock block(path);
            FAIL() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Can't open " + path + ": " + reason);
        }
    }
}

TEST(AudioBlock, EmptyMemoryBlock) {
    AudioParams params = pcm16(2);
    // A frame count in the params describes no stored data, so a new block has to start from 0
    // whatever is passed in.
    params.frames = 77;
    AudioBlock block(params, true, 1000);
    EXPECT_EQ(block.kind, AudioBlock::Memory);
    EXPECT_EQ(block.params.frames, 0u);
    EXPECT_EQ(block.length(), 0u);
    EXPECT_TRUE(block.ownsFile);
    EXPECT_TRUE(block.temporary);
    EXPECT_EQ(block.data, nullptr);
    int16_t buffer[4];
    EXPECT_EQ(block.read(buffer, 2), 0u);
}

// The same window rules for memory and file blocks.
class BlockKinds : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the kind: false builds the block in memory, true writes a mono file and
    // opens it. The file lives in the fixture's dir_, which outlives the block held by the test
    // body.
    std::unique_ptr<AudioBlock> make(const std::vector<int16_t>& samples) {
        if (!GetParam()) {
            return memoryBlock(samples);
        }
        const std::string path = dir_.file("b.wav");
        EXPECT_TRUE(testsupport::writeSoundFile(path, samples, 1, 44100));
        return std::make_unique<AudioBlock>(path);
    }
    TempDir dir_;
};

TEST_P(BlockKinds, SeekAndReadStayInsideTheWindow) {
    const auto samples = counting(100, 1000);
    auto block = make(samples);
    EXPECT_EQ(block->kind, GetParam() ? AudioBlock::File : AudioBlock::Memory);
    EXPECT_EQ(block->length(), 100u);
    // A position past the end is clamped to the 100 frames of the window, and a read there gives 0
    // frames instead of failing.
    EXPECT_EQ(block->seek(250), 100u);
    EXPECT_EQ(block->seek(0, true), 100u);
    int16_t buffer[100];
    EXPECT_EQ(block->read(buffer, 10), 0u);
    EXPECT_EQ(block->seek(95), 95u);
    // Frames 95 to 99 are all that is left, so 5 of the 10 come back and the position stops at
    // 100.
    EXPECT_EQ(block->read(buffer, 10), 5u);
    EXPECT_EQ(buffer[0], samples[95]);
    EXPECT_EQ(block->position, 100u);
}

TEST_P(BlockKinds, ViewSharesContentThroughItsWindow) {
    const auto samples = counting(100, 0);
    auto block = make(samples);
    block->contentId = 7;
    // Both ends are cut: 100 - 10 - 5 leaves 85 frames, so view frame 0 is stored frame 10 and
    // view frame 84 is stored frame 94.
    block->offset = 10;
    block->trailer = 5;
    // Copy construction makes a view. It takes over the content id and the window but does not own
    // the file, so destroying a view must not affect the content.
    AudioBlock view(*block);
    EXPECT_EQ(view.length(), 85u);
    EXPECT_EQ(view.contentId, 7u);
    EXPECT_FALSE(view.ownsFile);
    EXPECT_FALSE(view.temporary);
    EXPECT_EQ(view.memoryLimit, 0u);
    EXPECT_EQ(view.id, 0u);
    EXPECT_EQ(view.next, nullptr);
    std::vector<int16_t> got(100);
    view.seek(0);
    ASSERT_EQ(view.read(got.data(), 100), 85u);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[84], 94);

    view.offset = 60;
    view.trailer = 50; // offset + trailer beyond the stored frames: nothing visible
    // In unsigned arithmetic 100 - 60 - 50 would wrap to a huge length, so the window has to be
    // checked before subtracting.
    EXPECT_EQ(view.length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, BlockKinds, ::testing::Bool());

class Spill : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(Spill, MemoryLimitMovesTheBlockToARandomlyNamedFile) {
    for (bool temporary : {true, false}) {
        // Each case gets its own directory, so the file kept by one cannot upset the file count of
        // the other.
        const auto here = dir_.path() / (temporary ? "temporary" : "kept");
        std::filesystem::create_directory(here);
        ScopedCurrentDir cwd(here);
        const auto samples = testsupport::rampSamples(262145, 2);
        {
            // A stereo 16-bit frame takes 4 bytes, so 1048576 bytes are exactly 262144 frames. The
            // first write fills the limit and stays in memory; one more frame moves everything to
            // a file.
            AudioBlock block(pcm16(2), temporary, 1048576);
            block.write(samples.data(), 262144);
            EXPECT_EQ(block.kind, AudioBlock::Memory);
            EXPECT_TRUE(fileNames(here).empty());
            block.write(samples.data() + 262144 * 2, 1);
            EXPECT_EQ(block.kind, AudioBlock::File);
            EXPECT_EQ(block.data, nullptr);
            EXPECT_TRUE(block.memory.empty());
            EXPECT_EQ(block.params.frames, 262145u);
            const auto names = fileNames(here);
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(std::regex_match(
                names[0], std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}\\.wav")))
                << names[0];

            std::vector<int16_t> got(samples.size());
            block.seek(0);
            ASSERT_EQ(block.read(got.data(), 262145), 262145u);
            EXPECT_EQ(got, samples);
            // A later append lands at the end even after a read moved the file.
            block.seek(3);
            const int16_t tail[2] = {-5, -6};
            block.write(tail, 1);
            // Frame 262145 is the first one after the ramp. Had the write followed the seek to 3,
            // it would have replaced frame 3 and nothing would be here to read.
            block.seek(262145);
            int16_t last[2] = {};
            ASSERT_EQ(block.read(last, 1), 1u);
            EXPECT_EQ(last[0], -5);
            EXPECT_EQ(last[1], -6);
        }
        // The block is gone by now: a temporary one takes its file with it, the other leaves it
        // behind.
        EXPECT_EQ(fileNames(here).size(), temporary ? 0u : 1u) << temporary;
    }
}

TEST_F(Spill, UnwritableFormatThrowsAndKeepsTheMemory) {
    ScopedCurrentDir cwd(dir_.path());
    // No container holds 12-bit samples in 12 bits; one byte a frame here.
    AudioParams params = pcm16(1);
    params.bits = 12;
    params.channels = 6;
    // At one byte a sample, six channels make a frame of 6 bytes, so ten frames reach the limit of
    // 60 exactly and use up all 30 int16 values.
    AudioBlock block(params, true, 60);
    const auto samples = counting(30, 0);
    block.write(samples.data(), 10); // 60 bytes: still in memory
    try {
        block.write(samples.data(), 1);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Cannot write data to audio file.");
    }
    // A failed move must leave the block as it was before the eleventh frame: same kind, same
    // count, no file attached and the old bytes still readable.
    EXPECT_EQ(block.kind, AudioBlock::Memory);
    EXPECT_EQ(block.params.frames, 10u);
    EXPECT_EQ(block.file, nullptr);
    std::vector<int16_t> got(30);
    block.seek(0);
    EXPECT_EQ(block.read(got.data(), 10), 10u);
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 30, got.begin()));
}

TEST(AudioBlockCopy, CopiesInChunksAcrossTheChunkSize) {
    TempDir dir;
    // The count is odd, so with any even chunk size the last chunk is a partial one.
    const auto samples = testsupport::rampSamples(300001, 1);
    auto source = memoryBlock(samples);
    AudioBlock target(pcm16(1), true, uint64_t(1) << 30);
    source->seek(0);
    EXPECT_EQ(copyToBlock(target, *source, 300001), 300001u);
    std::vector<int16_t> got(samples.size());
    target.seek(0);
    ASSERT_EQ(target.read(got.data(), 300001), 300001u);
    EXPECT_EQ(got, samples);

    AudioFile file;
    const AudioParams params = pcm16(1);
    ASSERT_TRUE(file.open(dir.file("copy.wav"), AudioFile::Write, &params));
    // Copying starts at the source's position. Skipping frame 0 leaves 300000 frames, which must
    // match the samples from index 1 on.
    source->seek(1);
    EXPECT_EQ(copyToFile(file, *source, 300000), 300000u);
    file.close();
    AudioBlock written(dir.file("copy.wav"));
    EXPECT_EQ(written.length(), 300000u);
    written.seek(0);
    std::vector<int16_t> back(300000);
    ASSERT_EQ(written.read(back.data(), 300000), 300000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), samples.begin() + 1));
}

TEST(AudioBlockCopy, DifferentFormatsCopyNothing) {
    TempDir dir;
    auto source = memoryBlock(counting(100, 0));
    AudioBlock stereo(pcm16(2), true, 4096);
    source->seek(0);
    EXPECT_EQ(copyToBlock(stereo, *source, 100), 0u);
    EXPECT_EQ(stereo.params.frames, 0u);
    AudioFile file;
    // Only the rate differs here, 48000 against 44100, and that alone is enough to copy nothing.
    const AudioParams params = pcm16(1, 48000);
    ASSERT_TRUE(file.open(dir.file("other.wav"), AudioFile::Write, &params));
    EXPECT_EQ(copyToFile(file, *source, 100), 0u);
}

} // namespace
