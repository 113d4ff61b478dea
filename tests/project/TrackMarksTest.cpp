/*
 * Exercises TrackMarks as a position-ordered set of marks that may not overlap, from adding and
 * finding through row queries to JSON files. Each test builds its own track, acts on it and reads
 * the outcome back through marks(), findMark() or the helpers below, so nothing carries over
 * between tests. The file tests write into a TempDir and check both the stored document and a
 * second track loaded from it. Many failures are compared by their exact message, so rewording one
 * in the class breaks a test here.
 */
#include "project/TrackMarks.h"

#include "core/JsonDocument.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <stdexcept>
#include <vector>

using testsupport::TempDir;

namespace {

// Reduces a track to its keys in iteration order, so one vector comparison checks both which marks
// exist and that they come out sorted.
std::vector<uint32_t> positions(const TrackMarks& track) {
    std::vector<uint32_t> out;
    for (const auto& entry : track.marks()) {
        out.push_back(entry.first);
    }
    return out;
}

std::vector<uint32_t> query(const TrackMarks& track, uint32_t first, uint32_t step, uint32_t rows) {
    // One element more than the rows asked for keeps the vector non-empty when rows is 0, so
    // data() still points at real storage. The limit handed to queryMarks stays at rows.
    std::vector<Mark> out(rows + 1);
    const uint32_t count = track.queryMarks(first, step, out.data(), rows);
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < count; ++i) {
        found.push_back(out[i].pos);
    }
    return found;
}

// Turns a thrown std::exception into its text. An action that throws nothing yields "no
// exception", which then fails the comparison with the expected message instead of passing
// unnoticed.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

} // namespace

TEST(TrackMarks, NewTrackIsEmptyAndNamedMarks) {
    TrackMarks track;
    EXPECT_EQ(track.name(), "marks");
    EXPECT_EQ(track.type(), 1);
    EXPECT_EQ(track.hash(), "none");
    EXPECT_TRUE(track.marks().empty());
}

TEST(TrackMarks, AddMarkStoresLengthZeroAsOneAndNullTextAsEmpty) {
    TrackMarks track;
    // A length of 0 is raised to 1, so a stored mark occupies at least its own position.
    ASSERT_TRUE(track.addMark(10, 0, nullptr, true));
    auto mark = track.findMark(10);
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->pos, 10u);
    EXPECT_EQ(mark->len, 1u);
    EXPECT_EQ(mark->text, "");
    EXPECT_TRUE(mark->selected);
    EXPECT_FALSE(track.findMark(11).has_value());
}

