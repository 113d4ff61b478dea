/*
 * Checks how a track's edit history is recorded, written as JSON, read back and replayed. The
 * first tests edit a real track and look at the records and at their saved form, where blocks are
 * named by id. The HistoryLoad tests do without a track: they load hand-written JSON against three
 * bare blocks and a first-block pointer, then watch undo, redo and reapply change those directly.
 * After a load, reapply comes before any undo or redo, so that the blocks hold the state the index
 * stands for.
 */
#include "audio/TrackAudioHistory.h"

#include "audio/AudioBlock.h"
#include "core/JsonDocument.h"
#include "tests/audio/AudioTestUtil.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <stdexcept>

using namespace audiotest;

namespace {

// A text that fails to parse is reported with its contents, but the test goes on with whatever
// root holds.
Json::Value parse(const std::string& text) {
    std::istringstream in(text);
    Json::Value root;
    EXPECT_TRUE(parseJson(in, root)) << text;
    return root;
}

// Same text as the styled writer stores it (JsonCpp's == tells signed from unsigned numbers).
std::string text(const Json::Value& value) {
    return styledJson(value);
}

Json::Value historyOf(const TrackAudio& track) {
    Json::Value object(Json::objectValue);
    track.history.save(object);
    return object;
}

// The comparison is of whole texts, so even an empty records array in the output would fail it.
TEST(TrackAudioHistory, NewTrackSavesOnlyIndexNext) {
    TrackAudio track(pcm16(1));
    EXPECT_EQ(text(historyOf(track)), text(parse(R"({"index_next": 0})")));
}

TEST(TrackAudioHistory, UndoneStepsAreKeptUntilANewEdit) {
    TrackAudio track(pcm16(1));
    auto clip = memoryBlock(counting(10, 0));
    ASSERT_TRUE(track.insertAudio(0, *clip, true));
    ASSERT_TRUE(track.undo());
    Json::Value saved = historyOf(track);
    EXPECT_EQ(saved["index_next"].asUInt(), 0u);
    EXPECT_EQ(saved["records"].size(), 1u);
    EXPECT_TRUE(track.redo());
    EXPECT_FALSE(track.redo());

    // Two steps now exist and both are undone, so the next edit is made at index 0. It drops both
    // and stores itself, leaving one record, index 1 and nothing to redo.
    ASSERT_TRUE(track.insertAudio(5, *clip, true));
    ASSERT_TRUE(track.undo());
    ASSERT_TRUE(track.undo());
    ASSERT_TRUE(track.insertAudio(0, *clip, false));
    EXPECT_EQ(track.history.records.size(), 1u);
    EXPECT_EQ(track.history.indexNext, 1u);
    EXPECT_FALSE(track.redo());
}

TEST(TrackAudioHistory, RemovalInsideABlockRecordsTheBlockAndTheNewView) {
    TrackAudio track(pcm16(1));
    auto clip = memoryBlock(counting(1000, 0));
    ASSERT_TRUE(track.insertAudio(0, *clip, true));
    ASSERT_TRUE(track.removeAudio(100, 50));
    const AudioBlockRecord& record = track.history.records.back();
    ASSERT_EQ(record.changes.size(), 2u);
    // Ids follow the order of creation: the pasted block has 0, and the view made by splitting it
    // has 1.
    AudioBlock* block = track.blocksById.at(0);
    AudioBlock* view = track.blocksById.at(1);
    EXPECT_EQ(record.changes[0].block, block);
    EXPECT_TRUE(record.changes[0].oldState.exists);
    EXPECT_EQ(record.changes[0].oldState.next, nullptr);
    EXPECT_EQ(record.changes[0].oldState.trailer, 0u);
    EXPECT_EQ(record.changes[0].newState.next, view);
    // The block keeps frames 0 to 99 of its 1000, so 900 are hidden at its end. The view skips the
    // 100 kept and the 50 removed, hence offset 150.
    EXPECT_EQ(record.changes[0].newState.trailer, 900u);
    EXPECT_EQ(record.changes[1].block, view);
    EXPECT_FALSE(record.changes[1].oldState.exists);
    EXPECT_TRUE(record.changes[1].newState.exists);
    EXPECT_EQ(record.changes[1].newState.offset, 150u);

    // The JSON form of that step.
    const Json::Value saved = historyOf(track);
    // Record 0 is the paste, so the removal is record 1. A null next is left out of the JSON, and
    // a state that does not exist is saved as its flag alone.
    const Json::Value& changes = saved["records"][1]["changes"];
    EXPECT_EQ(text(changes[0]), text(parse(R"({"block": 0,
        "old": {"exists": true, "offset": 0, "trailer": 0},
        "new": {"exists": true, "next": 1, "offset": 0, "trailer": 900}})")));
    EXPECT_EQ(text(changes[1]), text(parse(R"({"block": 1, "old": {"exists": false},
        "new": {"exists": true, "offset": 150, "trailer": 0}})")));
}

class HistoryLoad : public ::testing::Test {
protected:
    // The blocks are held by pointer, so the addresses in the map stay good as the vector grows.
    // The history is given the address of first_, through which its steps change the first block.
    HistoryLoad() {
        for (uint32_t id = 0; id < 3; ++id) {
            blocks_.push_back(std::make_unique<AudioBlock>(pcm16(1), false, 4096));
            blocks_.back()->id = id;
            map_[id] = blocks_.back().get();
        }
        history_.bindFirst(&first_);
    }
    // Only runtime_error is turned into text; an exception of another kind escapes and fails the
    // test.
    std::string loadError(const std::string& text) {
        try {
            history_.load(parse(text), map_);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    std::vector<std::unique_ptr<AudioBlock>> blocks_;
    std::map<uint32_t, AudioBlock*> map_;
    AudioBlock* first_ = nullptr;
    TrackAudioHistory history_;
};

TEST_F(HistoryLoad, RefusesBadIndexes) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"records": [{"changes": []}, {"changes": []}], "index_next": 3})",
         "Incorrect index_next value for TrackAudioHistory loaded."},
        {R"({"records": [{"changes": [{"block": 99, "old": {}, "new": {}}]}], "index_next": 1})",
         "Error loading AudioBlockState: can't find AudioBlock in map."},
        {R"({"records": [{"changes": [{"block": 1, "old": {"exists": true, "next": 7},
             "new": {}}]}]})",
         "Error loading AudioBlockState: can't find AudioBlock in map."},
        {R"({"records": [{"changes": [{"old": {}, "new": {}}]}], "index_next": 1})",
         "Error loading AudioBlockState: a change has no usable block."},
        {R"({"records": [{"changes": [{"block": "1", "old": {}, "new": {}}]}]})",
         "Error loading AudioBlockState: a change has no usable block."},
        {R"({"records": [{"changes": [{"block": -1, "old": {}, "new": {}}]}]})",
         "Error loading AudioBlockState: a change has no usable block."},
        {R"({"records": [{"changes": [], "first": {"old": 5}}]})",
         "Error loading AudioBlockState: can't find AudioBlock in map."},
    };
    // All cases load into the same history object, so each refusal must also hold after the
    // earlier failed loads.
    for (const auto& c : cases) {
        EXPECT_EQ(loadError(c.text), c.message) << c.text;
    }
}

