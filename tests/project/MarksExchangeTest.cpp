/*
 * Checks that marks survive being written as label text, CSV, Raven tables and TextGrids, and that
 * files written by hand in those formats are read as expected. Content is parsed into entries that
 * pair a mark with its line number; marksOf strips them to plain marks for comparison, while
 * importInto puts them into a track and returns the lines that did not fit. Times in the files are
 * seconds and positions in marks are frames, so the expected numbers are seconds times the rate,
 * 44100 unless a test says otherwise. The last test covers the track's own JSON file.
 */
#include "project/MarksExchange.h"

#include "project/TrackMarks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Format = MarksExchange::Format;
using testsupport::TempDir;

namespace {

// What a test expects of one mark. The defaults let a case without a band be written as position,
// length and text; the two frequencies are compared only when hasBand is set.
struct Expected {
    uint32_t pos;
    uint32_t len;
    std::string text;
    bool hasBand = false;
    double lowHz = 0.0;
    double highHz = 0.0;
};

Mark mark(uint32_t pos, uint32_t len, const std::string& text) {
    Mark m;
    m.pos = pos;
    m.len = len;
    m.text = text;
    return m;
}

Mark banded(uint32_t pos, uint32_t len, const std::string& text, double low, double high) {
    Mark m = mark(pos, len, text);
    m.hasBand = true;
    m.lowHz = low;
    m.highHz = high;
    return m;
}

// Compares by index, so the order of the marks matters too. The size check comes first because it
// guards the indexing below; when it fails it leaves this helper, not the calling test, which
// carries on.
void expectMarks(const std::vector<Mark>& actual, const std::vector<Expected>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("mark " + std::to_string(i));
        EXPECT_EQ(actual[i].pos, expected[i].pos);
        EXPECT_EQ(actual[i].len, expected[i].len);
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_EQ(actual[i].hasBand, expected[i].hasBand);
        if (expected[i].hasBand) {
            // Equal to within a few units in the last place, since the bounds have been through
            // decimal text.
            EXPECT_DOUBLE_EQ(actual[i].lowHz, expected[i].lowHz);
            EXPECT_DOUBLE_EQ(actual[i].highHz, expected[i].highHz);
        }
    }
}

// The name hand.txt stands where a file path would and comes back at the front of error messages.
// Line numbers of the entries are dropped here, so tests that need them call MarksExchange
// directly.
std::vector<Mark> parse(const std::string& content, Format format, double rate = 44100) {
    return MarksExchange::marksOf(MarksExchange::parse(content, format, rate, "hand.txt"));
}

// Gives an empty string when nothing is thrown, so a comparison with an expected message also
// fails if the action wrongly succeeds. An exception that is not a runtime_error passes through
// and fails the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

const char* const formatNames[] = {"labels", "csv", "raven", "textgrid"};

} // namespace

// Each format, written from a marks track to a file and read back into another track, gives the
// same marks; the band survives wherever the format has room for it.
TEST(MarksExchangeTest, EachFormatReadsBackWhatItWrote) {
    TempDir dir;
    struct Case {
        Format format;
        const char* file;
        bool keepsBand;
    };
    // The file names matter as well as the formats: neither writeFile nor readFile is told a
    // format here, so both must work it out from the path or the content.
    const std::vector<Case> cases = {
        {Format::LabelText, "marks.txt", true},
        {Format::Csv, "marks.csv", true},
        {Format::Raven, "marks.selections.txt", true},
        {Format::TextGrid, "marks.TextGrid", false},
    };
    for (const double rate : {44100.0, 48000.0, 8000.0, 192000.0}) {
        TrackMarks source;
        // The first four marks touch without overlapping: the ends at 1, 44100 and 66150 are the
        // starts of the next ones. The last begins above 2^31, so a signed 32-bit position
        // anywhere on the way would break it, yet its end still fits 32 unsigned bits.
        source.addMark(0, 1, "at the start", false);
        source.addMark(1, 44099, "Grüße, \"quoted\" — 日本語", false);
        // addMark is given no band in these tests, so a mark with one goes in through insertMark.
        source.insertMark(banded(44100, 22050, "whistle", 312.5, 4020.75));
        source.addMark(66150, 3, "touching the one before", false);
        source.addMark(4000000000u, 123457, "far out", false);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(rate));
            const std::string path = dir.file(c.file);
            MarksExchange::writeFile(path, MarksExchange::marksOf(source), rate);
            TrackMarks target;
            const auto entries = MarksExchange::readFile(path, rate);
            // An empty result means that no entry was refused, so touching marks do not count as
            // overlapping after the trip either.
            EXPECT_TRUE(MarksExchange::importInto(target, entries).empty());
            std::vector<Expected> expected;
            for (const auto& entry : source.marks()) {
                const Mark& m = entry.second;
                // A TextGrid has no place for frequencies, so its marks must come back without a
                // band. The bounds pushed below are then ignored by expectMarks.
                const bool band = m.hasBand && c.keepsBand;
                expected.push_back({m.pos, m.len, m.text, band, m.lowHz, m.highHz});
            }
            expectMarks(MarksExchange::marksOf(target), expected);
        }
    }
}

