/*
 * Converts marks between frame positions in memory and four text formats that give times in
 * seconds. Reading goes from readFile through format detection to parse, which decodes the bytes
 * to UTF-8 and hands them to one parser; that parser returns entries pairing a mark with its
 * source line and throws at the first bad line, so no partial list comes back. Writing builds the
 * complete text in serialise before writeFile hands it on. makeMark and secondsText are the two
 * halves of the time conversion and must keep rounding the same way, or marks would shift by a
 * frame on a round trip.
 */
#include "project/MarksExchange.h"

#include "core/AtomicFileWriter.h"
#include "core/RegularFile.h"
#include "core/TextConvert.h"
#include "project/TrackMarks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>

namespace {

using Entry = MarksExchange::Entry;
using Format = MarksExchange::Format;

// These four names serve three purposes: parseRaven looks them up, writeRaven prints them, and
// formatForReading searches for ravenBegin to recognise a table. That search is case-sensitive,
// unlike column(), so the capitals matter.
const char* const ravenBegin = "Begin Time (s)";
const char* const ravenEnd = "End Time (s)";
const char* const ravenLow = "Low Freq (Hz)";
const char* const ravenHigh = "High Freq (Hz)";

// Messages about one file: "<file>: line <n>: <reason>".
class Context {
public:
    Context(const std::string& fileName, double rate) : fileName_(fileName), rate_(rate) {}

    // Being noreturn, this lets callers go on without an else branch: number() dereferences its
    // optional right after the check. Line numbers are expected to start at 1.
    [[noreturn]] void fail(size_t line, const std::string& reason) const {
        throw std::runtime_error(fileName_ + ": line " + std::to_string(line) + ": " + reason);
    }

    // Frames per second, carried here so that makeMark can turn seconds into frames. parse has run
    // checkRate on it before any parser starts.
    double rate() const { return rate_; }

private:
    std::string fileName_;
    double rate_;
};

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The result points into the caller's characters, so it must not outlive them. Code that keeps a
// trimmed cell copies it into a std::string first.
std::string_view trim(std::string_view text) {
    const char* const blank = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(blank);
    return text.substr(first, last - first + 1);
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A decimal number as every tool writes it, whatever the locale: optional sign, digits, point,
// exponent. Infinities and NaN are not times.
std::optional<double> parseNumber(std::string_view text) {
    text = trim(text);
    // std::from_chars takes a leading minus but not a plus, so the plus has to go first for "+1.5"
    // to be read.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The end pointer must reach the end of the text, otherwise "1.5s" or "1,5" would pass as 1.5
    // or 1. The finite check is needed because from_chars itself accepts "inf" and "nan".
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The strict form of parseNumber: text that is no number, an empty cell included, ends the whole
// parse with a message that quotes the trimmed cell.
double number(const Context& context, size_t line, std::string_view text, const char* what) {
    const std::optional<double> value = parseNumber(text);
    if (!value) {
        context.fail(line,
                     std::string("the ") + what + " " + quoted(trim(text)) + " is not a number");
    }
    return *value;
}

// Without a precision argument std::to_chars writes the fewest digits that read back as the same
// double, so frequencies survive a write and a read exactly. 64 characters are ample for that
// form.
std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Rounds to the nearest frame, halves away from zero, just as std::round does in makeMark.
// secondsText relies on that match when it tests whether a text reads back correctly.
uint64_t framesAt(double seconds, double rate) {
    return static_cast<uint64_t>(std::llround(seconds * rate));
}

// Seconds with the fewest decimals (at least six, as label files have them) that read back as
// the same frame.
std::string secondsText(uint64_t frames, double rate) {
    const double seconds = static_cast<double>(frames) / rate;
    // Six decimals are off by at most half a microsecond, which is enough below a million frames
    // per second. At 3000000 frames per second, frame 1 first becomes "0.000000", which reads back
    // as frame 0; the next try, "0.0000003", gives 0.9 and rounds to 1, so seven digits are used.
    for (int digits = 6; digits <= 17; ++digits) {
        char buffer[128];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds,
                                          std::chars_format::fixed, digits);
        const std::string text(buffer, result.ptr);
        const std::optional<double> back = parseNumber(text);
        if (back && framesAt(*back, rate) == frames) {
            return text;
        }
    }
    // Reached when even 17 decimals do not lead back to the frame; the shortest exact form of the
    // double is then used, which may contain an exponent. parseNumber accepts that too.
    return shortest(seconds);
}

// The mark from start to end seconds; a span shorter than a frame is one frame long.
Mark makeMark(const Context& context, size_t line, double start, double end) {
    if (start < 0.0) {
        context.fail(line, "the start time " + shortest(start) + " is negative");
    }
    if (end < start) {
        context.fail(line, "the end time " + shortest(end) + " is before the start time " +
                               shortest(start));
    }
    // Positions and lengths are stored as 32-bit frame counts, so the comparisons are made in
    // double before any cast; converting a double that is out of range to an integer is undefined.
    const double limit = static_cast<double>(std::numeric_limits<uint32_t>::max());
    // Start and end are rounded separately and the length is their difference, so marks that share
    // a boundary time also share a frame. At 44100 frames per second, 1.0 to 1.5 gives 44100 and
    // 66150: position 44100, length 22050.
    const double first = std::round(start * context.rate());
    const double last = std::round(end * context.rate());
    // Tested before the difference below. A start so large that the product overflows to infinity
    // stops here, so the subtraction never sees infinity minus infinity, whose NaN would slip past
    // a greater-than test.
    if (first > limit) {
        context.fail(line, "the start time " + shortest(start) +
                               " lies beyond the last frame a track can hold");
    }
    if (last - first > limit) {
        context.fail(line, "the mark from " + shortest(start) + " to " + shortest(end) +
                               " is longer than a track can hold");
    }
    Mark mark;
    mark.pos = static_cast<uint32_t>(first);
    // The length excludes the end frame. When both times round to the same frame the difference is
    // 0, and the minimum of 1 keeps the mark from being empty.
    mark.len = std::max<uint32_t>(1, static_cast<uint32_t>(last - first));
    return mark;
}

// Checks both limits before it changes the mark, which establishes the lowHz <= highHz rule of
// Mark. A low of 0 and a band with equal limits are accepted.
void setBand(const Context& context, size_t line, Mark& mark, double low, double high) {
    if (low < 0.0) {
        context.fail(line, "the low frequency " + shortest(low) + " is negative");
    }
    if (high < low) {
        context.fail(line, "the high frequency " + shortest(high) + " is below the low frequency " +
                               shortest(low));
    }
    mark.hasBand = true;
    mark.lowHz = low;
    mark.highHz = high;
}

// The band from two cells that are either both empty (no band) or both numbers.
void bandFromCells(const Context& context, size_t line, Mark& mark, std::string_view low,
                   std::string_view high) {
    if (trim(low).empty() && trim(high).empty()) {
        return;
    }
    // One empty cell beside a filled one is an error rather than an open-ended band. A table that
    // has just one of the two frequency columns therefore fails at the first row that fills it.
    if (trim(low).empty() || trim(high).empty()) {
        context.fail(line, "a band needs both a low and a high frequency");
    }
    setBand(context, line, mark, number(context, line, low, "low frequency"),
            number(context, line, high, "high frequency"));
}

// Returns one part more than there are separators, keeping empty ones: "a", two tabs and "b" give
// "a", "" and "b". Even an empty text yields one part, so callers may read element 0 unchecked.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Lines without their ends (LF, CRLF or CR).
std::vector<std::string> lines(const std::string& content) {
    // Empty lines stay in the result, which is what lets the parsers use index + 1 as the line
    // number in messages.
    std::vector<std::string> result;
    std::string line;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\r' || c == '\n') {
            result.push_back(line);
            line.clear();
            // CR and LF together are one line end; counting them as two would add an empty line
            // and shift each later line number.
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
                ++i;
            }
            continue;
        }
        line += c;
    }
    // Keeps a last line that has no line end. Text that does end with one gets no extra empty line
    // after it.
    if (!line.empty()) {
        result.push_back(line);
    }
    return result;
}

