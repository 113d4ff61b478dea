/*
 * Checks that a track saved to a directory comes back the same: the audio goes into numbered .wav
 * content files, and track.json holds the format, the blocks and the history. The TrackDirectory
 * fixture writes a source file; the tests save tracks, in places change the files or the index by
 * hand, and open the directory again to compare samples. Undo steps are part of the saved state,
 * so several tests undo and redo after reopening. The failure tests compare exact messages and
 * check what is left behind.
 */
#include "audio/TrackAudio.h"

#include "core/JsonDocument.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <sndfile.h>
#include <stdexcept>

using namespace audiotest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Returns the message of the exception, so comparing it checks both that the action threw and what
// it said. An action that does not throw gives an empty string, which matches none of the expected
// messages.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

Json::Value readIndex(const fs::path& dir) {
    Json::Value root;
    readJsonDocument((dir / "track.json").string(), root);
    return root;
}

void writeIndex(const fs::path& dir, const Json::Value& root) {
    writeJsonDocument((dir / "track.json").string(), root);
}

class TrackDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        samples_ = testsupport::rampSamples(20000, 2);
        source_ = dir_.file("source.wav");
        ASSERT_TRUE(testsupport::writeSoundFile(source_, samples_, 2, 44100));
    }
    // A fresh track opened from the directory, as project opening does.
    std::unique_ptr<TrackAudio> reopen(const fs::path& dir) {
        auto track = std::make_unique<TrackAudio>(pcm16(2));
        track->open(dir.string());
        return track;
    }

    TempDir dir_;
    std::string source_;
    std::vector<int16_t> samples_;
};

TEST_F(TrackDirectory, SoundFileTrackSavesAndReopens) {
    TrackAudio track(source_);
    const fs::path out = dir_.path() / "saved";
    track.save(out.string());
    EXPECT_EQ(track.path(), out.string());
    EXPECT_EQ(fileNames(out), (std::vector<std::string>{"0.wav", "track.json"}));
    const Json::Value index = readIndex(out);
    EXPECT_EQ(index["blocks"].size(), 1u);
    EXPECT_EQ(index["audio_params"]["frames"].asUInt(), 20000u);
    EXPECT_EQ(index["history"]["index_next"].asUInt(), 0u);
    // With no edits the history has no records key at all, so a loader must take a missing list as
    // an empty one.
    EXPECT_FALSE(index["history"].isMember("records"));

    auto back = reopen(out);
    ASSERT_EQ(back->blocks.size(), 1u);
    EXPECT_EQ(back->first->id, 0u);
    EXPECT_EQ(back->first->contentId, 0u);
    EXPECT_EQ(back->path(), out.string());
    EXPECT_EQ(back->params.frames, 20000u);
    EXPECT_EQ(allSamples(*back), samples_);
}

TEST_F(TrackDirectory, SavingAgainWritesOnlyNewContents) {
    TrackAudio track(source_);
    const fs::path out = dir_.path() / "again";
    track.save(out.string());
    // Mark the first content file: a save that rewrote it would replace the mark.
    testsupport::writeText((out / "0.wav").string(), "mark");
    auto clip = memoryBlock(testsupport::rampSamples(100, 2, 5), 2);
    ASSERT_TRUE(track.insertAudio(50, *clip, true));
    track.save(out.string());
    EXPECT_EQ(testsupport::readText((out / "0.wav").string()), "mark");
    EXPECT_EQ(fileNames(out), (std::vector<std::string>{"0.wav", "1.wav", "track.json"}));

    // A new directory gets every content; a file already under a content's number is not the
    // track's, so it stays and the content takes a free number.
    const fs::path other = dir_.path() / "other";
    fs::create_directory(other);
    testsupport::writeText((other / "1.wav").string(), "old");
    // 0.wav in the first directory holds only the mark by now, so the audio written here has to
    // come from what the track itself still reads, not from the earlier save.
    track.save(other.string());
    EXPECT_EQ(fileNames(other),
              (std::vector<std::string>{"0.wav", "1.wav", "2.wav", "track.json"}));
    EXPECT_EQ(testsupport::readText((other / "1.wav").string()), "old");
    auto back = reopen(other);
    EXPECT_EQ(allSamples(*back), allSamples(track));
}

