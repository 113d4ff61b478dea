#pragma once

#include "project/Mark.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TrackMarks;

// Marks in the text formats other tools read and write: Audacity-style label text, CSV with a
// header row, Raven selection tables and Praat TextGrids (one interval tier). The files hold
// seconds, the marks frames: times convert at the given rate, rounded to the nearest frame, and
// written times read back as the same frames. Text is UTF-8 both ways; on reading, a byte-order
// mark is skipped (UTF-16 with one is converted) and bytes that are not UTF-8 become U+FFFD.
// A whole file is parsed before anything is returned, so a bad line leaves nothing half-read;
// its std::runtime_error names the file and the line. Stateless; any thread.
class MarksExchange {
public:
    enum class Format { LabelText, Csv, Raven, TextGrid };

    // A mark read from a file, with the line its record starts on.
    struct Entry {
        Mark mark;
        size_t line = 0;
    };

    // "labels" (or "audacity"), "csv", "raven", "textgrid", in any case; throws for others.
    static Format formatFromName(const std::string& name);
    static const char* formatName(Format format);
    // The format a file name asks for: ".selections.txt" Raven, ".txt" label text, ".csv",
    // ".TextGrid" (any case); nothing for other names.
    static std::optional<Format> formatOfName(const std::string& path);
    // Whether a file name is that of the program's own marks file (".json", any case).
    static bool isMarksFileName(const std::string& path);
    // The format to read a file in: by its name, except that a ".txt" whose first line holds
    // "Begin Time (s)" is a Raven table; an unknown name is told by the content. Throws naming
    // the file when neither tells.
    static Format formatForReading(const std::string& path, const std::string& content);

    // content as read from the file (any line ends); fileName only for messages. rate > 0.
    static std::vector<Entry> parse(const std::string& content, Format format, double rate,
                                    const std::string& fileName);
    // The marks as the format writes them; name is the TextGrid tier's name. Line breaks and
    // tabs in texts become spaces in label text and Raven tables, which cannot hold them; a
    // TextGrid cannot hold overlapping marks (std::runtime_error).
    static std::string serialise(const std::vector<Mark>& marks, Format format, double rate,
                                 const std::string& name = "marks");

    // The file in the given format, or the one formatForReading finds.
    static std::vector<Entry> readFile(const std::string& path, double rate,
                                       std::optional<Format> format = std::nullopt);
    // Replaces the file in one step (a failed write leaves the old one); the format by name
    // unless given. Failures name the file.
    static void writeFile(const std::string& path, const std::vector<Mark>& marks, double rate,
                          std::optional<Format> format = std::nullopt,
                          const std::string& name = "marks");

    static std::vector<Mark> marksOf(const TrackMarks& track);
    static std::vector<Mark> marksOf(const std::vector<Entry>& entries);
    // Adds the entries to the track as one change, each where it is free; returns the lines of
    // those left out because they overlap a mark of the track or one added before them.
    static std::vector<size_t> importInto(TrackMarks& track, const std::vector<Entry>& entries);
};
