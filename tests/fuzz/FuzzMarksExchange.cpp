// Marks files of other tools: bytes read as label text, CSV, a selection table and a TextGrid,
// and what reads is written out and read back.
#include "project/MarksExchange.h"
#include "project/TrackMarks.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Seed marks with characters that formats must quote or escape: a comma, quotes, a tab and a
// two-byte letter. They do not overlap (the first ends at 441, the next starts at 44100), so a
// TextGrid can hold them; an error from serialise is not caught while seeding.
std::vector<Mark> sampleMarks() {
    std::vector<Mark> marks(3);
    marks[0].pos = 0;
    marks[0].len = 441;
    marks[0].text = "one, \"quoted\"";
    marks[1].pos = 44100;
    marks[1].len = 1;
    marks[1].text = "caf\xc3\xa9\ttab";
    marks[2].pos = 88200;
    marks[2].len = 22050;
    marks[2].text = "band";
    marks[2].hasBand = true;
    marks[2].lowHz = 4000.0;
    marks[2].highHz = 6000.0;
    return marks;
}

const MarksExchange::Format formats[] = {MarksExchange::Format::LabelText,
                                         MarksExchange::Format::Csv, MarksExchange::Format::Raven,
                                         MarksExchange::Format::TextGrid};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::seedEmptyCorpora(*argc, *argv, [] {
        std::vector<std::string> seeds;
        for (MarksExchange::Format format : formats) {
            seeds.push_back(MarksExchange::serialise(sampleMarks(), format, 44100.0, "seed"));
        }
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built with an explicit size, so zero bytes in the input stay part of the text.
    const std::string content(reinterpret_cast<const char*>(data), size);
    // The input does not say which format it is in, so the same bytes are tried as each one.
    for (MarksExchange::Format format : formats) {
        std::vector<MarksExchange::Entry> entries;
        try {
            entries = MarksExchange::parse(content, format, 44100.0, "input");
        } catch (const std::runtime_error&) {
            // A runtime_error is the normal refusal of bad input; another exception type escapes
            // and counts as a finding.
            continue;
        }
        TrackMarks track;
        // Outside both try blocks: entries that parsed must import without an error.
        MarksExchange::importInto(track, entries);
        try {
            const std::string written =
                MarksExchange::serialise(MarksExchange::marksOf(track), format, 44100.0, "out");
            MarksExchange::parse(written, format, 44100.0, "written");
        } catch (const std::runtime_error&) {
            // Some marks cannot be written in every format (overlaps in a TextGrid).
        }
    }
    return 0;
}