// The same directory under another spelling: the contents read from it are not truncated.
TEST_F(TrackDirectory, ResavingIntoItsOwnDirectoryKeepsTheContents) {
    TrackAudio track(source_);
    const fs::path out = dir_.path() / "own";
    track.save(out.string());
    auto back = reopen(out);
    auto clip = memoryBlock(testsupport::rampSamples(10, 2, 3), 2);
    ASSERT_TRUE(back->insertAudio(0, *clip, true));
    const auto expected = allSamples(*back);
    // The added slash makes the text differ from the path the track was opened with, so comparing
    // strings would not reveal that 0.wav is both a source and a target of this save.
    back->save(out.string() + "/");
    auto third = reopen(out);
    EXPECT_EQ(allSamples(*third), expected);
}

TEST_F(TrackDirectory, SaveFailures) {
    ScopedCurrentDir cwd(dir_.path());
    TrackAudio track(source_);
    testsupport::writeText(dir_.file("plain"), "x");
    // The current directory is the temporary one, so a directory made from the relative name x
    // would show up there; the next line checks that the refusal came before anything was created.
    EXPECT_EQ(errorOf([&] { track.save("x"); }), "path is too short");
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
    EXPECT_EQ(errorOf([&] { track.save(dir_.file("plain")); }),
              "Cannot create directory: file with the same name exists.");

    // Content files that libsndfile cannot write: 12-bit samples stored one byte each.
    AudioParams eight = pcm16(1);
    eight.bits = 12;
    const auto narrowTrack = TrackAudio::inFormat(eight);
    TrackAudio& narrow = *narrowTrack;
    AudioBlock clip(eight, true, 4096);
    const int8_t frames[4] = {1, 2, 3, 4};
    clip.write(frames, 4);
    ASSERT_TRUE(narrow.insertAudio(0, clip, true));
    const fs::path out = dir_.path() / "eight";
    EXPECT_EQ(errorOf([&] { narrow.save(out.string()); }),
              "Cannot create file" + (out / "0.wav").string());
    // A failed save leaves no path that a project save would record, and no half content file.
    EXPECT_EQ(narrow.path(), "");
    EXPECT_EQ(fileNames(out), std::vector<std::string>{});
}

TEST_F(TrackDirectory, OpenFailures) {
    TrackAudio track(source_);
    const fs::path good = dir_.path() / "good";
    track.save(good.string());
    const Json::Value index = readIndex(good);

    // Builds a copy of the good directory with one edit to its index and returns its path, so a
    // failed open can be traced to that single change. Each call edits its own copy of index, so
    // the edits do not add up.
    const auto variant = [&](const std::string& name,
                             const std::function<void(Json::Value&)>& edit) {
        const fs::path dir = dir_.path() / name;
        fs::create_directory(dir);
        fs::copy_file(good / "0.wav", dir / "0.wav");
        Json::Value copy = index;
        edit(copy);
        writeIndex(dir, copy);
        return dir;
    };
    const fs::path noTrailer =
        variant("notrailer", [](Json::Value& v) { v["blocks"][0].removeMember("trailer"); });
    const fs::path stringId =
        variant("stringid", [](Json::Value& v) { v["blocks"][0]["id"] = "0"; });
    // The content number names the file, so content_id 4 makes the loader look for 4.wav, which is
    // not there.
    const fs::path missingContent =
        variant("missing", [](Json::Value& v) { v["blocks"][0]["content_id"] = 4; });
    // No edit was made, so there are no records and 0 is the only index_next that fits; 2 points
    // past the end.
    const fs::path badIndex =
        variant("badindex", [](Json::Value& v) { v["history"]["index_next"] = 2; });
    const fs::path badFirst = variant("badfirst", [](Json::Value& v) { v["first"] = 12; });
    const fs::path mono =
        variant("mono", [](Json::Value& v) { v["audio_params"]["channels"] = 1; });
    const fs::path empty = dir_.path() / "empty";
    fs::create_directory(empty);
    const fs::path broken = dir_.path() / "broken";
    fs::create_directory(broken);
    testsupport::writeText((broken / "track.json").string(), "{ \"blocks\": [ ");

    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"y", "path is too short"},
        {source_, "Cannot open directory."},
        {(dir_.path() / "nothing").string(), "Cannot open directory."},
        {empty.string(), "Can't open TrackAudio index."},
        {broken.string(), "Can't parse TrackAudio index (incorrect json?)"},
        {noTrailer.string(), "Incorrect block item."},
        {stringId.string(), "Incorrect block item."},
        {missingContent.string(),
         "Can't open " + (missingContent / "4.wav").string() + ": No such file or directory"},
        {badIndex.string(), "Incorrect index_next value for TrackAudioHistory loaded."},
        {badFirst.string(), "Incorrect first block in TrackAudio index."},
        {mono.string(), "Content file does not match the track's format: 0.wav"},
    };
    for (const auto& c : cases) {
        // Each case gets a new target, and after the failure it must still be empty: blocks read
        // before the error was found may not stay behind in the track.
        TrackAudio target(pcm16(2));
        EXPECT_EQ(errorOf([&] { target.open(c.path); }), c.message) << c.path;
        EXPECT_EQ(target.first, nullptr) << c.path;
        EXPECT_EQ(target.params.frames, 0u);
    }
}

