/*
 * Checks how TracksBase turns the base.json index of a directory into records and a set of file
 * names. The fixture writes an index into its temporary directory and opens it, so several opens
 * in one test act on the same base object. Loaded records follow a placeholder that sits at index
 * 0 from construction on, which is why the expected sizes are one higher than the number of
 * tracks. Failures arrive as exceptions, and what was set or loaded before the throw stays.
 */
#include "project/TracksBase.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::TempDir;
using TracksBase::TracksBaseRecord;

namespace {

class TracksBaseTest : public ::testing::Test {
protected:
    // Opens a base whose index holds the text; returns the message of a failure, or "".
    std::string open(const std::string& index) {
        // Overwrites the index of an earlier call, so a test can try several texts in a row on one
        // base.
        testsupport::writeText(dir.file("base.json"), index);
        try {
            base.openBaseFS(dir.path().string(), "local");
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    TempDir dir;
    TracksBase::TracksBase base;
};

} // namespace

TEST_F(TracksBaseTest, NewBaseHoldsOnlyThePlaceholder) {
    EXPECT_EQ(base.baseKind, 0);
    EXPECT_TRUE(base.basePath.empty());
    // The placeholder has kind 0, the same kind that a record of unknown type gets.
    ASSERT_EQ(base.baseRecords.size(), 1u);
    const TracksBaseRecord& placeholder = *base.baseRecords[0];
    EXPECT_EQ(placeholder.recordKind, 0);
    EXPECT_TRUE(placeholder.name.empty() && placeholder.file.empty());
    EXPECT_TRUE(placeholder.linkedFilenames.empty() && placeholder.linkedHashes.empty());
    EXPECT_TRUE(base.baseFiles.empty());
}

TEST_F(TracksBaseTest, FailuresOfTheIndex) {
    try {
        base.openBaseFS(nullptr, "local");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "TracksBase::openBaseFS, filename == NULL");
    }
    // A null path is refused before anything is set, so the base still counts as unopened.
    EXPECT_EQ(base.baseKind, 0);

    try {
        base.openBaseFS(dir.path().string().c_str(), "local");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "TracksBase can't read index.");
    }
    // Here the directory was accepted and the index is missing: kind and path are already set when
    // the exception comes. A kind of 1 therefore does not mean that an index was read.
    EXPECT_EQ(base.baseKind, 1);
    EXPECT_EQ(base.basePath, dir.path().string());
    EXPECT_EQ(base.baseRecords.size(), 1u);

    // Text that is no JSON and JSON without a track list give different messages. None of these
    // attempts adds a record.
    EXPECT_EQ(open("{ nope"), "TracksBase can't read json document");
    EXPECT_EQ(open("{\"other\": 1}"), "TracksBase can't parse json document");
    EXPECT_EQ(open("[1]"), "TracksBase can't parse json document");
    EXPECT_EQ(base.baseRecords.size(), 1u);
}

TEST_F(TracksBaseTest, EmptyTrackListLoadsNothing) {
    EXPECT_EQ(open(R"({"tracks": []})"), "");
    EXPECT_EQ(base.baseRecords.size(), 1u);
    EXPECT_TRUE(base.baseFiles.empty());
}

TEST_F(TracksBaseTest, RecordsWithoutNameOrFileAreSkipped) {
    EXPECT_EQ(open(R"({"tracks": [
        {"type": "audio", "name": "one", "file": "one.wav"},
        {"name": "only a name"},
        {"file": "only a file"},
        {"type": "marks", "name": "two", "file": "two.json"}
    ]})"),
              "");
    // The placeholder and two records. Skipped entries leave no gap, so "two" follows "one"
    // directly.
    ASSERT_EQ(base.baseRecords.size(), 3u);
    EXPECT_EQ(base.baseRecords[1]->recordKind, 2);
    EXPECT_EQ(base.baseRecords[1]->name, "one");
    EXPECT_EQ(base.baseRecords[1]->file, "one.wav");
    EXPECT_EQ(base.baseRecords[2]->name, "two");
}

TEST_F(TracksBaseTest, KindsComeFromTheTypeText) {
    EXPECT_EQ(open(R"({"tracks": [
        {"type": "audio", "name": "a", "file": "a"},
        {"type": "marks", "name": "b", "file": "b"},
        {"type": "Audio", "name": "c", "file": "c"},
        {"name": "d", "file": "d"},
        {"type": 2, "name": "e", "file": "e"}
    ]})"),
              "");
    // The type is matched by exact case, so "Audio" gets kind 0. A missing type or a number also
    // gives 0 and does not stop the load, unlike a number as name.
    const int expected[] = {2, 1, 0, 0, 0};
    ASSERT_EQ(base.baseRecords.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(base.baseRecords[i + 1]->recordKind, expected[i]) << i;
    }
}

TEST_F(TracksBaseTest, LinksKeepStringsOnceAndDuplicateFilesBothLoad) {
    EXPECT_EQ(open(R"({"tracks": [
        {"type": "audio", "name": "a", "file": "same.wav",
         "linked_hash": ["4410016", "4410016", 7],
         "linked_filename": ["x.json", {"no": 1}, "w.json"]},
        {"type": "audio", "name": "b", "file": "same.wav", "linked_hash": "not an array"},
        {"type": "marks", "name": "c", "file": ""}
    ]})"),
              "");
    // An empty file name still counts as present, so the third entry is loaded: the placeholder
    // and three records.
    ASSERT_EQ(base.baseRecords.size(), 4u);
    // The links are sets, so the repeated hash is held once. Entries that are not strings are
    // passed over, and a value that is not an array gives an empty set.
    EXPECT_EQ(base.baseRecords[1]->linkedHashes, std::set<std::string>{"4410016"});
    EXPECT_EQ(base.baseRecords[1]->linkedFilenames, (std::set<std::string>{"w.json", "x.json"}));
    EXPECT_TRUE(base.baseRecords[2]->linkedHashes.empty());
    // Two records share this file and it is held once. The empty name of the last record is not
    // entered.
    EXPECT_EQ(base.baseFiles, std::set<std::string>{"same.wav"});
}

TEST_F(TracksBaseTest, NameOfTheWrongTypeStopsLoadingButKeepsEarlierRecords) {
    const std::string message = open(R"({"tracks": [
        {"type": "audio", "name": "a", "file": "a.wav"},
        {"type": "audio", "name": 12, "file": "b.wav"},
        {"type": "audio", "name": "c", "file": "c.wav"}
    ]})");
    // The exact wording is left open; it only has to be an error.
    EXPECT_NE(message, "");
    // The placeholder and the record before the bad one remain. The bad entry adds nothing, and
    // the valid one after it is not reached.
    ASSERT_EQ(base.baseRecords.size(), 2u);
    EXPECT_EQ(base.baseRecords[1]->name, "a");
}