// Times are written with as few decimals as still round to the same frame, so every position
// survives at any rate.
TEST(MarksExchangeTest, EveryFrameSurvivesTheTripThroughSeconds) {
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The upper limit leaves room for the marks that follow: 200 steps of at most 50000 + 100000
    // frames add 30 million, and 0xF0000000 plus that is still below 2^32, so positions cannot
    // wrap.
    std::uniform_int_distribution<uint32_t> base(0, 0xF0000000u);
    std::uniform_int_distribution<uint32_t> gap(0, 50000);
    std::uniform_int_distribution<uint32_t> length(1, 100000);
    for (const double rate : {8000.0, 11025.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        // One after another (a TextGrid tier cannot hold overlapping marks), from anywhere in
        // the range of positions.
        std::vector<Mark> input;
        uint32_t at = base(random);
        for (int i = 0; i < 200; ++i) {
            // The gap may be 0, which makes this mark start exactly where the one before ended.
            at += gap(random);
            input.push_back(mark(at, length(random), "m"));
            at += input.back().len;
        }
        for (const char* name : formatNames) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
            // Goes from marks to text and back without a track, so a lost or shifted frame comes
            // from the conversion itself. Frame 1 at 44100 Hz, for instance, is 0.0000227 s;
            // written as 0.000023 it reads back as 1.014 frames, which rounds to 1.
            const Format format = MarksExchange::formatFromName(name);
            const std::vector<Mark> back =
                parse(MarksExchange::serialise(input, format, rate), format, rate);
            ASSERT_EQ(back.size(), input.size());
            for (size_t k = 0; k < input.size(); ++k) {
                // An ASSERT, so the first wrong frame ends the test instead of reporting up to 200
                // marks for each format and rate.
                ASSERT_EQ(back[k].pos, input[k].pos) << k;
                ASSERT_EQ(back[k].len, input[k].len) << k;
            }
        }
    }
}

// The byte-order mark in the text is a string literal of its own because a hex escape takes in the
// hex digits that follow it: joined to the 1 of 1.5, the last escape would be read as one longer
// number.
TEST(MarksExchangeTest, LabelTextWrittenByHand) {
    // A byte-order mark, CRLF line ends, a blank line, a point label, a label holding a tab,
    // a frequency line and a label without text.
    const std::string text = "\xEF\xBB\xBF"
                             "1.5\t2.5\tfirst, with comma\r\n"
                             "\r\n"
                             "3\t3\tpoint\r\n"
                             "4.000000\t5.000000\tsong\tof a blackbird\r\n"
                             "\\\t1200.5\t8000\r\n"
                             "6\t7\r\n"
                             "8.25\t9\tÅsa — 鳥\n";
    // 1.5 s is frame 66150 and the one second up to 2.5 s is 44100 frames. The point label has
    // equal times and becomes a mark of length 1, not 0. What follows the second tab belongs to
    // the label, further tabs included, and the line that starts with a backslash gives its band
    // to the label above it.
    expectMarks(parse(text, Format::LabelText),
                {{66150, 44100, "first, with comma"},
                 {132300, 1, "point"},
                 {176400, 44100, "song\tof a blackbird", true, 1200.5, 8000},
                 {264600, 44100, ""},
                 {363825, 33075, "Åsa — 鳥"}});
}