TEST_F(HistoryLoad, ReadsStatesAndReappliesTheAppliedSteps) {
    EXPECT_EQ(loadError(R"({"records": [
        {"changes": [{"block": 0, "old": {"exists": true},
                      "new": {"exists": true, "next": 1, "prev": 2, "offset": 4, "trailer": 5}}],
         "first": {"old": 2, "new": 0}},
        {"changes": [{"block": 1, "old": {"exists": false, "next": 2, "offset": 9},
                      "new": {"exists": true, "next": "x", "offset": 7}}]}],
        "index_next": 1})"),
              "");
    ASSERT_EQ(history_.records.size(), 2u);
    const AudioBlockChange& second = history_.records[1].changes[0];
    // The old state does not exist, so the next and offset given beside it are ignored and stay at
    // their defaults.
    EXPECT_FALSE(second.oldState.exists);
    EXPECT_EQ(second.oldState.next, nullptr);
    EXPECT_EQ(second.oldState.offset, 0u);
    // A next that is not a number reads as no block, whereas a number missing from the map is an
    // error.
    EXPECT_EQ(second.newState.next, nullptr);
    EXPECT_FALSE(history_.records[1].hasFirst);
    EXPECT_TRUE(history_.records[0].hasFirst);

    // With index_next 1, only the first of the two records is put into effect.
    history_.reapply();
    EXPECT_EQ(blocks_[0]->next, blocks_[1].get());
    EXPECT_EQ(blocks_[0]->prev, blocks_[2].get());
    EXPECT_EQ(blocks_[0]->offset, 4u);
    EXPECT_EQ(blocks_[0]->trailer, 5u);
    EXPECT_EQ(blocks_[1]->offset, 0u); // the second step is not applied
    EXPECT_EQ(first_, blocks_[0].get());

    ASSERT_TRUE(history_.redo());
    EXPECT_EQ(blocks_[1]->offset, 7u);
    EXPECT_EQ(first_, blocks_[0].get()); // a step without first-block entry leaves it
    ASSERT_TRUE(history_.undo());
    ASSERT_TRUE(history_.undo());
    EXPECT_EQ(first_, blocks_[2].get());
    // The old state of block 0 gives no next, so undoing clears the link to block 1.
    EXPECT_EQ(blocks_[0]->next, nullptr);
    EXPECT_EQ(blocks_[1]->offset, 7u); // its old state does not exist
}

// JsonCpp's own conversion errors are not runtime_error, so the bad offset has to be noticed
// before it is converted.
TEST_F(HistoryLoad, WrongJsonTypesGiveTheLoadersOwnErrors) {
    EXPECT_EQ(loadError(R"({"records": [{"changes": [{"block": 0,
        "old": {"exists": true, "offset": "ten"}, "new": {}}]}]})"),
              "Error loading AudioBlockState: an offset or trailer is not a number of frames.");
}

TEST_F(HistoryLoad, MissingRecordsIsAnEmptyHistory) {
    EXPECT_EQ(loadError("{}"), "");
    EXPECT_TRUE(history_.records.empty());
    EXPECT_EQ(history_.indexNext, 0u);
    EXPECT_FALSE(history_.undo());
}

} // namespace
