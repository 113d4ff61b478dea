/*
 * Builds one shell command line from a program, its arguments and optional input, runs it through
 * popen and collects the output and exit status.
 */
#include "tests/app/ToolRun.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace apptest {

namespace {

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // A single quote cannot be escaped inside single quotes, so the string is closed and
        // reopened around it: a'b becomes 'a'\''b'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace

ToolRun ToolRun::of(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input) {
    std::string command;
    if (!input.empty()) {
        // The fixed %s format keeps percent signs and backslashes in the input literal.
        command = "printf '%s' " + shellQuoted(input) + " | ";
    }
    command += shellQuoted(program);
    for (const std::string& arg : args) {
        command += " " + shellQuoted(arg);
    }
    // In a pipeline this redirects only the last command, the program.
    command += " 2>&1";
    ToolRun result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> buffer;
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace apptest
