/*
 * Checks how the command line is sorted into an action, file paths, options for Qt and an error
 * text. Each row of a table goes through parse(), which puts the program's name in front as a real
 * argv has it, and all four results are compared for every row. A second test looks at the usage
 * and version texts.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = CommandLine::Action;
using Strings = std::vector<std::string>;

// The argv entries point into the strings of args, which outlive the call.
CommandLine parse(const Strings& args) {
    std::vector<const char*> argv{"tembrix"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    return CommandLine::parse(static_cast<int>(argv.size()), argv.data());
}

// One command line and everything expected of it. A row lists what is expected in every result, so
// an argument that lands in the wrong list fails the row.
struct Case {
    const char* name;
    Strings args;
    Action action;
    Strings paths;
    Strings qt; // after the program's name
    // Empty for every row whose action is not Error.
    std::string error;
};

TEST(CommandLineTest, SortsArgumentsIntoPathsQtOptionsAndAnswers) {
    // Parsing ends at the first answer or error but keeps the paths already found: "x.wav
    // --version --bogus" gives Version with x.wav and no complaint about --bogus. A Qt option that
    // needs a value takes the next word whatever it looks like, so "-qwindowtitle -x" passes both
    // words on, while "-platform" at the end is an error.
    const Case cases[] = {
        {"nothing", {}, Action::Run, {}, {}, ""},
        {"files in order",
         {"b.wav", "a b.flac", "-"},
         Action::Run,
         {"b.wav", "a b.flac", "-"},
         {},
         ""},
        {"help", {"--help"}, Action::Help, {}, {}, ""},
        {"short help", {"-h"}, Action::Help, {}, {}, ""},
        {"version", {"--version"}, Action::Version, {}, {}, ""},
        {"short version", {"-v"}, Action::Version, {}, {}, ""},
        {"first answer wins",
         {"x.wav", "--version", "--bogus"},
         Action::Version,
         {"x.wav"},
         {},
         ""},
        {"unknown long option",
         {"a.wav", "--bogus"},
         Action::Error,
         {"a.wav"},
         {},
         "unknown option '--bogus'"},
        {"unknown short option", {"-x"}, Action::Error, {}, {}, "unknown option '-x'"},
        {"after -- everything is a path",
         {"--", "--help", "-x"},
         Action::Run,
         {"--help", "-x"},
         {},
         ""},
        {"qt option with value",
         {"-platform", "offscreen", "a.wav"},
         Action::Run,
         {"a.wav"},
         {"-platform", "offscreen"},
         ""},
        {"qt option with two dashes",
         {"--style", "fusion"},
         Action::Run,
         {},
         {"--style", "fusion"},
         ""},
        {"qt option with inline value",
         {"-style=fusion", "-reverse"},
         Action::Run,
         {},
         {"-style=fusion", "-reverse"},
         ""},
        {"qt option value that looks like an option",
         {"-qwindowtitle", "-x"},
         Action::Run,
         {},
         {"-qwindowtitle", "-x"},
         ""},
        {"qt option without its value",
         {"a.wav", "-platform"},
         Action::Error,
         {"a.wav"},
         {},
         "option '-platform' needs a value"},
        {"inline value where qt takes none",
         {"-platform=xcb"},
         Action::Error,
         {},
         {},
         "unknown option '-platform=xcb'"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action(), c.action);
        EXPECT_EQ(line.paths(), c.paths);
        // The Qt arguments begin with the program's name even when no Qt option was given, as in
        // an argv.
        Strings qt{"tembrix"};
        qt.insert(qt.end(), c.qt.begin(), c.qt.end());
        EXPECT_EQ(line.qtArguments(), qt);
        EXPECT_EQ(line.error(), c.error);
    }
}

TEST(CommandLineTest, UsageAndVersionTexts) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(CommandLine::usage().rfind("Usage: tembrix [OPTION]... [FILE]...\n", 0), 0u);
    // The two spaces after the last "--" keep it from matching the start of a long option such as
    // --help.
    for (const char* option : {"-h, --help", "-v, --version", "--  "}) {
        EXPECT_NE(CommandLine::usage().find(option), std::string::npos) << option;
    }
    EXPECT_EQ(CommandLine::versionText().rfind("Tembrix ", 0), 0u);
    // Something must follow the name, but its wording is left open so that a new version number
    // does not break the test.
    EXPECT_GT(CommandLine::versionText().size(), std::string("Tembrix ").size());
}

} // namespace
