#pragma once

#include "app/RenderOptions.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class RenderProgress;
namespace Processor {
class Processor;
}

// One run of tembrix-render over its input list: opens each file, draws its sonogram on the
// worker pool (a few files at once, the rows of each shared among the workers), adds marks and
// rulers, and writes the PNG in one step. A file that fails is reported and the others go on.
// Needs a QGuiApplication; runs on its thread.
class RenderBatch {
public:
    explicit RenderBatch(const RenderOptions& options);
    ~RenderBatch();

    // The inputs this run draws: the command line's and the list's, each once, in order; only
    // the shard's part (sorted) with --shard. Throws std::runtime_error when the list is
    // unreadable.
    static std::vector<std::string> inputsOf(const RenderOptions& options);
    // Where the picture of an input goes.
    static std::string outputOf(const std::string& input, const std::string& outputDir);

    // 0 when every file was drawn, kept or had nothing to draw; 1 when any failed.
    int run(const std::vector<std::string>& inputs);

private:
    struct Job;
    std::unique_ptr<Job> prepare(size_t index, const std::string& input, RenderProgress& progress);
    bool finish(Job& job, RenderProgress& progress);

    RenderOptions options_;
    std::unique_ptr<Processor::Processor> processor_;
    std::unordered_set<std::string> outputs_;
};
