/*
 * Turns the words of a command line into a checked RenderOptions and builds the help text. parse()
 * goes through the words once, sorting them into flags, options with a value and input files;
 * parseWhole(), parseNumber() and parseChannels() turn a value into numbers inside their range or
 * throw UsageError. Sound files, lists and marks files are not opened here: their paths are only
 * stored for RenderBatch. The defaults for transform size and step come from the same settings in
 * parse() and usage(), so the help names the values a plain run uses.
 */
#include "app/RenderOptions.h"

#include "app/CommandOptions.h"
#include "app/FileShards.h"
#include "core/SettingsMisc.h"
#include "core/SettingsToolBar.h"
#include "core/TextConvert.h"

#include <algorithm>
#include <sstream>

namespace {

using UsageError = RenderOptions::UsageError;

// Raw text, kept as it stands except for %FFT% and %STEP%, which usage() fills in. The other
// ranges and defaults are typed out, so a limit changed in parse() or PictureOptions must be
// changed here too.
const char* const usageText = R"(Usage: tembrix-render [options] FILE... [-o DIR]

Draws the sonogram of each sound file into a PNG picture, NAME.png for NAME.wav, beside the file or
in DIR. Time runs downwards and frequency from 0 Hz at the left, as in the program's sonogram view;
with the default options every pixel is the one the view shows for the same file.

Picture:
  --fft N           transform size, a power of two from 16 to 32768 (default %FFT%)
  --step FRAMES     frames from one row to the next (default %STEP%)
  --colour MAP      channels (the view's colours: grey for one channel; left green, right red,
                    their mean blue for a pair), grey or viridis (default channels)
  --axis SCALE      frequency scale: linear, log or mel (default linear)
  --brightness DB   added to every level, -120 to 120 (default 0)
  --contrast DB     the range of levels from black to full, 10 to 240 (default 120.12, the
                    view's mapping)
  --channels A-B    the channel pair shown, counted from 1, as the view offers them: 1-2, 3-4,
                    ...; A alone names the pair from A, or channel A by itself (in grey) when
                    it is the file's last (default 1-2, or the one channel of a mono file)
  --start SECONDS   the first row drawn is the first that starts at or after this time
  --length SECONDS  how much is drawn from there (default: to the end)
  --width PX        scale the picture to this width
  --height PX       scale the picture to this height; shrinking takes the brightest value of each
                    colour over the rows or columns a pixel covers, enlarging repeats them.
                    Unscaled, a picture has a row per step and a column per bin; one above
                    1 GiB (an hour at step 256) is refused, so long files want --height
  --across          time from left to right, low frequencies at the bottom (--width then
                    counts time and --height frequency)
  --ruler           draw a time ruler and a frequency ruler in margins above and to the left
                    of the picture (the margins come on top of --width and --height)
  --marks FILE      draw the marks of FILE over the picture: the program's marks file (.json),
                    label text (.txt), CSV (.csv), a Raven selection table (.selections.txt) or
                    a Praat TextGrid (.TextGrid). In FILE, {} stands for the input's path
                    without its extension, for one marks file per input (--marks {}.txt)

Files:
  -o, --output DIR  write the pictures into DIR (made when missing). Of two inputs that would
                    write one picture (x.wav and x.flac) the second is refused
  --files-from LIST read more input paths from LIST, one a line; - reads standard input
  --shard K/N       render only part K of N equal parts of the sorted, de-duplicated input list,
                    decided from the list alone. K counts from 0 (0 ... N-1); N itself stands for
                    part 0, so the 1-based indices 1 ... N of a job array work as well:
                    --shard "$SLURM_ARRAY_TASK_ID/N" or --shard "$JOB_COMPLETION_INDEX/N"
  --keep            skip an input whose picture exists and is newer than the input, so a stopped
                    run can be started again
  -j, --jobs N      worker threads (default: every core); files and the rows of each file are
                    shared among them

  --help            show this text
  --version         show the program's version

Progress goes to standard output: a bar for each file on a terminal, one line per file otherwise.
A file that cannot be read or drawn is reported on standard error and the others go on; the exit
status is then 1. A file without frames is reported and gets no picture. A wrong command line
exits with status 2. Pictures are written to a temporary file and renamed into place, so a picture
is never left half-written.

Example:
  tembrix-render --fft 1024 --height 2000 --ruler recordings/*.wav -o pictures
)";

// Stepping over the inserted text means that a replacement containing from is not replaced again.
// from must not be empty: find() would then match at every position and the text would grow
// without end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// Both bounds are included. Callers that narrow the result to 32 bits count on high to make that
// lossless. value is compared only once readWhole() has accepted the text.
uint64_t parseWhole(const std::string& option, const std::string& text, uint64_t low,
                    uint64_t high) {
    uint64_t value = 0;
    if (!CommandOptions::readWhole(text, value) || value < low || value > high) {
        throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + text + "\"");
    }
    return value;
}

double parseNumber(const std::string& option, const std::string& text, double low, double high) {
    double value = 0.0;
    if (!CommandOptions::readNumber(text, value) || value < low || value > high) {
        // A stream prints the bounds briefly, -120 to 120, where std::to_string would give
        // -120.000000; the 1e9 limit of --start shows as 1e+09.
        std::ostringstream range;
        range << low << " to " << high;
        throw UsageError(option + " needs a number from " + range.str() + ", not \"" + text + "\"");
    }
    return value;
}

// Takes A or A-B, counted from 1: 3-4 gives firstChannel 3 with pairGiven set, and 3 alone gives
// the same firstChannel with it cleared. Both ways write both fields, so a repeated --channels
// leaves nothing of the earlier one. Whether the file has channel A is checked in
// RenderBatch::prepare().
void parseChannels(const std::string& text, RenderOptions& options) {
    const size_t dash = text.find('-');
    const std::string first = text.substr(0, dash);
    const uint64_t a = parseWhole("--channels", first, 1, 1u << 20);
    if (dash == std::string::npos) {
        options.firstChannel = static_cast<uint32_t>(a);
        options.pairGiven = false;
        return;
    }
    // The bound is one higher than for A, so that the pair starting at the highest A,
    // 1048576-1048577, is still accepted.
    const uint64_t b = parseWhole("--channels", text.substr(dash + 1), 1, (1u << 20) + 1);
    if (b != a + 1) {
        throw UsageError("--channels needs a pair of neighbouring channels such as 1-2 or 3-4, "
                         "or one channel, not \"" +
                         text + "\"");
    }
    options.firstChannel = static_cast<uint32_t>(a);
    options.pairGiven = true;
}

} // namespace

std::string RenderOptions::usage() {
    std::string text = usageText;
    replaceAll(text, "%FFT%", std::to_string(Settings::SettingsMisc().default_fftwin));
    replaceAll(text, "%STEP%", std::to_string(Settings::SettingsToolBar().state("timestep")));
    return text;
}

std::string RenderOptions::versionText() {
    return std::string("tembrix-render ") + TEMBRIX_VERSION;
}

// Words are taken in order: a repeated option overwrites the earlier value, files add up, and the
// first bad word throws, so of several mistakes one is reported.
RenderOptions RenderOptions::parse(const std::vector<std::string>& args) {
    RenderOptions options;
    options.windowSize = Settings::SettingsMisc().default_fftwin;
    options.step = Settings::SettingsToolBar().state("timestep");
    // An option with a value needs an entry here and a branch in the chain below. With the branch
    // alone it would be refused as an unknown option; with the entry alone its value would be
    // accepted and dropped.
    const std::vector<std::string> valued = {
        "--fft",      "--step",  "--colour", "--color", "--axis",   "--brightness", "--contrast",
        "--channels", "--start", "--length", "--width", "--height", "--marks",      "--files-from",
        "--shard",    "-o",      "--output", "-j",      "--jobs"};
    for (size_t i = 0; i < args.size(); ++i) {
        const CommandOptions::Word word = CommandOptions::split(args[i], {"-j", "-o"});
        const std::string& arg = word.name;
        // Returns at once, so help needs no input files and words after it are not checked; a
        // mistake before it still throws.
        if (arg == "--help" || arg == "-h") {
            options.action = Action::Help;
            return options;
        }
        if (arg == "--version") {
            options.action = Action::Version;
            return options;
        }
        if (arg == "--") {
            // Everything after -- is a file, even a name that starts with a dash.
            options.files.insert(options.files.end(), args.begin() + static_cast<long>(i) + 1,
                                 args.end());
            break;
        }
        const bool takesValue = std::find(valued.begin(), valued.end(), arg) != valued.end();
        if (!takesValue) {
            if (word.hasValue) {
                throw UsageError(arg + " takes no value");
            }
            if (arg == "--across") {
                options.across = true;
            } else if (arg == "--ruler") {
                options.ruler = true;
            } else if (arg == "--keep") {
                options.keep = true;
            } else if (arg.size() > 1 && arg[0] == '-') {
                throw UsageError("unknown option " + arg);
            } else {
                // A lone - ends up here as a file name, since the test above wants more than one
                // character; standard input is reached through --files-from - instead.
                options.files.push_back(arg);
            }
            continue;
        }
        const std::string value = CommandOptions::valueOf(word, args, i);
        if (arg == "--fft") {
            const uint64_t n = parseWhole(arg, value, 16, 32768);
            // The range alone is not enough: 1000 lies within it but is no power of two.
            if (!isValidFftWindow(static_cast<uint32_t>(n))) {
                throw UsageError("--fft needs a power of two from 16 to 32768, not \"" + value +
                                 "\"");
            }
            options.windowSize = static_cast<uint32_t>(n);
        } else if (arg == "--step") {
            options.step = static_cast<uint32_t>(parseWhole(arg, value, 1, 1u << 24));
        } else if (arg == "--colour" || arg == "--color") {
            if (!Processor::parseColourMap(value, options.picture.colours)) {
                throw UsageError(arg + " needs channels, grey or viridis, not \"" + value + "\"");
            }
        } else if (arg == "--axis") {
            if (!Processor::parseFrequencyScale(value, options.picture.scale)) {
                throw UsageError("--axis needs linear, log or mel, not \"" + value + "\"");
            }
        } else if (arg == "--brightness") {
            options.picture.brightnessDb =
                parseNumber(arg, value, -Processor::PictureOptions::maximumBrightnessDb,
                            Processor::PictureOptions::maximumBrightnessDb);
        } else if (arg == "--contrast") {
            options.picture.contrastDb =
                parseNumber(arg, value, Processor::PictureOptions::minimumContrastDb,
                            Processor::PictureOptions::maximumContrastDb);
        } else if (arg == "--channels") {
            parseChannels(value, options);
        } else if (arg == "--start") {
            options.startSeconds = parseNumber(arg, value, 0.0, 1e9);
        } else if (arg == "--length") {
            // Set even by --length 0, which differs from leaving it out: RenderBatch then finds no
            // row to draw, while an absent length means to the end of the file.
            options.lengthSeconds = parseNumber(arg, value, 0.0, 1e9);
        } else if (arg == "--width") {
            // The lowest value is 1 because 0 in width or height stands for unscaled.
            options.width = static_cast<uint32_t>(parseWhole(arg, value, 1, 1u << 20));
        } else if (arg == "--height") {
            options.height = static_cast<uint32_t>(parseWhole(arg, value, 1, 1u << 20));
        } else if (arg == "--marks") {
            if (value.empty()) {
                throw UsageError("--marks needs a file");
            }
            options.marks = value;
        } else if (arg == "--files-from") {
            if (value.empty()) {
                // An empty value would later read as an option not given, and the list would be
                // silently ignored.
                throw UsageError("--files-from needs a file, or - for standard input");
            }
            options.filesFrom = value;
        } else if (arg == "--shard") {
            if (!FileShards::parseShard(value, options.shardIndex, options.shardCount)) {
                throw UsageError("--shard needs K/N with 0 <= K <= N and N >= 1, not \"" + value +
                                 "\"");
            }
            // The flag is needed besides the numbers: 0/1 equals the defaults but still takes the
            // sharded way through RenderBatch::inputsOf().
            options.sharded = true;
        } else if (arg == "-o" || arg == "--output") {
            if (value.empty()) {
                // Empty means beside each input, so an empty shell variable in quotes after -o
                // would otherwise send the pictures there.
                throw UsageError(arg + " needs a directory");
            }
            options.outputDir = value;
        } else if (arg == "-j" || arg == "--jobs") {
            // 0 is refused because it stands for every core, which is had by leaving the option
            // out.
            options.jobs = static_cast<uint32_t>(parseWhole(arg, value, 1, 1024));
        }
    }
    if (options.files.empty() && options.filesFrom.empty()) {
        // A list is enough by itself; it is read later, so an empty one is not noticed here.
        throw UsageError("no input files");
    }
    return options;
}