TEST(MarksExchangeTest, CsvWrittenByHand) {
    // Columns in another order and case, quoted fields with commas, doubled quotes and a line
    // break, an empty trailing record, a band in two of the rows.
    const std::string text = "\xEF\xBB\xBF"
                             "Label,Start,End,low_hz,high_hz\r\n"
                             "\"a, b and \"\"c\"\"\",0.5,1.0,,\r\n"
                             "\"two\nlines\",2,3,100,200\r\n"
                             "plain,4,4.5,,\r\n"
                             "\"\",5,6,0,22050\r\n"
                             "ünïcödé,7,8,,\r\n"
                             "\r\n";
    // Columns are found by name, whatever their case or order. Two empty frequency cells mean no
    // band, while a low bound of 0 is a real value: the fourth row keeps a band from 0 to 22050.
    expectMarks(parse(text, Format::Csv), {{22050, 22050, "a, b and \"c\""},
                                           {88200, 44100, "two\nlines", true, 100, 200},
                                           {176400, 22050, "plain"},
                                           {220500, 44100, "", true, 0, 22050},
                                           {308700, 44100, "ünïcödé"}});

    // A line break inside quotes keeps the texts apart from the line count of the next record.
    const std::string bad = "start,end,label\n1,2,\"a\nb\"\n3,x,c\n";
    EXPECT_EQ(messageOf([&] { parse(bad, Format::Csv); }),
              "hand.txt: line 4: the end time \"x\" is not a number");
}

TEST(MarksExchangeTest, RavenTableWrittenByHand) {
    // Raven lists a selection once per view; extra measurement columns are ignored and the
    // annotation column may have any name.
    const std::string text =
        "Selection\tView\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq "
        "(Hz)\tDelta Time (s)\tAvg Power Density (dB FS/Hz)\tSpecies\r\n"
        "1\tWaveform 1\t1\t1.000000000\t2.000000000\t0.000\t22050.000\t1.0000\t\tRobin\r\n"
        "1\tSpectrogram 1\t1\t1.000000000\t2.000000000\t0.000\t22050.000\t1.0000\t-60.1\tRobin\r\n"
        "2\tSpectrogram 1\t1\t2.500000000\t3.250000000\t1500.000\t6000.500\t0.75\t-51.2\t"
        "Blåmes\r\n";
    // The two rows of selection 1 give one mark. For the second selection, 2.5 s is frame 110250
    // and the 0.75 s up to 3.25 s are 33075 frames. The text comes from the Species column, as
    // this table has no Annotation column.
    expectMarks(parse(text, Format::Raven), {{44100, 44100, "Robin", true, 0, 22050},
                                             {110250, 33075, "Blåmes", true, 1500, 6000.5}});

    // "Annotation" is preferred, and a table without frequency columns gives marks without band.
    const std::string plain = "Begin Time (s)\tSelection\tEnd Time (s)\tNotes\tAnnotation\n"
                              "0.5\t1\t1.5\tignored\tcall\n";
    // The Selection column stands between the two times here, so the columns must be found by
    // their headings and not by position.
    expectMarks(parse(plain, Format::Raven), {{22050, 44100, "call"}});
}

