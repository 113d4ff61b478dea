#pragma once

#include "app/CommandOptions.h"
#include "processor/PictureOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command line of tembrix-render. Defaults are those of a new sonogram view in a fresh
// installation, so a plain run draws what the program shows.
struct RenderOptions {
    enum class Action { Run, Help, Version };

    // A command line that cannot be run (exit status 2).
    using UsageError = CommandOptions::UsageError;

    // args without the program's name; throws UsageError.
    static RenderOptions parse(const std::vector<std::string>& args);
    static std::string usage();
    static std::string versionText();

    Action action = Action::Run;
    std::vector<std::string> files;
    std::string filesFrom;   // "-" for standard input; empty when not given
    std::string outputDir;   // empty: beside each input
    uint32_t windowSize = 0; // set by parse: the view's default when not given
    uint32_t step = 0;
    Processor::PictureOptions picture;
    // One-based first channel of the pair shown; 0 for the view's default (channels 1-2).
    uint32_t firstChannel = 0;
    bool pairGiven = false; // "A-B" rather than "A"
    double startSeconds = 0.0;
    std::optional<double> lengthSeconds;
    uint32_t width = 0;
    uint32_t height = 0;
    bool across = false;
    bool ruler = false;
    std::string marks;
    bool sharded = false;
    uint64_t shardIndex = 0;
    uint64_t shardCount = 1;
    bool keep = false;
    uint32_t jobs = 0; // 0: every core
};
