/*
 * Checks a track as a chain of audio blocks: opening, reading, seeking, editing, undo, redo and
 * clearing. FileTrack writes a known mono file and opens a track over it. The larger edit tests
 * repeat each edit on a plain vector of samples, and what the track reads back must equal that
 * vector. The parameterized test also compares the chain entries, the length, the change counter
 * and the history, then undoes and redoes the edit on the same track, so its checks depend on that
 * order.
 */
#include "audio/TrackAudio.h"

#include "tests/audio/AudioTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace audiotest;
using testsupport::TempDir;

namespace {

TEST(TrackAudio, NewTrackChecksItsParams) {
    TrackAudio track(pcm16(2, 48000));
    EXPECT_EQ(track.type(), 2);
    EXPECT_EQ(track.params.frames, 0u);
    EXPECT_EQ(track.changeCounter(), 1u);
    EXPECT_EQ(track.first, nullptr);
    EXPECT_TRUE(track.path().empty());
    // The hash joins sample rate, bits, channels and frame count as decimal text with no
    // separator: 48000, 16, 2 and 0 give 480001620.
    EXPECT_EQ(track.hash(), "480001620");
    int16_t buffer[4];
    EXPECT_EQ(track.readAt(buffer, 2, 0), 0u);

    AudioParams bad = pcm16(3);
    try {
        TrackAudio t(bad);
        // FAIL records the failure and returns from the test without throwing, so the catch below
        // cannot mistake it for the expected exception.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Bad audio param: ", 0), 0u) << e.what();
    }
}

TEST(TrackAudio, MissingSoundFileThrows) {
    try {
        TrackAudio track("/nonexistent/a.wav");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't open /nonexistent/a.wav: No such file or directory");
    }
}

// A track over a 100000-frame mono file of counting samples.
class FileTrack : public ::testing::Test {
protected:
    void SetUp() override {
        samples_ = counting(100000, 0);
        path_ = dir_.file("t.wav");
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences a
        // track_ that was never made.
        ASSERT_TRUE(testsupport::writeSoundFile(path_, samples_, 1, 44100));
        track_ = std::make_unique<TrackAudio>(path_);
    }
    TempDir dir_;
    std::string path_;
    std::vector<int16_t> samples_;
    std::unique_ptr<TrackAudio> track_;
};

TEST_F(FileTrack, OpensAsOneBlockReadInPlace) {
    TrackAudio& t = *track_;
    ASSERT_EQ(t.blocks.size(), 1u);
    EXPECT_EQ(t.first, t.blocks[0].get());
    EXPECT_EQ(t.first->id, 0u);
    EXPECT_EQ(t.first->contentId, 0u);
    EXPECT_EQ(t.first->kind, AudioBlock::File);
    // Blocks and contents are numbered separately, both from 0, so with one of each the next
    // number of both is 1. A first insert then creates block 1 with content 1.
    EXPECT_EQ(t.nextBlockId, 1u);
    EXPECT_EQ(t.nextContentId, 1u);
    EXPECT_EQ(t.params.frames, 100000u);
    EXPECT_EQ(t.name(), path_);
    EXPECT_EQ(t.path(), path_);
    EXPECT_EQ(t.hash(), "44100161100000");

    std::vector<int16_t> buffer(4096);
    EXPECT_EQ(t.read(buffer.data(), 4096), 4096u);
    EXPECT_EQ(t.readPosition, 4096u);
    EXPECT_EQ(buffer[4095], samples_[4095]);
    EXPECT_EQ(t.read(buffer.data(), 4096), 4096u);
    EXPECT_EQ(buffer[0], samples_[4096]);
    EXPECT_EQ(t.read(nullptr, 10), 0u);
    EXPECT_EQ(t.read(buffer.data(), 0), 0u);
}

TEST_F(FileTrack, SeekClampsIntoTheTrack) {
    TrackAudio& t = *track_;
    const struct {
        int32_t position;
        bool query;
        uint64_t expected;
    } cases[] = {{500, false, 500},     {100000, false, 99999}, {-1, false, 99999},
                 {123, true, 99999},    {0, false, 0},          {99999, false, 99999},
                 {200000, false, 99999}};
    // The cases share one track, so each seek runs with the position the one before it left. A
    // position of -1 lands on the last frame, 99999, not on 0, and the query for 123 also reports
    // 99999.
    for (const auto& c : cases) {
        EXPECT_EQ(t.seek(c.position, c.query), c.expected) << c.position;
    }
    int16_t buffer[10];
    EXPECT_EQ(t.readAt(buffer, 10, 100000), 0u);
    EXPECT_EQ(t.readAt(buffer, 10, -5), 0u);
    // Only frames 99995 to 99999 are left, so 5 of the 10 come back. readAt also moves
    // readPosition, here to 100000, one past the last frame, where none of the seeks above end up.
    EXPECT_EQ(t.readAt(buffer, 10, 99995), 5u);
    EXPECT_EQ(buffer[4], samples_[99999]);
    EXPECT_EQ(t.readPosition, 100000u);
    EXPECT_EQ(t.readAt(buffer, 10, 100000), 0u);
}

// One edit of the 100000-frame track with the chain and length it must give. A ChainEntry holds
// block id, content id, offset in the content and frames: in InsertMiddle {2, 0, 500, 99500} is
// block 2 showing content 0 from frame 500, and 500 + 100 + 99500 gives the length 100100.
struct EditCase {
    const char* name;
    bool insert;     // else removal
    bool insertMode; // for an insert: insert or overwrite
    uint64_t position;
    uint64_t frames;               // source frames, or frames removed
    std::vector<ChainEntry> chain; // ids and contents of the resulting chain
    uint64_t length;
};

class FileTrackEdits : public FileTrack, public ::testing::WithParamInterface<EditCase> {};

TEST_P(FileTrackEdits, ChainAndFramesAfterTheEdit) {
    const EditCase& c = GetParam();
    TrackAudio& t = *track_;
    const auto source = c.insert ? counting(c.frames, 20000) : std::vector<int16_t>();
    std::vector<int16_t> model = samples_;
    const uint32_t counter = t.changeCounter();
    if (c.insert) {
        auto block = memoryBlock(source);
        ASSERT_TRUE(t.insertAudio(c.position, *block, c.insertMode));
        // The model clamps an insert position to the track's length, so an insert at 250000
        // appends at 100000. An overwrite erases only what lies under the source: at 99950 with
        // 100 frames it erases 50 and adds 100, giving 100050.
        const uint64_t at = std::min<uint64_t>(c.position, model.size());
        if (!c.insertMode) {
            const uint64_t end = std::min<uint64_t>(at + c.frames, model.size());
            model.erase(model.begin() + at, model.begin() + end);
        }
        model.insert(model.begin() + at, source.begin(), source.end());
    } else {
        ASSERT_TRUE(t.removeAudio(c.position, c.frames));
        // The end is clamped but the start is not, so a removal case must start within the track,
        // and one with UINT64_MAX frames must start at 0 or the sum would wrap.
        const uint64_t end = std::min<uint64_t>(c.position + c.frames, model.size());
        model.erase(model.begin() + c.position, model.begin() + end);
    }
    EXPECT_EQ(chainOf(t), c.chain);
    EXPECT_EQ(t.params.frames, c.length);
    EXPECT_EQ(t.changeCounter(), counter + 1);
    EXPECT_EQ(allSamples(t), model);
    // However many blocks an edit splits, adds or relinks, it has to be a single history step, so
    // that one undo takes all of it back.
    EXPECT_EQ(t.history.records.size(), 1u);

    ASSERT_TRUE(t.undo());
    EXPECT_EQ(allSamples(t), samples_);
    EXPECT_EQ(t.params.frames, 100000u);
    EXPECT_EQ(chainOf(t), (std::vector<ChainEntry>{ChainEntry(0, 0, 0, 100000)}));
    EXPECT_EQ(t.changeCounter(), counter + 2);
    ASSERT_TRUE(t.redo());
    EXPECT_EQ(chainOf(t), c.chain);
    EXPECT_EQ(allSamples(t), model);
}

// Block 1 is always the new block (or the view of a removal), block 2 the view of a split.
INSTANTIATE_TEST_SUITE_P(
    Edits, FileTrackEdits,
    ::testing::Values(
        EditCase{"InsertMiddle",
                 true,
                 true,
                 500,
                 100,
                 {{0, 0, 0, 500}, {1, 1, 0, 100}, {2, 0, 500, 99500}},
                 100100},
        EditCase{"OverwriteMiddle",
                 true,
                 false,
                 500,
                 100,
                 {{0, 0, 0, 500}, {1, 1, 0, 100}, {2, 0, 600, 99400}},
                 100000},
        EditCase{"OverwriteOverTheEnd",
                 true,
                 false,
                 99950,
                 100,
                 {{0, 0, 0, 99950}, {1, 1, 0, 100}},
                 100050},
        EditCase{
            "InsertAtTheEnd", true, true, 100000, 100, {{0, 0, 0, 100000}, {1, 1, 0, 100}}, 100100},
        EditCase{"InsertPastTheEnd",
                 true,
                 true,
                 250000,
                 100,
                 {{0, 0, 0, 100000}, {1, 1, 0, 100}},
                 100100},
        EditCase{"OverwritePastTheEnd",
                 true,
                 false,
                 250000,
                 100,
                 {{0, 0, 0, 100000}, {1, 1, 0, 100}},
                 100100},
        EditCase{"InsertAtZero", true, true, 0, 100, {{1, 1, 0, 100}, {0, 0, 0, 100000}}, 100100},
        EditCase{
            "OverwriteAtZero", true, false, 0, 100, {{1, 1, 0, 100}, {2, 0, 100, 99900}}, 100000},
        EditCase{"OverwriteEverything", true, false, 0, 100000, {{1, 1, 0, 100000}}, 100000},
        EditCase{
            "RemoveMiddle", false, false, 500, 100, {{0, 0, 0, 500}, {1, 0, 600, 99400}}, 99900},
        EditCase{"RemoveToTheEnd", false, false, 500, 1000000, {{0, 0, 0, 500}}, 500},
        EditCase{"RemoveAtZero", false, false, 0, 100, {{0, 0, 0, 0}, {1, 0, 100, 99900}}, 99900},
        EditCase{"RemoveEverything", false, false, 0, UINT64_MAX, {{0, 0, 0, 0}}, 0}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST_F(FileTrack, EditsAcrossBlocks) {
    TrackAudio& t = *track_;
    auto a = memoryBlock(counting(100, 20000));
    auto b = memoryBlock(counting(50, 25000));
    ASSERT_TRUE(t.insertAudio(1000, *a, true)); // [0-999][a][1000-]
    // a covers frames 1000 to 1099, so 1050 is its middle; the order becomes file 0-999, a 0-49,
    // b, a 50-99, file from 1000.
    ASSERT_TRUE(t.insertAudio(1050, *b, true)); // splits a
    std::vector<int16_t> expected = samples_;
    const auto sa = counting(100, 20000);
    const auto sb = counting(50, 25000);
    expected.insert(expected.begin() + 1000, sa.begin(), sa.end());
    expected.insert(expected.begin() + 1050, sb.begin(), sb.end());
    EXPECT_EQ(allSamples(t), expected);
    // A removal from inside the first block to inside the last one.
    ASSERT_TRUE(t.removeAudio(900, 300));
    // Frames 900 to 1199 take in 100 of the file's first part, all 150 pasted frames and the 50
    // file frames after them, so file frame 1050 now follows 899.
    expected.erase(expected.begin() + 900, expected.begin() + 1200);
    EXPECT_EQ(allSamples(t), expected);
    EXPECT_EQ(t.params.frames, expected.size());
    // An overwrite spanning several blocks.
    auto c = memoryBlock(counting(400, 5000));
    ASSERT_TRUE(t.insertAudio(800, *c, false));
    const auto sc = counting(400, 5000);
    std::copy(sc.begin(), sc.end(), expected.begin() + 800);
    EXPECT_EQ(allSamples(t), expected);
    // Reads crossing block borders in small pieces give the same frames.
    std::vector<int16_t> pieces;
    std::vector<int16_t> buffer(37);
    // The position moves on by 37 even if fewer frames came back, so a read that stopped at a
    // block border would leave pieces different from expected. Only the last read, at 99826, may
    // be short, with 24 frames.
    for (int32_t at = 0; at < int32_t(t.params.frames); at += 37) {
        const uint64_t got = t.readAt(buffer.data(), 37, at);
        pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(pieces, expected);
}

TEST_F(FileTrack, RefusedEditsLeaveNoStep) {
    TrackAudio& t = *track_;
    auto stereo = memoryBlock(counting(200, 0), 2);
    AudioBlock empty(pcm16(1), true, 4096);
    EXPECT_FALSE(t.insertAudio(10, *stereo, true));
    EXPECT_FALSE(t.insertAudio(10, empty, true));
    // A removal has to start inside the track: 100000 is the length and is refused, though an
    // insert at that position is accepted.
    EXPECT_FALSE(t.removeAudio(100000, 10));
    EXPECT_FALSE(t.removeAudio(500000, 10));
    EXPECT_TRUE(t.history.records.empty());
    EXPECT_TRUE(t.history.pending.empty());
    EXPECT_EQ(t.blocks.size(), 1u);
    EXPECT_EQ(t.changeCounter(), 1u);
    EXPECT_FALSE(t.undo());
    EXPECT_FALSE(t.redo());
    EXPECT_EQ(t.changeCounter(), 1u);
}

TEST(TrackAudio, PastesIntoAnEmptyTrackAndUndoesThem) {
    TrackAudio t(pcm16(2));
    const auto source = counting(300, 100);
    auto block = memoryBlock(source, 2);
    // On an empty track an overwrite has nothing to replace, so it acts as an insert; 300
    // interleaved stereo samples are 150 frames.
    ASSERT_TRUE(t.insertAudio(0, *block, false));
    EXPECT_EQ(t.params.frames, 150u);
    EXPECT_EQ(allSamples(t), source);
    ASSERT_TRUE(t.undo());
    EXPECT_EQ(t.first, nullptr);
    EXPECT_EQ(t.params.frames, 0u);
    ASSERT_TRUE(t.redo());
    EXPECT_EQ(allSamples(t), source);
    // A second paste in front of the first.
    ASSERT_TRUE(t.insertAudio(0, *block, true));
    std::vector<int16_t> twice = source;
    twice.insert(twice.end(), source.begin(), source.end());
    EXPECT_EQ(allSamples(t), twice);
    ASSERT_TRUE(t.undo());
    EXPECT_EQ(allSamples(t), source);
    ASSERT_TRUE(t.undo());
    EXPECT_TRUE(allSamples(t).empty());
    EXPECT_FALSE(t.undo());
    ASSERT_TRUE(t.redo());
    ASSERT_TRUE(t.redo());
    EXPECT_EQ(allSamples(t), twice);
}

TEST(TrackAudio, LargePasteSpillsAndTheFileStays) {
    TempDir dir;
    // cwd is declared after dir, so it is destroyed before dir is. The track is given no path, and
    // the file its paste creates is looked for in this current directory.
    ScopedCurrentDir cwd(dir.path());
    const auto source = testsupport::rampSamples(300000, 2);
    {
        TrackAudio t(pcm16(2));
        auto clip = std::make_unique<AudioBlock>(pcm16(2), true, uint64_t(1) << 31);
        clip->write(source.data(), 300000);
        ASSERT_TRUE(t.insertAudio(0, *clip, true));
        EXPECT_EQ(t.first->kind, AudioBlock::File);
        EXPECT_EQ(allSamples(t), source);
    }
    // Track and clip are destroyed by now, so the one file found has outlived both.
    EXPECT_EQ(fileNames(dir.path()).size(), 1u);
}

TEST_F(FileTrack, ClearEmptiesEverything) {
    TrackAudio& t = *track_;
    auto block = memoryBlock(counting(10, 0));
    ASSERT_TRUE(t.insertAudio(5, *block, true));
    t.clear();
    EXPECT_TRUE(t.blocks.empty());
    EXPECT_TRUE(t.blocksById.empty());
    EXPECT_EQ(t.first, nullptr);
    EXPECT_EQ(t.params.frames, 0u);
    // Both counters return to 0, so new blocks will reuse old ids. The history has to go as well,
    // since its steps name blocks by id and could otherwise apply to the wrong ones.
    EXPECT_EQ(t.nextBlockId, 0u);
    EXPECT_EQ(t.nextContentId, 0u);
    EXPECT_TRUE(t.history.records.empty());
    EXPECT_FALSE(t.undo());
}

} // namespace