TEST(MarksExchangeTest, TextGridWrittenByHand) {
    // Long format: a point tier first, then the interval tier with gaps as empty intervals.
    const std::string text = "File type = \"ooTextFile\"\n"
                             "Object class = \"TextGrid\"\n"
                             "\n"
                             "xmin = 0 \n"
                             "xmax = 4 \n"
                             "tiers? <exists> \n"
                             "size = 2 \n"
                             "item []: \n"
                             "    item [1]:\n"
                             "        class = \"TextTier\" \n"
                             "        name = \"points\" \n"
                             "        xmin = 0 \n"
                             "        xmax = 4 \n"
                             "        points: size = 1 \n"
                             "        points [1]:\n"
                             "            number = 0.7 \n"
                             "            mark = \"click\" \n"
                             "    item [2]:\n"
                             "        class = \"IntervalTier\" \n"
                             "        name = \"words\" \n"
                             "        xmin = 0 \n"
                             "        xmax = 4 \n"
                             "        intervals: size = 4 \n"
                             "        intervals [1]:\n"
                             "            xmin = 0 \n"
                             "            xmax = 1 \n"
                             "            text = \"\" \n"
                             "        intervals [2]:\n"
                             "            xmin = 1 \n"
                             "            xmax = 2.5 \n"
                             "            text = \"say \"\"hello\"\"\" \n"
                             "        intervals [3]:\n"
                             "            xmin = 2.5 \n"
                             "            xmax = 3 \n"
                             "            text = \"\" \n"
                             "        intervals [4]:\n"
                             "            xmin = 3 \n"
                             "            xmax = 4 \n"
                             "            text = \"ça va\" \n";
    // The interval from 1 to 2.5 s starts at frame 44100 and lasts 1.5 * 44100 = 66150 frames.
    // Intervals with empty text are gaps and give no marks, and the click of the point tier is
    // absent because the marks come from the interval tier.
    const std::vector<Expected> expected = {{44100, 66150, "say \"hello\""},
                                            {132300, 44100, "ça va"}};
    expectMarks(parse(text, Format::TextGrid), expected);

    // The short format of the same grid, without the point tier.
    const std::string shortText = "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n"
                                  "0\n4\n<exists>\n1\n\"IntervalTier\"\n\"words\"\n0\n4\n4\n"
                                  "0\n1\n\"\"\n1\n2.5\n\"say \"\"hello\"\"\"\n2.5\n3\n\"\"\n"
                                  "3\n4\n\"ça va\"\n";
    // The same values without their keys, one to a line; the third 4 is the number of intervals,
    // after the end times of the file and of the tier.
    expectMarks(parse(shortText, Format::TextGrid), expected);

    // Praat saves texts beyond ASCII as UTF-16 with a byte-order mark.
    std::u16string wide = u"\uFEFF";
    for (const char c : shortText) {
        // The step through unsigned char matters where plain char is signed: byte 0xC3 would
        // otherwise be extended to 0xFFC3.
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    // Re-encode "ça va" properly: the loop above widened its UTF-8 bytes one by one.
    const std::u16string broken = u"\u00C3\u00A7a va";
    // The two UTF-8 bytes C3 A7 became two units in the loop and turn into the single U+00E7 here.
    // If the text no longer held them, find would give npos and replace would throw.
    wide.replace(wide.find(broken), broken.size(), u"\u00E7a va");
    std::string bytes;
    for (const char16_t unit : wide) {
        // The low byte goes first, which makes this little-endian UTF-16: the byte-order mark
        // U+FEFF becomes the bytes FF FE.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    expectMarks(parse(bytes, Format::TextGrid), expected);
}

// A bad line anywhere makes the whole read fail with the file and the line, so nothing from
// the file reaches a track.
TEST(MarksExchangeTest, BadLinesNameTheFileAndTheLine) {
    // One piece of bad content and a part of the message it must give. The tail of a message may
    // be left out, so changes of wording after that part do not break the case.
    struct Case {
        Format format;
        std::string content;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Format::LabelText, "1\t2\ta\n2\tthree\tb\n",
         "line 2: the end time \"three\" is not a number"},
        {Format::LabelText, "1\t2\ta\n\n5\n", "line 3: expected a start and an end time"},
        {Format::LabelText, "\\\t100\t200\n", "line 1: a frequency line must follow"},
        {Format::LabelText, "1\t2\ta\n\\\t300\t200\n", "line 2: the high frequency 200 is below"},
        {Format::LabelText, "1\t2\ta\n3\t2\tb\n", "line 2: the end time 2 is before the start"},
        {Format::LabelText, "-1\t2\ta\n", "line 1: the start time -1 is negative"},
        {Format::LabelText, "1e9\t1e9\ta\n", "line 1: the start time 1e+09 lies beyond"},
        {Format::Csv, "start,end,label\n1,2,a\n3\n", "line 3: expected at least 2 fields, found 1"},
        {Format::Csv, "start,end,label\n1,2,\"open\n3,4,b\n",
         "line 2: a quoted field is not closed"},
        {Format::Csv, "start,end,label\n1,2,\"a\"b\n", "line 2: text after the closing quote"},
        {Format::Csv, "begin_s,end_s\n1,2\n", "line 1: the header row must name"},
        {Format::Csv, "start,end,label,low_hz,high_hz\n1,2,a,100,\n", "line 2: a band needs both"},
        {Format::Raven, "\nSelection\tBegin Time (s)\n", "line 2: the header must name"},
        {Format::Raven, "Begin Time (s)\tEnd Time (s)\n1\t2\n1\tx\n", "line 3: the end time \"x\""},
        {Format::TextGrid,
         "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n4\n<exists>\n"
         "1\n\"IntervalTier\"\n\"w\"\n0\n4\n1\n0\n4\n",
         "line 13: the file ends where the text of an interval should follow"},
        {Format::TextGrid,
         "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n4\n<exists>\n"
         "1\n\"IntervalTier\"\n\"w\"\n0\n4\n1\n3\n2\n\"a\"\n",
         "line 12: the end time 2 is before the start time 3"},
        {Format::TextGrid, "File type = \"ooTextFile\"\nObject class = \"Sound\"\n",
         "line 1: not a Praat"},
        {Format::TextGrid,
         "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n1\n<exists>\n"
         "1\n\"IntervalTier\"\n\"w\"\n0\n1\n1\n0\n1\n\"open\n",
         "line 14: a text is not closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string message = messageOf([&] { parse(c.content, c.format); });
        // Searching backwards from index 0 can match only at the very start, so this tests for the
        // prefix.
        EXPECT_EQ(message.rfind("hand.txt: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }

    // Through a file: the message names it, and the track is left as it was.
    TempDir dir;
    const std::string path = dir.file("bad.csv");
    testsupport::writeText(path, "start,end,label\n1,2,good\n2,3,also good\nthree,4,bad\n");
    TrackMarks track;
    track.addMark(10, 5, "kept", false);
    const uint32_t counter = track.changeCounter();
    EXPECT_EQ(
        messageOf([&] { MarksExchange::importInto(track, MarksExchange::readFile(path, 44100)); }),
        path + ": line 4: the start time \"three\" is not a number");
    EXPECT_EQ(track.marks().size(), 1u);
    // The size alone would miss marks that were added and taken out again; the counter would have
    // moved.
    EXPECT_EQ(track.changeCounter(), counter);

    // The end of this message is the system's own text for a missing file, so the check relies on
    // that wording.
    EXPECT_EQ(messageOf([&] { MarksExchange::readFile(dir.file("missing.txt"), 44100); }),
              "Can't open " + dir.file("missing.txt") + ": No such file or directory");
}

TEST(MarksExchangeTest, FormatByNameOrContent) {
    struct Case {
        const char* path;
        const char* content;
        Format format;
    };
    // A plain .txt name is not enough to decide: it means label text unless the content starts
    // with a Raven header, with or without a byte-order mark. The .selections.txt and .TextGrid
    // names are settled even with empty content, and a .dat file is recognised by its first line
    // alone.
    const std::vector<Case> cases = {
        {"a.txt", "1\t2\tx\n", Format::LabelText},
        {"a.TXT", "1\t2\tx\n", Format::LabelText},
        {"a.Table.1.selections.txt", "", Format::Raven},
        {"a.txt", "\xEF\xBB\xBFSelection\tView\tBegin Time (s)\tEnd Time (s)\n", Format::Raven},
        {"a.csv", "start,end,label\n", Format::Csv},
        {"a.TextGrid", "", Format::TextGrid},
        {"a.textgrid", "", Format::TextGrid},
        {"a.dat", "File type = \"ooTextFile\"\n", Format::TextGrid},
        {"a.tsv", "Begin Time (s)\tEnd Time (s)\n", Format::Raven},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MarksExchange::formatForReading(c.path, c.content), c.format) << c.path;
    }
    // Neither the name nor the content tells the format here, so the call must throw instead of
    // picking a default.
    EXPECT_EQ(messageOf([] { MarksExchange::formatForReading("a.dat", "1,2\n"); }),
              "Can't tell the marks format of a.dat: name it .txt, .csv, .selections.txt or "
              ".TextGrid");
    for (const char* name : formatNames) {
        // Compares the characters; a plain equality check on two C strings would compare their
        // addresses.
        EXPECT_STREQ(MarksExchange::formatName(MarksExchange::formatFromName(name)), name);
    }
    // A second name for label text, accepted on reading names; the loop above shows that
    // formatName gives back labels.
    EXPECT_EQ(MarksExchange::formatFromName("Audacity"), Format::LabelText);
    EXPECT_NE(messageOf([] { MarksExchange::formatFromName("srt"); }).find("unknown marks format"),
              std::string::npos);
}

TEST(MarksExchangeTest, WrittenFilesLookAsTheToolsExpect) {
    // The texts are chosen for the characters that need care: a tab and a line break, which
    // separate fields and records, in the first, and a comma and quotes in the second. The second
    // mark is one frame long, the shortest case for the decimals.
    const std::vector<Mark> marks = {banded(66150, 33075, "a\tb\nc", 300, 2000.5),
                                     mark(132300, 1, "x, \"y\"")};
    // 66150 frames are 1.5 s and the end at 99225 is 2.25 s. The one-frame mark ends at 132301 /
    // 44100 = 3.0000227 s, written as 3.000023. Label text has no quoting, so the tab and the line
    // break become spaces, and the band goes on a line of its own below its label.
    EXPECT_EQ(MarksExchange::serialise(marks, Format::LabelText, 44100),
              "1.500000\t2.250000\ta b c\n\\\t300\t2000.5\n3.000000\t3.000023\tx, \"y\"\n");
    // CSV can quote, so the tab and the line break stay and the quotes are doubled. The mark
    // without a band gets two empty cells to keep the columns in line.
    EXPECT_EQ(MarksExchange::serialise(marks, Format::Csv, 44100),
              "start,end,label,low_hz,high_hz\r\n1.500000,2.250000,\"a\tb\nc\",300,2000.5\r\n"
              "3.000000,3.000023,\"x, \"\"y\"\"\",,\r\n");
    // With no band among the marks the two frequency columns are left out altogether, and a plain
    // text is written without quotes.
    EXPECT_EQ(MarksExchange::serialise({mark(0, 44100, "a")}, Format::Csv, 44100),
              "start,end,label\r\n0.000000,1.000000,a\r\n");
    // As in label text, tab and line break turn into spaces, because the table is separated by
    // tabs. Selections are numbered from 1.
    EXPECT_EQ(MarksExchange::serialise(marks, Format::Raven, 44100),
              "Selection\tView\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq "
              "(Hz)\tAnnotation\n"
              "1\tSpectrogram 1\t1\t1.500000\t2.250000\t300\t2000.5\ta b c\n"
              "2\tSpectrogram 1\t1\t3.000000\t3.000023\t\t\tx, \"y\"\n");
    const std::string grid = MarksExchange::serialise(marks, Format::TextGrid, 44100, "words");
    EXPECT_NE(grid.find("name = \"words\""), std::string::npos);
    // The tier covers the time without holes, so gaps count as well: 0 to 1.5, the first mark up
    // to 2.25, the gap up to 3, and the second mark.
    EXPECT_NE(grid.find("intervals: size = 4"), std::string::npos);
    EXPECT_NE(grid.find("text = \"x, \"\"y\"\"\""), std::string::npos);
    // A line break is kept inside a TextGrid's quoted text.
    EXPECT_EQ(parse(grid, Format::TextGrid)[0].text, "a\tb\nc");

    // Overlapping marks cannot be one interval tier.
    TempDir dir;
    const std::string path = dir.file("o.TextGrid");
    const std::string message = messageOf([&] {
        // The first mark covers frames 0 to 99 and the second starts at 50, so they share 50
        // frames.
        MarksExchange::writeFile(path, {mark(0, 100, "a"), mark(50, 100, "b")}, 44100);
    });
    EXPECT_EQ(message.rfind("Can't write " + path + ": ", 0), 0u) << message;
    // The failed write must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MarksExchangeTest, ImportAddsWhatFitsAsOneChange) {
    // The existing mark covers frames 1000 to 1099 and is what the second entry collides with.
    TrackMarks track;
    track.addMark(1000, 100, "existing", false);
    const uint32_t counter = track.changeCounter();
    std::vector<MarksExchange::Entry> entries;
    entries.push_back({mark(0, 10, "first"), 1});
    entries.push_back({mark(1050, 10, "inside the existing"), 2});
    entries.push_back({mark(5, 10, "over the first"), 4});
    entries.push_back({mark(2000, 0, "point"), 5});
    EXPECT_EQ(MarksExchange::importInto(track, entries), (std::vector<size_t>{2, 4}));
    // Two marks went in but the counter moves by one, so the import counts as a single change.
    EXPECT_EQ(track.changeCounter(), counter + 1);
    // Marks come back in order of position, not of insertion, and the entry of length 0 is stored
    // with length 1.
    expectMarks(MarksExchange::marksOf(track),
                {{0, 10, "first"}, {1000, 100, "existing"}, {2000, 1, "point"}});
    // Nothing that fits: the counter stays.
    EXPECT_EQ(MarksExchange::importInto(track, {{mark(0, 1, "again"), 1}}).size(), 1u);
    EXPECT_EQ(track.changeCounter(), counter + 1);
}

// The band is kept in the marks file; a file without bands is written exactly as before.
TEST(MarksExchangeTest, MarksFileKeepsTheBand) {
    TempDir dir;
    TrackMarks track;
    track.addMark(10, 5, "plain", false);
    const std::string plain = dir.file("plain.json");
    track.save(plain);
    // Compared as a whole text, so a new key, another order of keys or different indentation fails
    // here, and a mark without a band must not gain empty band fields.
    EXPECT_EQ(testsupport::readText(plain), "{\n"
                                            "   \"marks\" : [\n"
                                            "      {\n"
                                            "         \"len\" : 5,\n"
                                            "         \"pos\" : 10,\n"
                                            "         \"text\" : \"plain\"\n"
                                            "      }\n"
                                            "   ],\n"
                                            "   \"params\" : {\n"
                                            "      \"framerate\" : 44100,\n"
                                            "      \"name\" : \"marks\"\n"
                                            "   }\n"
                                            "}\n");

    // Added after the first save, so the same track now has one mark with a band and one without.
    track.insertMark(banded(100, 50, "band", 125.25, 7000));
    const std::string path = dir.file("band.json");
    track.save(path);
    TrackMarks loaded;
    loaded.load(path);
    expectMarks(MarksExchange::marksOf(loaded),
                {{10, 5, "plain"}, {100, 50, "band", true, 125.25, 7000}});

    // Bounds that make no band leave the mark without one.
    testsupport::writeText(path, "{\"marks\":[{\"pos\":1,\"len\":2,\"text\":\"a\",\"low_hz\":500,"
                                 "\"high_hz\":100},{\"pos\":5,\"len\":1,\"text\":\"b\","
                                 "\"low_hz\":\"x\",\"high_hz\":1}]}");
    // Loading into a track that already holds two marks replaces them: neither 10 nor 100 is
    // expected below. A low bound above the high one and a bound that is text both cost the mark
    // its band, but not its position, length or text.
    loaded.load(path);
    expectMarks(MarksExchange::marksOf(loaded), {{1, 2, "a"}, {5, 1, "b"}});
}
