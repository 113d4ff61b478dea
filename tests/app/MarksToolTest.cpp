/*
 * Runs the marks converter through ToolRun and judges it by exit status, output text and the files
 * it leaves. Label text goes into each other format and back, so a loss in either direction shows
 * as a difference in the text. Broken files and broken command lines are then checked for their
 * status and message. The JSON result is also loaded with TrackMarks, which ties the tool's frame
 * counts to what the program itself reads.
 */
#include "project/MarksExchange.h"
#include "project/TrackMarks.h"
#include "tests/app/ToolRun.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using apptest::ToolRun;
using testsupport::TempDir;

namespace {

ToolRun run(const std::vector<std::string>& args) {
    return ToolRun::of(TEMBRIX_MARKS, args);
}

} // namespace

TEST(MarksToolTest, HelpNamesEveryOptionAndFormat) {
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"tembrix-marks convert", "--from", "--to", "--rate", "--help",
                             "labels", "csv", "raven", "textgrid", "44100"}) {
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(run({"convert", "--help"}).status, 0);
}

// Label text to every other format and back gives the same file, at the rate given.
TEST(MarksToolTest, ConvertsThereAndBack) {
    TempDir dir;
    const std::string labels = dir.file("in.txt");
    // Four lines but three marks: the line that begins with a backslash carries the band, 200 to
    // 4000 Hz, of the mark above it. The comma and quotes need CSV quoting. The third mark is one
    // frame long at 48000: 1/48000 s is 0.0000208 s, written as 0.000021.
    testsupport::writeText(labels, "0.500000\t1.250000\tfirst, \"quoted\"\n"
                                   "\\\t200\t4000\n"
                                   "2.000000\t2.000021\tpoint — ü\n"
                                   "3.100000\t4.000000\tlast\n");
    for (const char* other : {"a.csv", "a.selections.txt", "a.json"}) {
        SCOPED_TRACE(other);
        const ToolRun there = run({"convert", "--rate", "48000", labels, dir.file(other)});
        EXPECT_EQ(there.status, 0) << there.output;
        EXPECT_NE(there.output.find("3 marks written to"), std::string::npos) << there.output;
        const std::string back = dir.file(std::string(other) + ".txt");
        // The other spelling of the option, joined with an equals sign; the first leg passes name
        // and value as two arguments.
        EXPECT_EQ(run({"convert", "--rate=48000", dir.file(other), back}).status, 0);
        EXPECT_EQ(testsupport::readText(back), testsupport::readText(labels));
    }
    // Through a TextGrid the band is lost, nothing else.
    EXPECT_EQ(run({"convert", "--rate", "48000", labels, dir.file("a.TextGrid")}).status, 0);
    EXPECT_EQ(run({"convert", "--rate", "48000", dir.file("a.TextGrid"), dir.file("g.txt")}).status,
              0);
    EXPECT_EQ(testsupport::readText(dir.file("g.txt")), "0.500000\t1.250000\tfirst, \"quoted\"\n"
                                                        "2.000000\t2.000021\tpoint — ü\n"
                                                        "3.100000\t4.000000\tlast\n");

    // Formats given by name, whatever the files are called.
    EXPECT_EQ(run({"convert", "--to", "raven", labels, dir.file("r.dat")}).status, 0);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(testsupport::readText(dir.file("r.dat")).rfind("Selection\tView\tChannel\t", 0), 0u);
    // The upper-case name shows that format names are matched without regard to case.
    EXPECT_EQ(
        run({"convert", "--from", "RAVEN", "--to", "csv", dir.file("r.dat"), dir.file("r.out")})
            .status,
        0);
    EXPECT_EQ(
        testsupport::readText(dir.file("r.out")).rfind("start,end,label,low_hz,high_hz\r\n", 0),
        0u);

    // The program's marks file holds frames: the default rate is 44100.
    EXPECT_EQ(run({"convert", labels, dir.file("p.json")}).status, 0);
    TrackMarks track;
    track.load(dir.file("p.json"));
    ASSERT_EQ(track.marks().size(), 3u);
    // 0.5 s is frame 22050, and the length is 0.75 s × 44100 = 33075 frames.
    EXPECT_EQ(track.marks().begin()->second.pos, 22050u);
    EXPECT_EQ(track.marks().begin()->second.len, 33075u);
    EXPECT_TRUE(track.marks().begin()->second.hasBand);
}

TEST(MarksToolTest, BadInputEndsWithAClearMessage) {
    TempDir dir;
    const std::string bad = dir.file("bad.csv");
    testsupport::writeText(bad, "start,end,label\n1,2,a\n1,\"b\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 stands for a file that can't be opened, parsed or matched to a format by its name,
    // status 2 for a mistake in the arguments. So the ending .srt gives 1, but the same word after
    // --to gives 2.
    const std::vector<Case> cases = {
        {{"convert", bad, dir.file("o.txt")}, 1, bad + ": line 3: a quoted field is not closed"},
        {{"convert", dir.file("none.txt"), dir.file("o.txt")}, 1, "Can't open "},
        {{"convert", bad, dir.file("o.srt")}, 1, "Can't tell the marks format of"},
        {{"convert", "--to", "srt", bad, dir.file("o.txt")}, 2, "unknown marks format \"srt\""},
        {{"convert", "--rate", "0", bad, dir.file("o.txt")}, 2, "--rate needs a positive number"},
        {{"convert", "--rate"}, 2, "--rate needs a value"},
        {{"convert", bad}, 2, "convert needs an input and an output file"},
        {{"convert", "--fast", bad, dir.file("o.txt")}, 2, "unknown option --fast"},
        {{"render", bad}, 2, "unknown command \"render\""},
        {{}, 2, "no command given"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find("tembrix-marks: " + c.message), std::string::npos)
            << result.output;
    }
    // Checked once after all the cases, since many of them name o.txt as output: none may leave it
    // behind, not even the one that fails after a good line.
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.txt")));
}