// Formats without quoting keep a text on one line and out of the tab-separated cells.
std::string oneLine(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Drops the CR of a CR LF pair so that the pair becomes one space, not two. A CR on its
        // own is replaced by a space below.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
    return result;
}

void appendUtf16(std::u16string& out, const std::string& bytes, size_t from, bool bigEndian) {
    // Takes two bytes per unit from the given offset; an odd byte left at the end is ignored. In
    // big-endian order the bytes 00 41 become 0x0041, in little-endian order 41 00 does.
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
}

// The file's text as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 with one (as Praat
// writes texts beyond ASCII) converted, and bytes that are not UTF-8 become U+FFFD.
std::string decodeText(const std::string& bytes) {
    if (bytes.size() >= 2) {
        const auto first = static_cast<unsigned char>(bytes[0]);
        const auto second = static_cast<unsigned char>(bytes[1]);
        if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
            std::u16string units;
            // Starts at offset 2 to leave out the byte-order mark, whose first byte also tells the
            // byte order: FE means big-endian.
            appendUtf16(units, bytes, 2, first == 0xFE);
            return toValidUtf8(utf16ToUtf8(units));
        }
    }
    // compare() clamps the length to what is there, so content shorter than three bytes just
    // compares unequal.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return toValidUtf8(bytes.substr(3));
    }
    return toValidUtf8(bytes);
}

// The first line that is not blank, returned untrimmed, or an empty string if there is none.
// formatForReading searches it for the marks of a format.
std::string firstLine(const std::string& content) {
    for (const std::string& line : lines(content)) {
        if (!trim(line).empty()) {
            return line;
        }
    }
    return {};
}

// --- Label text: "start<TAB>end<TAB>label", optionally followed by "\<TAB>low<TAB>high".

