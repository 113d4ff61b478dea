// The marks file: bytes loaded as a marks track of a project, then drawn as the marks view asks.
#include "project/TrackMarks.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::seedEmptyCorpora(*argc, *argv, [] {
        TrackMarks track;
        track.addMark(0, 10, "one", false);
        track.addMark(10, 1, "two\nlines", false);
        // The start lies above 2^31, so the seed covers positions that need all 32 unsigned bits.
        track.addMark(4000000000u, 100, "late", false);
        const fs::path path = fuzzsupport::workDirectory() / "seed.json";
        track.save(path.string());
        // A track without marks gives the smallest valid document as a second seed.
        TrackMarks empty;
        empty.save((fuzzsupport::workDirectory() / "empty.json").string());
        return std::vector<std::string>{
            fuzzsupport::readText(path),
            fuzzsupport::readText(fuzzsupport::workDirectory() / "empty.json")};
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path path = fuzzsupport::workDirectory() / "marks.json";
    // load takes a path, so the bytes go through one file that each run overwrites.
    fuzzsupport::writeBytes(path, data, size);
    TrackMarks track;
    try {
        track.load(path.string());
    } catch (const std::runtime_error&) {
        return 0;
    }
    // One row more than the 64 passed to queryMarks.
    std::vector<Mark> rows(65);
    track.queryMarks(0, 1000, rows.data(), 64);
    // The first argument lies 256 below 2^32, where 32-bit sums can wrap.
    track.queryMarks(0xffffff00u, 7, rows.data(), 64);
    return 0;
}
