/*
 * Sorts the arguments in one pass from left to right into paths, options for Qt and requests that
 * end the pass. parse fills a CommandLine and returns at once on help, version or an error, so the
 * path and Qt lists then hold just what came earlier and the action has to be looked at first.
 * Option names are looked up in three tables without their dashes, and a name that fits none of
 * them is an error.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>

#ifndef TEMBRIX_VERSION
#error "TEMBRIX_VERSION must be defined by the build"
#endif

namespace {

// Qt's standard options that take the next argument as their value.
constexpr std::array<const char*, 12> qtOptionsWithValue = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet"};
// Qt's standard options that stand alone.
constexpr std::array<const char*, 5> qtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                "sync"};
// Qt's options that may also carry their value after "=".
constexpr std::array<const char*, 3> qtOptionsWithInlineValue = {"style", "stylesheet",
                                                                 "qmljsdebugger"};

template <size_t N> bool listed(const std::array<const char*, N>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&name](const char* n) { return name == n; });
}

// Qt accepts its options with one dash or two; the name without them.
std::string optionName(const std::string& arg) {
    // Removes two dashes from "--style" and one from "-style"; parse has already dealt with "-"
    // and "--", so a name is left over.
    const size_t dashes = arg.compare(0, 2, "--") == 0 ? 2 : 1;
    return arg.substr(dashes);
}

} // namespace

CommandLine CommandLine::parse(int argc, const char* const* argv) {
    CommandLine line;
    // QApplication takes the first entry for the program's name and not for an option, so the slot
    // is filled even when argv is empty.
    line.qtArguments_.emplace_back(argc > 0 && argv[0] ? argv[0] : "tembrix");
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The test for an empty argument has to come before arg[0] is read. Empty arguments and a
        // lone "-" count as paths.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            line.paths_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            line.action_ = Action::Help;
            return line;
        }
        if (arg == "-v" || arg == "--version") {
            line.action_ = Action::Version;
            return line;
        }
        const std::string name = optionName(arg);
        const size_t equals = name.find('=');
        // "-style=fusion" gives the name "style=fusion", which is in no table as a whole, so the
        // part before "=" is looked up. Names outside the inline table don't get this:
        // "-platform=xcb" ends as an unknown option.
        if (equals != std::string::npos &&
            listed(qtOptionsWithInlineValue, name.substr(0, equals))) {
            line.qtArguments_.push_back(arg);
            continue;
        }
        if (listed(qtFlags, name)) {
            line.qtArguments_.push_back(arg);
            continue;
        }
        if (listed(qtOptionsWithValue, name)) {
            if (i + 1 >= argc) {
                line.action_ = Action::Error;
                line.error_ = "option '" + arg + "' needs a value";
                return line;
            }
            // Option and value go in as two neighbouring entries, and ++i keeps the loop from
            // reading the value again. The value isn't examined, so in "-platform --help" the
            // second word is the platform's value and no help is shown.
            line.qtArguments_.push_back(arg);
            line.qtArguments_.emplace_back(argv[++i]);
            continue;
        }
        line.action_ = Action::Error;
        line.error_ = "unknown option '" + arg + "'";
        return line;
    }
    return line;
}

std::string CommandLine::usage() {
    return "Usage: tembrix [OPTION]... [FILE]...\n"
           "Edit sound with its sonogram. Every FILE given is opened as an audio track of one new\n"
           "project and shown as a sonogram; without a FILE the main window opens empty.\n"
           "A FILE may be any sound file libsndfile reads (WAV, FLAC, AIFF, AU, Ogg Vorbis, Opus,\n"
           "MP3, CAF, W64, VOC and more). Project directories are opened from the main menu.\n"
           "\n"
           "Options:\n"
           "  -h, --help     print this help and exit\n"
           "  -v, --version  print the version and exit\n"
           "  --             take every later argument as a FILE, even one starting with '-'\n"
           "\n"
           "Qt's standard options (-platform NAME, -style NAME, -reverse, ...) are passed on to "
           "Qt.\n";
}

std::string CommandLine::versionText() {
    return std::string("Tembrix ") + TEMBRIX_VERSION;
}