// A number out of a field's range is a damaged item, told in the loader's own words.
TEST_F(TrackDirectory, NegativeNumbersAreIncorrectItems) {
    TrackAudio track(source_);
    const fs::path dir = dir_.path() / "negative";
    track.save(dir.string());
    Json::Value index = readIndex(dir);
    // JsonCpp refuses to convert a negative number to an unsigned one and throws with its own
    // text, so the loader has to check the range or translate that error for the expected message
    // to appear.
    index["blocks"][0]["offset"] = -1;
    writeIndex(dir, index);
    TrackAudio target(pcm16(2));
    EXPECT_EQ(errorOf([&] { target.open(dir.string()); }), "Incorrect block item.");
    EXPECT_TRUE(target.blocks.empty());
}

TEST_F(TrackDirectory, OpenReplacesTheContent) {
    TrackAudio track(source_);
    auto clip = memoryBlock(testsupport::rampSamples(100, 2, 9), 2);
    ASSERT_TRUE(track.insertAudio(1000, *clip, false));
    const fs::path dir = dir_.path() / "replace";
    track.save(dir.string());
    EXPECT_EQ(readIndex(dir)["first"].asUInt(), 0u);
    const uint32_t counter = track.changeCounter();
    track.open(dir.string());
    EXPECT_GT(track.changeCounter(), counter);
    // The overwrite at 1000 leaves three blocks, file frames 0 to 999, the clip, and the file from
    // 1100, over two contents. So the next ids are 3 and 2, and one step is ready to undo.
    EXPECT_EQ(track.blocks.size(), 3u);
    EXPECT_EQ(track.nextBlockId, 3u);
    EXPECT_EQ(track.nextContentId, 2u);
    EXPECT_EQ(track.history.indexNext, 1u);
    ASSERT_TRUE(track.undo());
    EXPECT_EQ(allSamples(track), samples_);
}

