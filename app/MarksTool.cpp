// tembrix-marks: converts marks between the program's marks files and the formats other tools
// use, without a display. Only the model libraries; no Qt.

#include "app/CommandOptions.h"
#include "project/MarksExchange.h"
#include "project/TrackMarks.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Printed to standard output when help is asked for, and to standard error after a mistake in the
// command line.
const char* const usage =
    "Usage: tembrix-marks convert [options] IN OUT\n"
    "\n"
    "Converts the marks in IN into the format of OUT. Times are rounded to whole frames at the\n"
    "frame rate, so converting there and back gives the same marks.\n"
    "\n"
    "Formats (told by the file name unless given):\n"
    "  labels     Audacity label text: start, end and label separated by tabs, in seconds;\n"
    "             a band as a following line \"\\<TAB>low<TAB>high\" (.txt)\n"
    "  csv        comma-separated values with a header row start,end,label[,low_hz,high_hz]\n"
    "             (.csv)\n"
    "  raven      Raven selection table, tab-separated, read by its column names\n"
    "             (.selections.txt, or a .txt whose header holds \"Begin Time (s)\")\n"
    "  textgrid   Praat TextGrid, one interval tier; the gaps are empty intervals (.TextGrid)\n"
    "  tembrix    the program's own marks file, positions in frames (.json)\n"
    "\n"
    "Options:\n"
    "  --from FORMAT  read IN in this format\n"
    "  --to FORMAT    write OUT in this format\n"
    "  --rate HZ      frames per second for rounding times (default 44100)\n"
    "  --help         show this text\n"
    "\n"
    "Example:\n"
    "  tembrix-marks convert labels.txt labels.TextGrid\n";

// A file format: one of the exchange formats, or the program's marks file.
struct FileFormat {
    // When set, format is ignored and the marks go through TrackMarks instead of the exchange
    // functions.
    bool json = false;
    MarksExchange::Format format = MarksExchange::Format::LabelText;
};

// "json" is a second name for the program's own format. Other names go to formatFromName, and
// parseOptions turns what it throws into a UsageError.
FileFormat namedFormat(const std::string& name) {
    FileFormat result;
    if (name == "tembrix" || name == "json") {
        result.json = true;
        return result;
    }
    result.format = MarksExchange::formatFromName(name);
    return result;
}

// An empty from or to means that the file's name decides the format.
struct Options {
    std::string in;
    std::string out;
    std::optional<FileFormat> from;
    std::optional<FileFormat> to;
    double rate = 44100.0;
};

using CommandOptions::UsageError;

// Throws for text that isn't wholly a finite number, and for zero and negative rates.
double parseRate(const std::string& text) {
    double rate = 0.0;
    if (!CommandOptions::readNumber(text, rate) || !(rate > 0.0)) {
        throw UsageError("--rate needs a positive number of frames per second, not \"" + text +
                         "\"");
    }
    return rate;
}

// Expects the arguments after the command word. Options and paths may be mixed; the first path is
// the input and the second the output.
Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const CommandOptions::Word word = CommandOptions::split(args[i]);
        const std::string& arg = word.name;
        if (arg == "--from" || arg == "--to" || arg == "--rate") {
            // valueOf moves i on when it takes the next word, so "--from csv" uses up two words
            // and "--from=csv" one. Either way the loop goes on behind the value.
            const std::string value = CommandOptions::valueOf(word, args, i);
            try {
                if (arg == "--from") {
                    options.from = namedFormat(value);
                } else if (arg == "--to") {
                    options.to = namedFormat(value);
                } else {
                    options.rate = parseRate(value);
                }
            } catch (const UsageError&) {
                // parseRate's error already has the right type and wording. This handler must
                // stand before the general one, which would catch it too, as UsageError is a
                // std::exception.
                throw;
            } catch (const std::exception& error) {
                throw UsageError(error.what());
            }
        } else if (arg == "--") {
            // i is still at "--", so the paths begin one further on. They are copied as they
            // stand, without going through split, so a file name such as "--a=b" survives whole.
            paths.insert(paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else {
            // A lone "-" and an empty word also arrive here and count as paths.
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2) {
        throw UsageError("convert needs an input and an output file");
    }
    options.in = paths[0];
    options.out = paths[1];
    return options;
}

std::vector<Mark> readMarks(const Options& options) {
    // A format given with --from wins over the file's name; the name is looked at only without
    // one.
    const bool json =
        options.from ? options.from->json : MarksExchange::isMarksFileName(options.in);
    if (json) {
        TrackMarks track;
        try {
            track.load(options.in);
        } catch (const std::exception& error) {
            const std::string message = error.what();
            // The file's name is put in front unless the message already contains it, so the user
            // sees it once in either case.
            throw std::runtime_error(message.find(options.in) == std::string::npos
                                         ? options.in + ": " + message
                                         : message);
        }
        return MarksExchange::marksOf(track);
    }
    std::optional<MarksExchange::Format> format;
    if (options.from) {
        format = options.from->format;
    }
    // format stays empty without --from, which leaves the choice to readFile. The frame rate is
    // used on this path but not for the program's own file, which holds positions in frames.
    return MarksExchange::marksOf(MarksExchange::readFile(options.in, options.rate, format));
}

// Returns how many marks were left out (the program's marks never overlap).
size_t writeMarks(const Options& options, const std::vector<Mark>& marks) {
    const bool json = options.to ? options.to->json : MarksExchange::isMarksFileName(options.out);
    if (json) {
        TrackMarks track;
        // insertMarks hands back the marks it refused. The others are saved all the same, so an
        // overlap costs single marks and not the whole conversion.
        const size_t refused = track.insertMarks(marks).size();
        track.save(options.out);
        return refused;
    }
    std::optional<MarksExchange::Format> format;
    if (options.to) {
        format = options.to->format;
    }
    MarksExchange::writeFile(options.out, marks, options.rate, format);
    // The exchange formats are given the full list, so nothing counts as left out.
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is looked for before the command is checked, so it works without "convert" and in any
    // place before "--". After "--" the same word is a file name.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        }
        if (arg == "--") {
            break;
        }
    }
    if (args.empty() || args[0] != "convert") {
        std::cerr << "tembrix-marks: "
                  << (args.empty() ? std::string("no command given")
                                   : "unknown command \"" + args[0] + "\"")
                  << "\n\n"
                  << usage;
        return 2;
    }
    // Parsing and converting have separate try blocks because they fail differently: a bad command
    // line shows the usage text and exits with 2, a failed conversion shows just its message and
    // exits with 1.
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::exception& error) {
        std::cerr << "tembrix-marks: " << error.what() << "\n\n" << usage;
        return 2;
    }
    try {
        // A name that tells no format is refused before anything is read.
        if (!options.to && !MarksExchange::isMarksFileName(options.out) &&
            !MarksExchange::formatOfName(options.out)) {
            throw std::runtime_error("Can't tell the marks format of " + options.out +
                                     ": name it .txt, .csv, .selections.txt, .TextGrid or .json, "
                                     "or give --to");
        }
        const std::vector<Mark> marks = readMarks(options);
        const size_t refused = writeMarks(options, marks);
        // Marks left out are a warning, and the exit status stays 0. With 2 of 10 refused, the
        // warning says "2 of 10" and the line below reports 8 written.
        if (refused != 0) {
            std::cerr << "tembrix-marks: " << refused << " of " << marks.size()
                      << " marks overlap others and were left out of " << options.out << "\n";
        }
        std::cout << (marks.size() - refused) << " marks written to " << options.out << "\n";
    } catch (const std::exception& error) {
        std::cerr << "tembrix-marks: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