std::vector<Entry> parseLabelText(const std::string& content, const Context& context) {
    std::vector<Entry> entries;
    const std::vector<std::string> all = lines(content);
    // The entry a frequency line may still attach to: the label just before it.
    bool bandAllowed = false;
    for (size_t i = 0; i < all.size(); ++i) {
        const size_t line = i + 1;
        // A blank line is skipped without touching bandAllowed, so a frequency line may still
        // follow its label after one.
        if (trim(all[i]).empty()) {
            continue;
        }
        const std::vector<std::string> fields = split(all[i], '\t');
        if (trim(fields[0]) == "\\") {
            if (!bandAllowed) {
                context.fail(line, "a frequency line must follow the label it belongs to");
            }
            if (fields.size() < 3) {
                context.fail(line, "a frequency line needs a low and a high frequency");
            }
            // entries.back() exists here because bandAllowed becomes true only after an entry has
            // been pushed.
            setBand(context, line, entries.back().mark,
                    number(context, line, fields[1], "low frequency"),
                    number(context, line, fields[2], "high frequency"));
            // Each label takes one frequency line at most; a second one in a row is reported as
            // misplaced instead of replacing the first band.
            bandAllowed = false;
            continue;
        }
        if (fields.size() < 2) {
            context.fail(line, "expected a start and an end time separated by a tab");
        }
        Entry entry;
        entry.line = line;
        entry.mark = makeMark(context, line, number(context, line, fields[0], "start time"),
                              number(context, line, fields[1], "end time"));
        // split() also cut the tabs inside the label, so the pieces are joined with tabs again:
        // the fields "0", "1", "a" and "b" give the text "a", tab, "b". With only two fields the
        // text stays empty.
        for (size_t k = 2; k < fields.size(); ++k) {
            entry.mark.text += (k > 2 ? "\t" : "") + fields[k];
        }
        entries.push_back(std::move(entry));
        bandAllowed = true;
    }
    return entries;
}

std::string writeLabelText(const std::vector<Mark>& marks, double rate) {
    std::string out;
    for (const Mark& mark : marks) {
        // The end is computed in 64 bits because position plus length may pass the 32-bit range:
        // 4294967295 + 1 would wrap to 0 and put the end before the start.
        out += secondsText(mark.pos, rate) + "\t" +
               secondsText(uint64_t(mark.pos) + mark.len, rate) + "\t" + oneLine(mark.text) + "\n";
        if (mark.hasBand) {
            out += "\\\t" + shortest(mark.lowHz) + "\t" + shortest(mark.highHz) + "\n";
        }
    }
    return out;
}

// --- CSV (RFC 4180): a header row naming the columns, quoted fields may hold commas, doubled
// quotes and line breaks.

struct Record {
    std::vector<std::string> fields;
    size_t line = 0;
};