// A crafted index whose history links block 0 to itself, or two blocks into a loop that only an
// undo reaches: refused at once, never read forever.
TEST_F(TrackDirectory, RefusesHistoriesThatLoop) {
    TrackAudio track(source_);
    const fs::path good = dir_.path() / "good";
    track.save(good.string());
    // index_next tells which states are in force: with 1 they are the new ones, and the old ones
    // are one undo away; with 0 the new ones are one redo away. The first history links block 0 to
    // itself in its new state, the second closes a loop from 0 to 1 and back in the old states,
    // and the third closes the same loop in the new states.
    const char* histories[] = {
        R"({"records": [{"changes": [{"block": 0, "old": {"exists": true},
            "new": {"exists": true, "next": 0}}]}], "index_next": 1})",
        R"({"records": [{"changes": [{"block": 0, "old": {"exists": true, "next": 1},
            "new": {"exists": true}}, {"block": 1, "old": {"exists": true, "next": 0},
            "new": {"exists": true}}]}], "index_next": 1})",
        R"({"records": [{"changes": [{"block": 0, "old": {"exists": true},
            "new": {"exists": true, "next": 1}}, {"block": 1, "old": {"exists": true},
            "new": {"exists": true, "next": 0}}]}], "index_next": 0})",
    };
    int n = 0;
    for (const char* history : histories) {
        const fs::path dir = dir_.path() / ("loop" + std::to_string(n++));
        fs::create_directory(dir);
        fs::copy_file(good / "0.wav", dir / "0.wav");
        Json::Value index = readIndex(good);
        // The copied entry becomes block 1, so histories that name blocks 0 and 1 refer to blocks
        // that exist, and the loop is what the loader has to object to.
        index["blocks"].append(index["blocks"][0]);
        index["blocks"][1]["id"] = 1;
        std::istringstream in(history);
        ASSERT_TRUE(parseJson(in, index["history"]));
        writeIndex(dir, index);

        const auto start = std::chrono::steady_clock::now();
        TrackAudio target(pcm16(2));
        EXPECT_EQ(errorOf([&] { target.open(dir.string()); }),
                  "Incorrect TrackAudio history: a block is linked into the chain twice.")
            << history;
        // The refusal has to come from looking at the links; a loader that tried to read a looping
        // chain to its end would not finish.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST_F(TrackDirectory, OpensAFileTrackDirectoryWithoutFirstKey) {
    // An index as written without the first-block key: the smallest id starts the chain.
    TrackAudio track(source_);
    auto clip = memoryBlock(testsupport::rampSamples(100, 2, 9), 2);
    // Inserting at 1000 keeps block 0 at the head, which the smallest-id rule needs. An insert at
    // 0 would put block 1 before block 0, and the rule would then pick the wrong start.
    ASSERT_TRUE(track.insertAudio(1000, *clip, true));
    const auto expected = allSamples(track);
    const fs::path dir = dir_.path() / "plain";
    track.save(dir.string());
    Json::Value index = readIndex(dir);
    // Without this the test could pass on an index that never had the key.
    ASSERT_TRUE(index.isMember("first"));
    index.removeMember("first");
    for (Json::Value& record : index["history"]["records"]) {
        record.removeMember("first");
    }
    writeIndex(dir, index);
    auto back = reopen(dir);
    EXPECT_EQ(back->first, back->blocksById.at(0));
    EXPECT_EQ(allSamples(*back), expected);
    ASSERT_TRUE(back->undo());
    EXPECT_EQ(allSamples(*back), samples_);
    ASSERT_TRUE(back->redo());
    EXPECT_EQ(allSamples(*back), expected);
}

// Edits that change the chain's first block, undone, redone, saved and reopened.
struct FirstBlockCase {
    const char* name;
    bool emptyTrack;
    bool insert;
    bool insertMode;
    uint64_t frames;
};

class FirstBlock : public TrackDirectory, public ::testing::WithParamInterface<FirstBlockCase> {};