TEST(TrackMarks, IsFreeAroundOneMark) {
    TrackMarks track;
    ASSERT_TRUE(track.addMark(100, 50, "a", false));
    // The mark covers 100 to 149, with 150 the first position behind it. So 90 with length 10 ends
    // at 99 and is free, while length 11 reaches 100 and is not. A length of 0 is tested like 1:
    // at 99 it is free, at 100 and 149 it is taken. The case 0 with length 200 encloses the mark
    // without starting inside it.
    struct Case {
        uint32_t pos, len;
        bool free;
    } cases[] = {
        {149, 1, false}, {120, 100, false}, {100, 1, false}, {150, 10, true}, {90, 10, true},
        {90, 11, false}, {99, 0, true},     {100, 0, false}, {149, 0, false}, {0, 200, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(track.isFree(c.pos, c.len), c.free) << c.pos << " " << c.len;
    }
}

TEST(TrackMarks, IsFreeBetweenMarksAndAtTheTopOfTheRange) {
    TrackMarks track;
    ASSERT_TRUE(track.addMark(0, 10, "", false));
    ASSERT_TRUE(track.addMark(20, 10, "", false));
    // This mark ends at 0xfffffff0 + 0x10 = 2^32, one more than a uint32_t can hold, so an end
    // computed in 32 bits would wrap to 0 and the mark would seem to cover nothing.
    ASSERT_TRUE(track.addMark(0xfffffff0u, 0x10, "", false));
    // The gap runs from 10 to 19. Ten positions fill it exactly, eleven would touch the mark at
    // 20, and starting at 9 touches the last position of the first mark.
    EXPECT_TRUE(track.isFree(10, 10));
    EXPECT_FALSE(track.isFree(10, 11));
    EXPECT_FALSE(track.isFree(9, 2));
    EXPECT_TRUE(track.isFree(30, 100));
    EXPECT_FALSE(track.isFree(0xffffffffu, 1));
    // In 32 bits this end would wrap to 0xfffffeff, below the start. The range must still be seen
    // to run over the mark at 0xfffffff0.
    EXPECT_FALSE(track.isFree(0xffffff00u, 0xffffffffu));
}

TEST(TrackMarks, InsertMarkRefusesOverlapsAndExistingKeys) {
    TrackMarks track;
    Mark mark{100, 50, "first", false};
    ASSERT_TRUE(track.insertMark(mark));
    // Taken after the successful insert, so the comparison below shows that a refused insert
    // leaves the counter alone as well as the stored mark.
    const uint32_t counter = track.changeCounter();
    EXPECT_FALSE(track.insertMark(Mark{100, 1, "again", false}));
    EXPECT_FALSE(track.addMark(140, 20, "overlap", false));
    EXPECT_EQ(track.changeCounter(), counter);
    EXPECT_EQ(track.findMark(100)->text, "first");
    EXPECT_EQ(positions(track), std::vector<uint32_t>{100});
}

TEST(TrackMarks, ContentChangesRaiseTheCounterSelectionChangesDoNot) {
    // An action returns true when the call behaved as expected, so expected refusals are negated.
    // The field raise is the exact growth of the counter, not a minimum.
    struct Case {
        const char* what;
        std::function<bool(TrackMarks&)> action;
        uint32_t raise;
    } cases[] = {
        {"add", [](TrackMarks& t) { return t.addMark(500, 1, "", false); }, 1},
        {"add refused", [](TrackMarks& t) { return !t.addMark(10, 1, "", false); }, 0},
        {"remove", [](TrackMarks& t) { return t.removeMark(10); }, 1},
        {"remove missing", [](TrackMarks& t) { return !t.removeMark(11); }, 0},
        {"set text", [](TrackMarks& t) { return t.setMarkText(10, "new"); }, 1},
        {"set text missing", [](TrackMarks& t) { return !t.setMarkText(11, "new"); }, 0},
        {"select", [](TrackMarks& t) { return t.setMarkSelected(10, true); }, 0},
        {"select missing", [](TrackMarks& t) { return !t.setMarkSelected(11, true); }, 0},
        {"deselect all",
         [](TrackMarks& t) {
             t.deselectAll();
             return true;
         },
         0},
        {"remove selected", [](TrackMarks& t) { return t.removeSelectedMarks(); },
         1}, // two marks, one step
        {"remove selected none",
         [](TrackMarks& t) {
             // Deselecting inside the action does not disturb the expected 0, because selection
             // changes do not count.
             t.deselectAll();
             return !t.removeSelectedMarks();
         },
         0},
        {"clear",
         [](TrackMarks& t) {
             t.clearMarks();
             return t.marks().empty();
         },
         1},
    };
    for (const Case& c : cases) {
        // A fresh track per case keeps the actions independent. Both marks start selected, which
        // gives the removal of selected marks two marks to take out in a single counter step.
        TrackMarks track;
        ASSERT_TRUE(track.addMark(10, 5, "old", true));
        ASSERT_TRUE(track.addMark(20, 5, "other", true));
        const uint32_t before = track.changeCounter();
        EXPECT_TRUE(c.action(track)) << c.what;
        // The two adds above have already moved the counter, so the difference is compared and not
        // the value.
        EXPECT_EQ(track.changeCounter() - before, c.raise) << c.what;
    }
}

TEST(TrackMarks, RemoveSelectedMarksKeepsTheOthers) {
    TrackMarks track;
    track.addMark(0, 5, "a", true);
    track.addMark(10, 5, "b", false);
    track.addMark(20, 5, "c", true);
    // Selected marks lie on both sides of the one that stays, so the removal has to go on
    // correctly after erasing the first entry.
    EXPECT_TRUE(track.removeSelectedMarks());
    EXPECT_EQ(positions(track), std::vector<uint32_t>{10});
}

TEST(TrackMarks, QueryMarksGivesAtMostOneMarkPerRow) {
    TrackMarks track;
    track.addMark(0, 1, "", false);
    track.addMark(5, 1, "", false);
    track.addMark(12, 1, "", false);
    // Row i covers the positions from first + i * step up to the start of the next row. The
    // nearest mark before first is reported too, even when it ends earlier: 5 has length 1, yet it
    // is returned for rows starting at 10. For rows starting at 13 that is 12 alone, not 0 or 5 as
    // well. With 0 rows nothing is returned.
    struct Case {
        uint32_t first, step, rows;
        std::vector<uint32_t> expected;
    } cases[] = {
        {10, 10, 2, {5, 12}},                   // the mark starting above the rows comes first
        {0, 10, 2, {0, 12}},                    // 5 shares the first row with 0
        {0, 1, 20, {0, 5, 12}}, {0, 5, 1, {0}}, // rows end before 5
        {13, 10, 3, {12}},                      // nothing starts in the rows
        {0, 10, 0, {}},         {100, 1, 4, {12}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(query(track, c.first, c.step, c.rows), c.expected)
            << c.first << " " << c.step << " " << c.rows;
    }
}

TEST(TrackMarks, QueryMarksOnAnEmptyTrackAndAtTheEndOfTheRange) {
    TrackMarks empty;
    EXPECT_TRUE(query(empty, 0, 10, 5).empty());

    TrackMarks track;
    track.addMark(0xfffffff5u, 2, "", false);
    // The second row would start at 0xfffffff0 + 0x20, which is past 2^32 and wraps to 0x10 in 32
    // bits. The mark lies in the first row and must come back exactly once.
    EXPECT_EQ(query(track, 0xfffffff0u, 0x20, 3), std::vector<uint32_t>{0xfffffff5u});
}

TEST(TrackMarks, SaveAndLoadRoundTrip) {
    TempDir dir;
    TrackMarks track;
    track.setName("words");
    track.addMark(3, 7, "first line\nsecond line", true);
    track.addMark(100, 1, "", false);
    // A position above 2^31 fails if it passes through a signed 32-bit number on its way to the
    // file or back.
    track.addMark(4000000000u, 20, "caf\xc3\xa9", true);
    track.save(dir.file("m.json"));

    Json::Value root;
    readJsonDocument(dir.file("m.json"), root);
    // The test sets no sample rate; the file carries 44100 all the same.
    EXPECT_EQ(root["params"]["framerate"].asUInt(), 44100u);
    EXPECT_EQ(root["params"]["name"].asString(), "words");
    ASSERT_EQ(root["marks"].size(), 3u);
    EXPECT_EQ(root["marks"][0]["pos"].asUInt(), 3u);
    // Selection is not written, which is why all marks come back unselected further down.
    EXPECT_FALSE(root["marks"][0].isMember("selected"));
    // Parsing the file and styling it again must give the same text, which pins the layout of the
    // file as well as its values.
    EXPECT_EQ(testsupport::readText(dir.file("m.json")), styledJson(root));

    TrackMarks loaded;
    loaded.addMark(50, 1, "dropped by load", false);
    // The extra mark at 50 shows that load() replaces the content instead of merging. The counter
    // has to grow, by an amount left open here.
    const uint32_t before = loaded.changeCounter();
    loaded.load(dir.file("m.json"));
    EXPECT_GT(loaded.changeCounter(), before);
    EXPECT_EQ(loaded.name(), "marks"); // the name comes from the project file
    ASSERT_EQ(positions(loaded), (std::vector<uint32_t>{3, 100, 4000000000u}));
    for (const auto& entry : loaded.marks()) {
        const Mark original = *track.findMark(entry.first);
        EXPECT_EQ(entry.second.len, original.len);
        EXPECT_EQ(entry.second.text, original.text);
        EXPECT_FALSE(entry.second.selected);
    }
}

TEST(TrackMarks, EmptyTrackIsSavedWithNullMarks) {
    TempDir dir;
    TrackMarks track;
    track.save(dir.file("empty.json"));
    Json::Value root;
    readJsonDocument(dir.file("empty.json"), root);
    ASSERT_TRUE(root.isMember("marks"));
    // The key is present but holds null, not an empty array. load() has to accept that as no marks
    // and still drop what the track held.
    EXPECT_TRUE(root["marks"].isNull());

    TrackMarks loaded;
    loaded.addMark(1, 1, "", false);
    loaded.load(dir.file("empty.json"));
    EXPECT_TRUE(loaded.marks().empty());
}

TEST(TrackMarks, LoadReadsNumbersAndTextsLeniently) {
    TempDir dir;
    // Each entry bends one rule. Fractions are cut off, so 10.9 and 5.2 give a mark covering 10 to
    // 14, and the later entry at 12 is dropped because the earlier one wins. A missing length
    // becomes 1, a missing position 0, and a text that is absent or a number becomes empty.
    // Position -1 wraps to 0xffffffff, and length 4294967297, which is 2^32 + 1, keeps its low 32
    // bits, 1.
    testsupport::writeText(dir.file("m.json"), R"({
        // comments are allowed
        "marks": [
            {"pos": 10.9, "len": 5.2, "text": "truncated"},
            {"pos": 12, "len": 1, "text": "overlaps the first, dropped"},
            {"pos": 20, "text": "no length"},
            {"pos": 30, "len": 2},
            {"pos": 40, "len": 2, "text": 17},
            {"len": 2, "text": "no position"},
            {"pos": -1, "len": 1, "text": "wraps"},
            {"pos": 1e30, "len": 1, "text": "out of range"},
            "not an object",
            {"pos": 50, "len": 4294967297, "text": "low bits"}
        ]})");
    TrackMarks track;
    track.load(dir.file("m.json"));
    // The order is by position, not by place in the file. The entry at 1e30 and the one that is no
    // object leave no mark of their own and do not stop the entries after them.
    EXPECT_EQ(positions(track), (std::vector<uint32_t>{0, 10, 20, 30, 40, 50, 0xffffffffu}));
    EXPECT_EQ(track.findMark(10)->len, 5u);
    EXPECT_EQ(track.findMark(10)->text, "truncated");
    EXPECT_EQ(track.findMark(20)->len, 1u);
    EXPECT_EQ(track.findMark(30)->text, "");
    EXPECT_EQ(track.findMark(40)->text, "");
    EXPECT_EQ(track.findMark(0)->text, "no position");
    EXPECT_EQ(track.findMark(50)->len, 1u);
    EXPECT_EQ(track.findMark(0xffffffffu)->text, "wraps");
}

TEST(TrackMarks, Failures) {
    TempDir dir;
    testsupport::writeText(dir.file("bad.json"), "{ not json");
    // Valid JSON whose root is an array gives the same message as a file that is missing or
    // malformed.
    testsupport::writeText(dir.file("array.json"), "[1, 2]");
    testsupport::writeText(dir.file("strpos.json"), R"({"marks": [{"pos": "ten", "len": 1}]})");
    struct Case {
        std::function<void(TrackMarks&)> action;
        std::string message;
    } cases[] = {
        {[](TrackMarks& t) { t.save(""); }, "empty filename"},
        {[](TrackMarks& t) { t.load(""); }, "TrackMarks::load(), empty filename"},
        {[&](TrackMarks& t) { t.load(dir.file("missing.json")); },
         "TrackMarks::load(), cannot read json document"},
        {[&](TrackMarks& t) { t.load(dir.file("bad.json")); },
         "TrackMarks::load(), cannot read json document"},
        {[&](TrackMarks& t) { t.load(dir.file("array.json")); },
         "TrackMarks::load(), cannot read json document"},
        {[&](TrackMarks& t) { t.save(dir.file("no/such/dir.json")); },
         "Can't create or overwrite file: " + dir.file("no/such/dir.json")},
    };
    for (const Case& c : cases) {
        TrackMarks track;
        EXPECT_EQ(messageOf([&] { c.action(track); }), c.message);
    }

    // A failed read leaves the track empty.
    TrackMarks track;
    track.addMark(1, 1, "", false);
    // The old content is given up before the file is known to be readable, so a caller can't count
    // on it after a failed load.
    EXPECT_THROW(track.load(dir.file("missing.json")), std::runtime_error);
    EXPECT_TRUE(track.marks().empty());

    // A number held as text is refused in the loader's own words.
    EXPECT_THROW(track.load(dir.file("strpos.json")), std::runtime_error);
}

// Bytes that are not UTF-8 come back as U+FFFD each, whether the track held them or the file did;
// the characters around them stay.
TEST(TrackMarksText, BadBytesLoadAsReplacementCharacters) {
    TempDir dir;
    const std::string fffd = "\xEF\xBF\xBD";
    // One bad byte gives one replacement character. A lone lead byte C3 is replaced and the x
    // after it stays; the cut-off sequence E2 82 gives two; ED A0 80 would encode a surrogate,
    // which UTF-8 forbids, and gives three. The literal is split after \xFF because a hex escape
    // takes in all hex digits that follow, and b and c are such digits.
    const struct {
        std::string text;
        std::string loaded;
    } cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"a\xFF"
         "bc",
         "a" + fffd + "bc"},
        {"\xC3"
         "xyz",
         fffd + "xyz"},
        {"end\xE2\x82", "end" + fffd + fffd},
        {"\xED\xA0\x80!", fffd + fffd + fffd + "!"},
    };
    TrackMarks track;
    uint32_t pos = 0;
    for (const auto& c : cases) {
        track.addMark(pos, 1, c.text.c_str(), false);
        // Steps of 10 keep the one-long marks apart and let the position identify the case again
        // after loading.
        pos += 10;
    }
    const std::string saved = dir.file("saved.json");
    track.save(saved);
    TrackMarks back;
    back.load(saved);
    pos = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(back.findMark(pos)->text, c.loaded) << c.text;
        pos += 10;
    }

    // Raw bad bytes inside a string of a file written by hand.
    const std::string written = dir.file("written.json");
    testsupport::writeText(written,
                           "{\"marks\": [{\"pos\": 1, \"len\": 2, \"text\": \"x\xFFy\"}]}");
    // The same track is loaded a second time; its marks from the first file are replaced.
    back.load(written);
    EXPECT_EQ(back.findMark(1)->text, "x" + fffd + "y");
}
