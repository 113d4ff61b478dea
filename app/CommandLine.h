#pragma once

#include <string>
#include <vector>

// The program's command line, read before any Qt object exists so that --help, --version and a
// mistyped option are answered without a display. Arguments that do not start with "-" (and
// every argument after "--") are paths to open; Qt's own options are kept apart and handed to the
// application object unchanged.
class CommandLine {
public:
    enum class Action { Run, Help, Version, Error };

    // argv[0] is the program's name; the first --help or --version wins over later arguments.
    static CommandLine parse(int argc, const char* const* argv);

    Action action() const { return action_; }
    // The paths to open, in argument order.
    const std::vector<std::string>& paths() const { return paths_; }
    // The program's name followed by Qt's options with their values, for QApplication.
    const std::vector<std::string>& qtArguments() const { return qtArguments_; }
    // Why the command line was refused; empty unless the action is Error.
    const std::string& error() const { return error_; }

    static std::string usage();
    // "Tembrix <version>".
    static std::string versionText();

private:
    Action action_ = Action::Run;
    std::vector<std::string> paths_;
    std::vector<std::string> qtArguments_;
    std::string error_;
};