// For the overwrite, block 0 leaves the chain and undo has to bring it back as the head. For the
// removal, block 0 stays the head with no frames. For the two pastes into an empty track, undo
// must leave no chain at all.
TEST_P(FirstBlock, UndoRedoAndReopenGiveTheSameFrames) {
    const FirstBlockCase& c = GetParam();
    auto track = c.emptyTrack ? std::make_unique<TrackAudio>(pcm16(2))
                              : std::make_unique<TrackAudio>(source_);
    const auto before = allSamples(*track);
    auto clip = memoryBlock(testsupport::rampSamples(c.frames, 2, 11), 2);
    ASSERT_TRUE(c.insert ? track->insertAudio(0, *clip, c.insertMode)
                         : track->removeAudio(0, c.frames));
    const auto after = allSamples(*track);
    ASSERT_NE(before, after);
    ASSERT_TRUE(track->undo());
    EXPECT_EQ(allSamples(*track), before);
    ASSERT_TRUE(track->redo());
    EXPECT_EQ(allSamples(*track), after);

    // Saved after the edit, and saved with the edit undone.
    for (bool undone : {false, true}) {
        if (undone) {
            ASSERT_TRUE(track->undo());
        }
        const fs::path dir = dir_.path() / (std::string(c.name) + (undone ? "-undone" : ""));
        track->save(dir.string());
        auto back = reopen(dir);
        EXPECT_EQ(allSamples(*back), undone ? before : after);
        EXPECT_EQ(back->params.frames, (undone ? before : after).size() / 2);
        if (undone) {
            // The step undone before saving must survive in the directory together with the audio
            // it needs, or the reopened track could not redo it.
            ASSERT_TRUE(back->redo());
            EXPECT_EQ(allSamples(*back), after);
            ASSERT_TRUE(back->undo());
        } else {
            ASSERT_TRUE(back->undo());
            EXPECT_EQ(allSamples(*back), before);
            ASSERT_TRUE(back->redo());
        }
        EXPECT_EQ(allSamples(*back), undone ? before : after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, FirstBlock,
    ::testing::Values(FirstBlockCase{"InsertAtZero", false, true, true, 300},
                      FirstBlockCase{"OverwriteAtZero", false, true, false, 300},
                      FirstBlockCase{"FirstPaste", true, true, false, 300},
                      FirstBlockCase{"FirstInsert", true, true, true, 300},
                      FirstBlockCase{"RemoveAtZero", false, false, false, 300}),
    [](const ::testing::TestParamInfo<FirstBlockCase>& info) { return info.param.name; });

} // namespace

// A content file of the target directory may be the sound file another content is read from
// (a track over "1.wav" saved into its own folder); replacing it must not change what the track
// reads.
TEST_F(TrackDirectory, SavingOverTheSoundFileItReadsKeepsTheTrackIntact) {
    const fs::path takes = dir_.path() / "takes";
    fs::create_directory(takes);
    ASSERT_TRUE(testsupport::writeSoundFile((takes / "1.wav").string(), samples_, 2, 44100));
    TrackAudio track((takes / "1.wav").string());
    auto clip = memoryBlock(testsupport::rampSamples(100, 2, 7), 2);
    // The track's first content is read from 1.wav itself, and the inserted clip becomes content
    // 1, whose own number would lead to the same file name.
    ASSERT_TRUE(track.insertAudio(500, *clip, true));
    const auto expected = allSamples(track);

    track.save(takes.string());
    EXPECT_EQ(allSamples(track), expected);
    // The sound file is not the track's second content: it stays, and that content takes 2.
    EXPECT_EQ(fileNames(takes),
              (std::vector<std::string>{"0.wav", "1.wav", "2.wav", "track.json"}));
    EXPECT_EQ(allSamples(*std::make_unique<TrackAudio>((takes / "1.wav").string())), samples_);
    EXPECT_EQ(allSamples(*reopen(takes)), expected);
    const fs::path copy = dir_.path() / "copy";
    track.save(copy.string());
    EXPECT_EQ(allSamples(*reopen(copy)), expected);
}

// A content that cannot be read in full is a failed save, never a short content file.
TEST_F(TrackDirectory, ContentThatReadsShortFailsTheSave) {
    const std::string shrinking = dir_.file("shrinking.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(shrinking, samples_, 2, 44100));
    TrackAudio track(shrinking);
    // Another program cuts the file the track reads in place.
    ASSERT_TRUE(testsupport::writeSoundFile(shrinking, testsupport::rampSamples(100, 2), 2, 44100));
    // The track still counts 20000 frames while its file now holds 100, so the content runs out
    // early during the save.
    const fs::path out = dir_.path() / "short";
    EXPECT_EQ(errorOf([&] { track.save(out.string()); }),
              "Cannot write file" + (out / "0.wav").string());
    // The index is what lets a directory open as a track, so a failed save must not leave one that
    // describes incomplete audio.
    EXPECT_FALSE(fs::exists(out / "track.json"));
}

TEST_F(TrackDirectory, NewContentAvoidsNumbersOfStrayContentFiles) {
    TrackAudio track(source_);
    const fs::path out = dir_.path() / "stray";
    track.save(out.string());
    // Left by a save that failed before writing its index: unknown to track.json.
    const std::vector<int16_t> stray = testsupport::rampSamples(300, 2, 999);
    ASSERT_TRUE(testsupport::writeSoundFile((out / "1.wav").string(), stray, 2, 44100));

    auto back = reopen(out);
    const std::vector<int16_t> clipSamples = testsupport::rampSamples(100, 2, 7);
    auto clip = memoryBlock(clipSamples, 2);
    ASSERT_TRUE(back->insertAudio(0, *clip, true));
    // Content 0 is the only one in the index, so counting on from it would give 1, the number of
    // the stray file. The number has to be above 1 right after the insert, before the save.
    EXPECT_GT(back->first->contentId, 1u);
    back->save(out.string());

    std::vector<int16_t> expected = clipSamples;
    expected.insert(expected.end(), samples_.begin(), samples_.end());
    EXPECT_EQ(allSamples(*reopen(out)), expected);
}