// Splits by character instead of using lines(), because a quoted field may contain line breaks. At
// the top of the inner loop i stands at the start of a field, and line counts the line breaks
// passed so far.
std::vector<Record> csvRecords(const std::string& content, const Context& context) {
    std::vector<Record> records;
    size_t line = 1;
    size_t i = 0;
    const size_t n = content.size();
    while (i < n) {
        Record record;
        // The line where the record starts. Quoted fields can stretch it over several lines, and
        // messages and entries refer to this first one.
        record.line = line;
        bool endOfRecord = false;
        while (!endOfRecord) {
            std::string field;
            // A quote opens a quoted field only as its very first character; later in an unquoted
            // field, or after a leading space, it is ordinary text.
            if (i < n && content[i] == '"') {
                const size_t opened = line;
                ++i;
                while (true) {
                    // Reports the line of the opening quote, since the scan for its partner has by
                    // then run to the end of the file.
                    if (i >= n) {
                        context.fail(opened, "a quoted field is not closed");
                    }
                    const char c = content[i];
                    if (c == '"') {
                        // Two quotes stand for one and do not close the field, so "a""b" gives
                        // a"b. This test must come before the closing case.
                        if (i + 1 < n && content[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (c == '\n') {
                        ++line;
                    }
                    field += c;
                    ++i;
                }
                // After the closing quote only the separator or the end of the record.
                if (i < n && content[i] != ',' && content[i] != '\r' && content[i] != '\n') {
                    context.fail(line, "text after the closing quote of a field");
                }
            } else {
                while (i < n && content[i] != ',' && content[i] != '\r' && content[i] != '\n') {
                    field += content[i++];
                }
            }
            record.fields.push_back(std::move(field));
            if (i >= n) {
                endOfRecord = true;
            } else if (content[i] == ',') {
                // Steps over the comma, and the loop then always reads one more field. A comma at
                // the very end of the content thus yields a last empty field, as a comma before a
                // line break does.
                ++i;
            } else {
                if (content[i] == '\r' && i + 1 < n && content[i + 1] == '\n') {
                    ++i;
                }
                ++i;
                ++line;
                endOfRecord = true;
            }
        }
        // A blank line is no record.
        if (record.fields.size() == 1 && trim(record.fields[0]).empty()) {
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The index of the first header cell with one of the names (compared trimmed, in any case).
std::optional<size_t> column(const std::vector<std::string>& header,
                             std::initializer_list<const char*> names) {
    // The order of the names outranks the order of the cells. With the header "name,label" and a
    // list that has "label" before "name", the result is 1, not 0.
    for (const char* name : names) {
        for (size_t i = 0; i < header.size(); ++i) {
            if (lower(std::string(trim(header[i]))) == lower(name)) {
                return i;
            }
        }
    }
    return std::nullopt;
}

// Trims and lowers each cell while keeping its position, so an index into the result is valid for
// the original header too. isRavenColumn needs names in this form.
std::vector<std::string> lowered(const std::vector<std::string>& cells) {
    std::vector<std::string> result;
    for (const std::string& cell : cells) {
        result.push_back(lower(std::string(trim(cell))));
    }
    return result;
}

std::vector<Entry> parseCsv(const std::string& content, const Context& context) {
    const std::vector<Record> records = csvRecords(content, context);
    if (records.empty()) {
        return {};
    }
    const Record& header = records.front();
    const auto start = column(
        header.fields, {"start", "begin", "start time", "start (s)", "begin time (s)", ravenBegin});
    const auto end =
        column(header.fields, {"end", "stop", "end time", "end (s)", "end time (s)", ravenEnd});
    const auto label = column(header.fields, {"label", "text", "annotation", "name"});
    const auto low = column(header.fields, {"low_hz", "low", "low freq (hz)"});
    const auto high = column(header.fields, {"high_hz", "high", "high freq (hz)"});
    if (!start || !end) {
        context.fail(header.line,
                     "the header row must name a \"start\" and an \"end\" column (found " +
                         quoted(header.fields.empty() ? std::string() : header.fields[0]) + ")");
    }
    // Only the start and end columns are required in a row. With those in columns 0 and 1 a row
    // needs two fields; a missing label or frequency cell is read as empty.
    const size_t needed = std::max(*start, *end) + 1;
    std::vector<Entry> entries;
    for (size_t r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        const std::vector<std::string>& cells = record.fields;
        if (cells.size() < needed) {
            context.fail(record.line, "expected at least " + std::to_string(needed) +
                                          " fields, found " + std::to_string(cells.size()));
        }
        // Gives an empty string both when the header lacks the column and when the row is too
        // short to reach it, so optional columns need no checks of their own.
        const auto cell = [&cells](const std::optional<size_t>& index) {
            return index && *index < cells.size() ? cells[*index] : std::string();
        };
        Entry entry;
        entry.line = record.line;
        entry.mark = makeMark(context, record.line,
                              number(context, record.line, cells[*start], "start time"),
                              number(context, record.line, cells[*end], "end time"));
        entry.mark.text = cell(label);
        // The temporary strings returned by cell() live until the end of this statement, which is
        // long enough for the string views bandFromCells takes.
        bandFromCells(context, record.line, entry.mark, cell(low), cell(high));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Quotes a text only if it contains a comma, a quote or a line break, or has a space at either
// end. Inner quotes are doubled, so say "hi" is written as "say ""hi""".
std::string csvField(const std::string& text) {
    const bool needsQuotes = text.find_first_of(",\"\r\n") != std::string::npos ||
                             (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!needsQuotes) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string writeCsv(const std::vector<Mark>& marks, double rate) {
    // The two frequency columns appear only if at least one mark has a band. Once they do, a mark
    // without one writes two empty cells, which bandFromCells reads back as no band.
    const bool bands =
        std::any_of(marks.begin(), marks.end(), [](const Mark& mark) { return mark.hasBand; });
    std::string out = bands ? "start,end,label,low_hz,high_hz\r\n" : "start,end,label\r\n";
    for (const Mark& mark : marks) {
        out += secondsText(mark.pos, rate) + "," +
               secondsText(uint64_t(mark.pos) + mark.len, rate) + "," + csvField(mark.text);
        if (bands) {
            out += mark.hasBand ? "," + shortest(mark.lowHz) + "," + shortest(mark.highHz) : ",,";
        }
        out += "\r\n";
    }
    return out;
}

// --- Raven selection tables: tab-separated, columns found by name, one row per selection and
// view (a selection shown in two views has two rows with the same number).

// Columns of Raven's own that never hold an annotation.
bool isRavenColumn(const std::string& name) {
    // The names are in lower case because the comparison is exact; callers pass names that went
    // through lowered().
    static const char* const known[] = {
        "selection", "view",       "channel",  "begin file",       "end file",       "begin path",
        "end path",  "begin date", "end date", "begin clock time", "end clock time", "sound files"};
    for (const char* k : known) {
        if (name == k) {
            return true;
        }
    }
    // A parenthesis is taken as a unit, as in "Low Freq (Hz)", so such a column counts as a
    // measurement.
    return name.find('(') != std::string::npos;
}

std::vector<Entry> parseRaven(const std::string& content, const Context& context) {
    const std::vector<std::string> all = lines(content);
    size_t headerIndex = 0;
    while (headerIndex < all.size() && trim(all[headerIndex]).empty()) {
        ++headerIndex;
    }
    if (headerIndex == all.size()) {
        return {};
    }
    const size_t headerLine = headerIndex + 1;
    const std::vector<std::string> header = split(all[headerIndex], '\t');
    const auto begin = column(header, {ravenBegin});
    const auto end = column(header, {ravenEnd});
    if (!begin || !end) {
        context.fail(headerLine, std::string("the header must name the columns \"") + ravenBegin +
                                     "\" and \"" + ravenEnd + "\"");
    }
    const auto low = column(header, {ravenLow});
    const auto high = column(header, {ravenHigh});
    const auto selection = column(header, {"Selection"});
    std::optional<size_t> label = column(header, {"Annotation", "Label", "Text"});
    // Without a column of a usual name, the first one that is named and not Raven's own holds the
    // text. For Selection, View, Channel, Begin Time (s), End Time (s), Species that is index 5,
    // Species.
    if (!label) {
        const std::vector<std::string> names = lowered(header);
        for (size_t i = 0; i < names.size(); ++i) {
            if (!names[i].empty() && !isRavenColumn(names[i])) {
                label = i;
                break;
            }
        }
    }
    const size_t needed = std::max(*begin, *end) + 1;
    std::vector<Entry> entries;
    std::map<std::string, bool> seen;
    for (size_t i = headerIndex + 1; i < all.size(); ++i) {
        const size_t line = i + 1;
        if (trim(all[i]).empty()) {
            continue;
        }
        const std::vector<std::string> cells = split(all[i], '\t');
        if (cells.size() < needed) {
            context.fail(line, "expected at least " + std::to_string(needed) +
                                   " tab-separated fields, found " + std::to_string(cells.size()));
        }
        const auto cell = [&cells](const std::optional<size_t>& index) {
            return index && *index < cells.size() ? cells[*index] : std::string();
        };
        Entry entry;
        entry.line = line;
        entry.mark = makeMark(context, line, number(context, line, cells[*begin], "begin time"),
                              number(context, line, cells[*end], "end time"));
        entry.mark.text = cell(label);
        bandFromCells(context, line, entry.mark, cell(low), cell(high));
        // The same selection in another view is the same mark.
        const std::string id = std::string(trim(cell(selection)));
        // The first row of a selection wins, along with its band. The test comes after the row has
        // been parsed, so a malformed repeat still fails, and rows without a selection number are
        // all kept.
        if (!id.empty() && !seen.emplace(id, true).second) {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string writeRaven(const std::vector<Mark>& marks, double rate) {
    std::string out = std::string("Selection\tView\tChannel\t") + ravenBegin + "\t" + ravenEnd +
                      "\t" + ravenLow + "\t" + ravenHigh + "\tAnnotation\n";
    size_t number = 0;
    for (const Mark& mark : marks) {
        // Numbers run from 1 and never repeat, which matters on reading: parseRaven would drop a
        // second row with the same number.
        out += std::to_string(++number) + "\tSpectrogram 1\t1\t" + secondsText(mark.pos, rate) +
               "\t" + secondsText(uint64_t(mark.pos) + mark.len, rate) + "\t";
        // A mark without a band leaves the frequencies empty, so it reads back without one.
        if (mark.hasBand) {
            out += shortest(mark.lowHz) + "\t" + shortest(mark.highHz);
        } else {
            // Separates the two empty frequency cells; without it the annotation would move into
            // the column for the high frequency.
            out += "\t";
        }
        out += "\t" + oneLine(mark.text) + "\n";
    }
    return out;
}

// --- Praat TextGrid, long or short text format: read as a stream of numbers, quoted texts
// and <flags>; the words, "=", ":" and bracketed indexes between them are labels only.

struct Token {
    // Decides which member counts: value for a Number, text for a Text or Flag. A Number also
    // keeps its characters in text, for error messages.
    enum Kind { Number, Text, Flag } kind = Number;
    std::string text;
    double value = 0.0;
    size_t line = 0;
};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reduces both the long and the short form to the same token sequence, so parseTextGrid needs no
// separate paths. For example, "xmin = 0" leaves only the number 0.
std::vector<Token> textGridTokens(const std::string& content, const Context& context) {
    std::vector<Token> tokens;
    size_t line = 1;
    size_t i = 0;
    const size_t n = content.size();
    while (i < n) {
        const char c = content[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '"') {
            Token token;
            token.kind = Token::Text;
            token.line = line;
            ++i;
            while (true) {
                if (i >= n) {
                    context.fail(token.line, "a text is not closed with a double quote");
                }
                if (content[i] == '"') {
                    if (i + 1 < n && content[i + 1] == '"') {
                        token.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (content[i] == '\n') {
                    ++line;
                }
                token.text += content[i++];
            }
            tokens.push_back(std::move(token));
        } else if (c == '[') {
            // Skips the index so that the 2 of "intervals [2]:" is not taken for a value. It stops
            // in front of a line break, which the first branch must see to count the line; the
            // closing bracket falls to the last branch.
            while (i < n && content[i] != ']' && content[i] != '\n') {
                ++i;
            }
        } else if (c == '<') {
            Token token;
            token.kind = Token::Flag;
            token.line = line;
            ++i;
            while (i < n && content[i] != '>' && content[i] != '\n') {
                token.text += content[i++];
            }
            tokens.push_back(std::move(token));
        } else if (isLetter(c)) {
            // Digits that follow a letter belong to the word, so a name such as "item1" produces
            // no number.
            while (i < n && (isLetter(content[i]) || isDigit(content[i]))) {
                ++i;
            }
        } else if (isDigit(c) || c == '-' || c == '+' || c == '.') {
            Token token;
            token.kind = Token::Number;
            token.line = line;
            // Collects whatever could belong to a number and leaves the judgement to number(),
            // which fails on something like "1-2" instead of splitting it.
            while (i < n && (isDigit(content[i]) || content[i] == '.' || content[i] == 'e' ||
                             content[i] == 'E' || content[i] == '-' || content[i] == '+')) {
                token.text += content[i++];
            }
            token.value = number(context, line, token.text, "value");
            tokens.push_back(std::move(token));
        } else {
            ++i;
        }
    }
    return tokens;
}

class TokenReader {
public:
    // Keeps references to both arguments, so they must outlive the reader. The tokens and texts it
    // hands out point into that same vector.
    TokenReader(const std::vector<Token>& tokens, const Context& context)
        : tokens_(tokens), context_(context) {}

    const Token& next(Token::Kind kind, const std::string& what) {
        if (at_ >= tokens_.size()) {
            const size_t line = tokens_.empty() ? 1 : tokens_.back().line;
            context_.fail(line, "the file ends where " + what + " should follow");
        }
        const Token& token = tokens_[at_++];
        if (token.kind != kind) {
            const char* expected = kind == Token::Number ? "a number"
                                   : kind == Token::Text ? "a quoted text"
                                                         : "a <flag>";
            context_.fail(token.line,
                          "expected " + what + " (" + expected + "), found " + quoted(token.text));
        }
        return token;
    }
    double number(const std::string& what) { return next(Token::Number, what).value; }
    const std::string& text(const std::string& what) { return next(Token::Text, what).text; }

    // A count of items, which must be a whole number that is not negative.
    size_t count(const std::string& what) {
        const Token& token = next(Token::Number, what);
        // The upper limit keeps the cast to size_t in range. No memory is reserved from a count,
        // so one larger than the file's content simply ends in the message about the file ending
        // early.
        if (token.value < 0.0 || token.value != std::floor(token.value) || token.value > 1e9) {
            context_.fail(token.line, what + " " + token.text + " is not a count");
        }
        return static_cast<size_t>(token.value);
    }

private:
    const std::vector<Token>& tokens_;
    const Context& context_;
    size_t at_ = 0;
};

std::vector<Entry> parseTextGrid(const std::string& content, const Context& context,
                                 const std::string& fileName) {
    const std::vector<Token> tokens = textGridTokens(content, context);
    TokenReader reader(tokens, context);
    const std::string fileType = reader.text("the file type");
    const std::string objectClass = reader.text("the object class");
    // rfind with position 0 tests the beginning only, so both strings may carry further text after
    // the expected word.
    if (fileType.rfind("ooTextFile", 0) != 0 || objectClass.rfind("TextGrid", 0) != 0) {
        context.fail(1, "not a Praat TextGrid text file");
    }
    // Values have no names left at this point, only their order, so even unused ones must be read
    // to keep the reader in step.
    reader.number("the start time of the grid");
    reader.number("the end time of the grid");
    const Token& tiers = reader.next(Token::Flag, "<exists>");
    if (tiers.text != "exists") {
        throw std::runtime_error(fileName + ": the TextGrid has no interval tier");
    }
    const size_t tierCount = reader.count("the number of tiers");
    for (size_t t = 0; t < tierCount; ++t) {
        const Token& classToken = reader.next(Token::Text, "the class of a tier");
        const std::string tierClass = classToken.text;
        reader.text("the name of a tier");
        reader.number("the start time of a tier");
        reader.number("the end time of a tier");
        // A point tier gives no marks, but its tokens must be consumed for the next tier to start
        // at the right place.
        if (tierClass == "TextTier") {
            const size_t points = reader.count("the number of points");
            for (size_t p = 0; p < points; ++p) {
                reader.number("the time of a point");
                reader.text("the mark of a point");
            }
            continue;
        }
        if (tierClass != "IntervalTier") {
            context.fail(classToken.line, "unknown tier class " + quoted(tierClass));
        }
        // The first interval tier holds the marks; the gaps between them are empty intervals.
        const size_t intervals = reader.count("the number of intervals");
        std::vector<Entry> entries;
        for (size_t k = 0; k < intervals; ++k) {
            const Token& startToken = reader.next(Token::Number, "the start time of an interval");
            const double start = startToken.value;
            const double end = reader.number("the end time of an interval");
            const std::string& text = reader.text("the text of an interval");
            // Only a truly empty text counts as a gap; one made of spaces still becomes a mark.
            if (text.empty()) {
                continue;
            }
            Entry entry;
            entry.line = startToken.line;
            entry.mark = makeMark(context, startToken.line, start, end);
            entry.mark.text = text;
            entries.push_back(std::move(entry));
        }
        // Returns after the first interval tier, so whatever follows it is neither read nor
        // checked beyond the splitting into tokens.
        return entries;
    }
    // Reached when the file has no tiers or only point tiers.
    throw std::runtime_error(fileName + ": the TextGrid has no interval tier");
}

std::string textGridText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string writeTextGrid(std::vector<Mark> marks, double rate, const std::string& name) {
    // Intervals must follow one another in time, so the marks are sorted; the list is taken by
    // value to leave the caller's order alone.
    std::sort(marks.begin(), marks.end(),
              [](const Mark& a, const Mark& b) { return a.pos < b.pos; });
    struct Interval {
        uint64_t start;
        uint64_t end;
        std::string text;
    };
    std::vector<Interval> intervals;
    // The frame where the previous interval ended. Marks at 100 with length 50 and at 200 with
    // length 10 give the intervals 0-100 empty, 100-150, 150-200 empty and 200-210, and at ends as
    // 210.
    uint64_t at = 0;
    for (const Mark& mark : marks) {
        // Marks that merely touch pass, since a start equal to the previous end is no overlap and
        // needs no gap either.
        if (mark.pos < at) {
            throw std::runtime_error("the marks at " + secondsText(mark.pos, rate) +
                                     " s and before it overlap; a TextGrid tier cannot hold "
                                     "overlapping marks");
        }
        if (mark.pos > at) {
            intervals.push_back({at, mark.pos, std::string()});
        }
        at = uint64_t(mark.pos) + mark.len;
        intervals.push_back({mark.pos, at, mark.text});
    }
    // Without marks the tier still gets one interval, empty and from 0 to 0, which parseTextGrid
    // skips as a gap.
    if (intervals.empty()) {
        intervals.push_back({0, 0, std::string()});
    }
    // The grid ends where the last mark ends; the length of the track is not known here.
    const std::string xmax = secondsText(at, rate);
    std::string out = "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n";
    out += "xmin = 0 \nxmax = " + xmax + " \ntiers? <exists> \nsize = 1 \nitem []: \n";
    out +=
        "    item [1]:\n        class = \"IntervalTier\" \n        name = " + textGridText(name) +
        " \n        xmin = 0 \n        xmax = " + xmax + " \n";
    out += "        intervals: size = " + std::to_string(intervals.size()) + " \n";
    for (size_t k = 0; k < intervals.size(); ++k) {
        out += "        intervals [" + std::to_string(k + 1) + "]:\n";
        out += "            xmin = " + secondsText(intervals[k].start, rate) + " \n";
        out += "            xmax = " + secondsText(intervals[k].end, rate) + " \n";
        out += "            text = " + textGridText(intervals[k].text) + " \n";
    }
    return out;
}

void checkRate(double rate) {
    // Written as a negated comparison so that NaN is rejected too, as each comparison with NaN is
    // false. The rate is a divisor in secondsText and must not be 0.
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        throw std::runtime_error("the frame rate " + shortest(rate) + " is not a positive number");
    }
}

} // namespace

// Ignores case and takes two aliases besides the names that formatName returns. An unknown name
// throws rather than falling back to a default.
MarksExchange::Format MarksExchange::formatFromName(const std::string& name) {
    const std::string key = lower(name);
    if (key == "labels" || key == "audacity") {
        return Format::LabelText;
    }
    if (key == "csv") {
        return Format::Csv;
    }
    if (key == "raven") {
        return Format::Raven;
    }
    if (key == "textgrid" || key == "praat") {
        return Format::TextGrid;
    }
    throw std::runtime_error("unknown marks format " + quoted(name) +
                             " (use labels, csv, raven or textgrid)");
}

const char* MarksExchange::formatName(Format format) {
    switch (format) {
    case Format::LabelText:
        return "labels";
    case Format::Csv:
        return "csv";
    case Format::Raven:
        return "raven";
    case Format::TextGrid:
        return "textgrid";
    }
    // For a value outside the enumeration; the switch covers each of its four formats.
    return "labels";
}

bool MarksExchange::isMarksFileName(const std::string& path) {
    return endsWith(lower(path), ".json");
}

std::optional<MarksExchange::Format> MarksExchange::formatOfName(const std::string& path) {
    const std::string name = lower(path);
    // Must be tested before ".txt", which such a name also ends with; in the other order a
    // selection table would be taken for label text.
    if (endsWith(name, ".selections.txt")) {
        return Format::Raven;
    }
    if (endsWith(name, ".txt")) {
        return Format::LabelText;
    }
    if (endsWith(name, ".csv")) {
        return Format::Csv;
    }
    if (endsWith(name, ".textgrid")) {
        return Format::TextGrid;
    }
    return std::nullopt;
}

MarksExchange::Format MarksExchange::formatForReading(const std::string& path,
                                                      const std::string& content) {
    const std::string header = firstLine(decodeText(content));
    const bool ravenHeader = header.find(ravenBegin) != std::string::npos;
    if (const std::optional<Format> byName = formatOfName(path)) {
        // The extension decides, with one exception: a .txt file whose first line names Raven's
        // begin column is read as a selection table, since ".txt" alone cannot tell the two apart.
        return *byName == Format::LabelText && ravenHeader ? Format::Raven : *byName;
    }
    if (ravenHeader) {
        return Format::Raven;
    }
    if (header.find("ooTextFile") != std::string::npos) {
        return Format::TextGrid;
    }
    throw std::runtime_error("Can't tell the marks format of " + path +
                             ": name it .txt, .csv, .selections.txt or .TextGrid");
}

std::vector<MarksExchange::Entry> MarksExchange::parse(const std::string& content, Format format,
                                                       double rate, const std::string& fileName) {
    checkRate(rate);
    const Context context(fileName, rate);
    // Parsers and error messages work on the decoded text. Callers pass the raw bytes, because the
    // byte-order mark is needed here to recognise UTF-16.
    const std::string text = decodeText(content);
    switch (format) {
    case Format::LabelText:
        return parseLabelText(text, context);
    case Format::Csv:
        return parseCsv(text, context);
    case Format::Raven:
        return parseRaven(text, context);
    case Format::TextGrid:
        return parseTextGrid(text, context, fileName);
    }
    return {};
}

// Builds the whole text in memory. The name is used only as the tier name of a TextGrid; the other
// formats have no place for it.
std::string MarksExchange::serialise(const std::vector<Mark>& marks, Format format, double rate,
                                     const std::string& name) {
    checkRate(rate);
    switch (format) {
    case Format::LabelText:
        return writeLabelText(marks, rate);
    case Format::Csv:
        return writeCsv(marks, rate);
    case Format::Raven:
        return writeRaven(marks, rate);
    case Format::TextGrid:
        return writeTextGrid(marks, rate, name);
    }
    return {};
}

std::vector<MarksExchange::Entry> MarksExchange::readFile(const std::string& path, double rate,
                                                          std::optional<Format> format) {
    std::string content;
    std::string reason;
    if (!readRegularFile(path, content, reason)) {
        throw std::runtime_error("Can't open " + path + ": " + reason);
    }
    // A format given by the caller overrides both the extension and the content.
    const Format chosen = format ? *format : formatForReading(path, content);
    return parse(content, chosen, rate, path);
}

void MarksExchange::writeFile(const std::string& path, const std::vector<Mark>& marks, double rate,
                              std::optional<Format> format, const std::string& name) {
    if (!format) {
        // Only the name can decide here, as there is no content to look at: a plain .txt becomes
        // label text, and a Raven table needs .selections.txt or an explicit format.
        format = formatOfName(path);
    }
    if (!format) {
        throw std::runtime_error("Can't tell the marks format of " + path +
                                 ": name it .txt, .csv, .selections.txt or .TextGrid");
    }
    std::string bytes;
    // Runs before the writer is called, so marks that cannot be expressed, such as overlapping
    // ones in a TextGrid, fail without the target file being touched. The catch adds the path,
    // which serialise does not know.
    try {
        bytes = serialise(marks, *format, rate, name);
    } catch (const std::exception& error) {
        throw std::runtime_error("Can't write " + path + ": " + error.what());
    }
    AtomicFileWriter::writeFile(path, bytes);
}

std::vector<Mark> MarksExchange::marksOf(const TrackMarks& track) {
    std::vector<Mark> marks;
    for (const auto& entry : track.marks()) {
        Mark mark = entry.second;
        // The selection is view state, so the copies leave it behind; the track itself is not
        // changed.
        mark.selected = false;
        marks.push_back(std::move(mark));
    }
    return marks;
}

// Keeps the order and skips nothing, so position i here is entry i. importInto depends on that.
std::vector<Mark> MarksExchange::marksOf(const std::vector<Entry>& entries) {
    std::vector<Mark> marks;
    marks.reserve(entries.size());
    for (const Entry& entry : entries) {
        marks.push_back(entry.mark);
    }
    return marks;
}

std::vector<size_t> MarksExchange::importInto(TrackMarks& track,
                                              const std::vector<Entry>& entries) {
    std::vector<size_t> lines;
    // The indexes that insertMarks returns refer to the list passed in, and therefore to entries
    // as well, which is how each is turned back into a line of the source file.
    for (const size_t index : track.insertMarks(marksOf(entries))) {
        lines.push_back(entries[index].line);
    }
    return lines;
}
