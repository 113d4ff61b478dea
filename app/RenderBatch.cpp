/*
 * Turns a list of sound files into PNG pictures, several at a time. run() is the central loop: it
 * calls prepare() to check an input and build its renderer, hands the renderer's requests to the
 * pool in small portions, and calls finish() to annotate, encode and save a picture whose requests
 * are done. Answers from the pool only raise a counter under a mutex and wake the loop. A Job
 * carries one file through these steps, and an input that fails is reported and marks the run as
 * failed without stopping the others.
 */
#include "app/RenderBatch.h"

#include "app/FileShards.h"
#include "app/PictureAnnotator.h"
#include "app/PictureLayout.h"
#include "app/RenderProgress.h"
#include "audio/TrackAudio.h"
#include "core/AtomicFileWriter.h"
#include "core/SampleFormat.h"
#include "processor/IProcessorOwner.h"
#include "processor/Processor.h"
#include "processor/SonogramRenderer.h"
#include "project/MarksExchange.h"
#include "project/TrackMarks.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// PNG writing: zlib's fastest level (Qt's quality 85 gives level 1).
constexpr int pngQuality = 85;
// Pictures above this many bytes are refused rather than exhausting memory.
constexpr uint64_t largestPicture = uint64_t{1} << 30;
// No further file is started while the pictures being drawn take this many bytes.
constexpr uint64_t activePictureBudget = uint64_t{512} << 20;

// run() adds this value when a job starts and subtracts it when the job ends, so the renderer's
// size must not change in between. Widening first keeps the product in 64 bits: 1024 by 2000
// pixels give 8,192,000 bytes.
uint64_t pictureBytes(const Processor::SonogramRenderer& renderer) {
    return uint64_t{renderer.width()} * renderer.height() * sizeof(uint32_t);
}

struct ProcessorOwner : Processor::IProcessorOwner {};

std::string withoutExtension(const std::string& path) {
    const fs::path p(path);
    return (p.parent_path() / p.stem()).string();
}

std::string marksPathFor(const std::string& pattern, const std::string& input) {
    std::string path = pattern;
    const std::string stem = withoutExtension(input);
    // Stepping over the inserted stem keeps a {} inside the input's own path from being replaced
    // again, which would never end. With the pattern {}.txt, a/b.wav gives a/b.txt; a pattern
    // without {} names the same file for every input.
    for (size_t at = path.find("{}"); at != std::string::npos; at = path.find("{}", at)) {
        path.replace(at, 2, stem);
        at += stem.size();
    }
    return path;
}

std::vector<Mark> readMarks(const std::string& path, double rate) {
    if (MarksExchange::isMarksFileName(path)) {
        TrackMarks track;
        try {
            track.load(path);
        } catch (const std::exception& error) {
            throw std::runtime_error("Can't read marks from " + path + ": " + error.what());
        }
        return MarksExchange::marksOf(track);
    }
    return MarksExchange::marksOf(MarksExchange::readFile(path, rate));
}

// The renderer's picture as an image; across, turned in the same pass so that time runs from
// left to right and low frequencies lie at the bottom (one copy of a picture that may be large,
// not three).
QImage imageOf(const Processor::SonogramRenderer& renderer, bool across) {
    const int w = int(renderer.width());
    const int h = int(renderer.height());
    const uint32_t* pixels = renderer.pixels().data();
    if (!across) {
        QImage picture(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            std::memcpy(picture.scanLine(y), pixels + uint64_t(y) * uint64_t(w),
                        sizeof(uint32_t) * uint64_t(w));
        }
        return picture;
    }
    QImage picture(h, w, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = pixels + uint64_t(y) * uint64_t(w);
        for (int x = 0; x < w; ++x) {
            reinterpret_cast<uint32_t*>(picture.scanLine(w - 1 - x))[y] = row[x];
        }
    }
    return picture;
}

std::string pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(pngQuality);
    if (!writer.write(image)) {
        throw std::runtime_error(writer.errorString().toStdString());
    }
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// The layout and marks are kept apart from the renderer because finish() still needs them after
// freeing it. Members are destroyed in reverse order, so the renderer goes before the job's hold
// on the track.
struct RenderBatch::Job {
    size_t index = 0;
    std::string input;
    std::string output;
    std::shared_ptr<TrackAudio> track;
    PictureLayout layout;
    std::vector<Mark> marks;
    std::unique_ptr<Processor::SonogramRenderer> renderer;
};

RenderBatch::RenderBatch(const RenderOptions& options) : options_(options) {}

// Defined here because the header only declares Processor::Processor, and unique_ptr needs the
// complete type to delete it.
RenderBatch::~RenderBatch() = default;

std::vector<std::string> RenderBatch::inputsOf(const RenderOptions& options) {
    std::vector<std::string> inputs = options.files;
    if (!options.filesFrom.empty()) {
        std::vector<std::string> listed;
        if (options.filesFrom == "-") {
            listed = FileShards::readList(std::cin);
        } else {
            std::ifstream list(options.filesFrom, std::ios::binary);
            if (!list) {
                throw std::runtime_error("Can't open " + options.filesFrom + ": " +
                                         std::strerror(errno));
            }
            listed = FileShards::readList(list);
        }
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    if (options.sharded) {
        return FileShards::shard(inputs, options.shardIndex, options.shardCount);
    }
    return FileShards::withoutDuplicates(inputs);
}

std::string RenderBatch::outputOf(const std::string& input, const std::string& outputDir) {
    const fs::path in(input);
    const fs::path dir = outputDir.empty() ? in.parent_path() : fs::path(outputDir);
    return (dir / (in.stem().string() + ".png")).string();
}

// Returns a job ready for requests, or null when the input needs no picture and its progress entry
// is already closed. A throw means the input failed, and run() then reports it and closes the
// entry.
std::unique_ptr<RenderBatch::Job> RenderBatch::prepare(size_t index, const std::string& input,
                                                       RenderProgress& progress) {
    auto job = std::make_unique<Job>();
    job->index = index;
    job->input = input;
    job->output = outputOf(input, options_.outputDir);
    // A set: a list read with --files-from may name many thousands of files.
    if (!outputs_.insert(job->output).second) {
        // The name is claimed before the files are looked at, so the first input holds it even if
        // it is then kept or fails: a/x.wav and b/x.wav with one output directory give a single
        // x.png.
        throw std::runtime_error("Can't write " + job->output +
                                 ": another input of this run is drawn there");
    }

    if (options_.keep) {
        std::error_code error;
        const auto pictureTime = fs::last_write_time(job->output, error);
        // Saved before the next call, because last_write_time clears the same error object on
        // success and would hide a missing picture.
        const bool pictureThere = !error;
        const auto inputTime = fs::last_write_time(input, error);
        if (pictureThere && !error && pictureTime > inputTime) {
            progress.finish(index, "Kept " + job->output + " (newer than " + input + ")");
            return nullptr;
        }
    }

    // "Can't open <path>: <reason>" from the sound file's opener.
    job->track = std::make_shared<TrackAudio>(input);
    const AudioParams& params = job->track->params;
    if (!SampleFormat::isSupported(params) || params.channels == 0) {
        throw std::runtime_error("Can't draw " + input + ": its sample format is not supported");
    }
    const uint32_t first = options_.firstChannel == 0 ? 0 : options_.firstChannel - 1;
    if (first >= params.channels) {
        throw std::runtime_error("Can't draw " + input + ": it has " +
                                 std::to_string(params.channels) +
                                 (params.channels == 1 ? " channel" : " channels") +
                                 ", so it has no channel " + std::to_string(first + 1));
    }

    const double rate = params.rate > 0 ? double(params.rate) : 44100.0;
    const uint64_t frames = params.frames;
    const uint64_t step = options_.step;
    const uint64_t totalRows = Processor::SonogramRenderer::rowsOf(frames, step);
    if (totalRows == 0) {
        progress.message("Nothing to draw in " + input + ": it has no frames");
        progress.finish(index, "");
        return nullptr;
    }
    const auto startFrame = std::min<uint64_t>(
        frames, static_cast<uint64_t>(std::llround(options_.startSeconds * rate)));
    uint64_t endFrame = frames;
    if (options_.lengthSeconds) {
        endFrame = std::min<uint64_t>(frames, startFrame + static_cast<uint64_t>(std::llround(
                                                               *options_.lengthSeconds * rate)));
    }
    // Both bounds round up, so a row belongs when its first frame is at or after the start and
    // before the end. At step 256, frames 1000 to 2000 give firstRow 1255 / 256 = 4 (frame 1024)
    // and endRow 2255 / 256 = 8, so the last row is 7, starting at frame 1792.
    const uint64_t firstRow = (startFrame + step - 1) / step;
    const uint64_t endRow = std::min(totalRows, (endFrame + step - 1) / step);
    if (endRow <= firstRow) {
        progress.message("Nothing to draw in " + input + ": no row starts within --start and " +
                         "--length");
        progress.finish(index, "");
        return nullptr;
    }

    Processor::RenderSettings settings;
    settings.windowSize = options_.windowSize;
    settings.step = step;
    settings.firstChannel = first;
    settings.picture = options_.picture;
    settings.firstRow = firstRow;
    settings.rowCount = endRow - firstRow;
    settings.timePixels = options_.across ? options_.width : options_.height;
    settings.frequencyPixels = options_.across ? options_.height : options_.width;
    const uint64_t timePixels = settings.timePixels ? settings.timePixels : settings.rowCount;
    const uint64_t frequencyPixels =
        settings.frequencyPixels ? settings.frequencyPixels : settings.windowSize / 2;
    // With 1024 frequency pixels a row takes 4096 bytes, so 262,144 time pixels just fit into 1
    // GiB. The second test also catches time counts so large that the product would wrap round,
    // and it keeps the casts below lossless.
    if (timePixels * frequencyPixels * 4 > largestPicture || timePixels > (1u << 30)) {
        throw std::runtime_error("Can't draw " + input + ": its picture would be " +
                                 std::to_string(frequencyPixels) + " × " +
                                 std::to_string(timePixels) +
                                 " pixels; scale it with --height (--width with --across)");
    }
    settings.timePixels = static_cast<uint32_t>(timePixels);
    settings.frequencyPixels = static_cast<uint32_t>(frequencyPixels);

    job->layout.rate = rate;
    job->layout.step = step;
    job->layout.firstRow = settings.firstRow;
    job->layout.rowCount = settings.rowCount;
    job->layout.timePixels = settings.timePixels;
    job->layout.frequencyPixels = settings.frequencyPixels;
    job->layout.axis = Processor::FrequencyAxis(options_.picture.scale, rate, settings.windowSize);
    job->layout.across = options_.across;

    if (!options_.marks.empty()) {
        job->marks = readMarks(marksPathFor(options_.marks, input), rate);
    }
    job->renderer =
        std::make_unique<Processor::SonogramRenderer>(*processor_, job->track, settings);
    return job;
}

// Reports a std::exception itself and returns false, so run() can drop the job from its list
// either way.
bool RenderBatch::finish(Job& job, RenderProgress& progress) {
    try {
        QImage picture = imageOf(*job.renderer, options_.across);
        // imageOf() made a copy, so the renderer and the job's hold on the audio can go before
        // annotating and encoding take memory of their own.
        job.renderer.reset();
        job.track.reset();
        if (!job.marks.empty() || options_.ruler) {
            const PictureAnnotator annotator(job.layout);
            // Marks come before rulers: the layout gives positions in the bare picture, which the
            // margins would shift.
            annotator.drawMarks(picture, job.marks);
            if (options_.ruler) {
                picture = annotator.withRulers(picture);
            }
        }
        std::string bytes;
        try {
            bytes = pngBytes(picture);
        } catch (const std::exception& error) {
            throw std::runtime_error("Can't write " + job.output + ": " + error.what());
        }
        AtomicFileWriter::writeFile(job.output, bytes);
        progress.finish(job.index, "Wrote " + job.output);
        return true;
    } catch (const std::exception& error) {
        progress.message(error.what());
        progress.finish(job.index, "");
        return false;
    }
}

int RenderBatch::run(const std::vector<std::string>& inputs) {
    const bool terminal = isatty(fileno(stdout)) != 0;
    RenderProgress progress(std::cout, std::cerr, terminal);
    bool failed = false;
    if (!options_.outputDir.empty()) {
        std::error_code error;
        fs::create_directories(options_.outputDir, error);
        if (error) {
            progress.message("Can't make the directory " + options_.outputDir + ": " +
                             error.message());
            return 1;
        }
    }

    unsigned jobs = options_.jobs;
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    // The pool has one worker per job; at most that many requests run at once, a few more wait
    // in its queue so that no worker idles while this thread writes a picture.
    Processor::setLogicalProcessorCountSource([jobs] { return jobs > 1 ? jobs - 1 : 1u; });
    ProcessorOwner owner;
    processor_ = std::make_unique<Processor::Processor>(&owner);
    // With one job a single request is out at a time; 4 jobs allow 8, and 32 or more allow 64. The
    // count source above answers 1 for both one and two jobs, so this limit tells them apart.
    const uint64_t inFlightLimit = jobs == 1 ? 1 : std::min<uint64_t>(64, 2 * uint64_t{jobs});
    const size_t activeLimit = std::max<size_t>(2, jobs);

    std::mutex mutex;
    std::condition_variable answered;
    uint64_t answers = 0;
    uint64_t pushed = 0;
    std::deque<std::unique_ptr<Job>> active;
    size_t next = 0;
    uint64_t activeBytes = 0;
    while (next < inputs.size() || !active.empty()) {
        // The budget is tested before a file is added, so the sum may pass it by one picture, and
        // a picture larger than the budget is still drawn.
        while (active.size() < activeLimit && activeBytes < activePictureBudget &&
               next < inputs.size()) {
            const size_t index = next++;
            std::unique_ptr<Job> job;
            try {
                job = prepare(index, inputs[index], progress);
            } catch (const std::exception& error) {
                progress.message(error.what());
                progress.finish(index, "");
                failed = true;
                continue;
            }
            if (!job) {
                continue;
            }
            // Captures run()'s locals by reference, so no answer may arrive after they are gone.
            // Counting under the lock keeps a wakeup from slipping between the wait's test and its
            // sleep.
            job->renderer->onRequestDone = [&] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++answers;
                }
                answered.notify_one();
            };
            progress.update(index, job->input, 0.0);
            activeBytes += pictureBytes(*job->renderer);
            active.push_back(std::move(job));
        }

        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // One snapshot, taken before pushing, serves the whole pass. It can only lag behind,
            // so pushed - seen at worst overstates what is in flight.
            seen = answers;
        }
        for (auto& job : active) {
            if (pushed - seen >= inFlightLimit) {
                break;
            }
            // Files opened first are served first and later ones get the room left over. With a
            // limit of 8 and 5 in flight, the first file is asked for up to 3.
            pushed += job->renderer->pushRequests(uint32_t(inFlightLimit - (pushed - seen)));
        }

        for (auto it = active.begin(); it != active.end();) {
            Job& job = **it;
            if (!job.renderer->finished()) {
                const double total = double(std::max<uint64_t>(1, job.renderer->requestCount()));
                progress.update(job.index, job.input, double(job.renderer->requestsDone()) / total);
                ++it;
                continue;
            }
            // Taken off first because finish() frees the renderer that the size is read from.
            activeBytes -= pictureBytes(*job.renderer);
            // finish() stands on the left of || so that it runs even when an earlier file has
            // failed.
            failed = !finish(job, progress) || failed;
            it = active.erase(it);
        }

        if (!active.empty()) {
            // Answers counted since the snapshot, for instance while a picture was being written,
            // end the wait at once; the 100 ms limit gives the loop another turn even without one.
            std::unique_lock<std::mutex> lock(mutex);
            answered.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return answers != seen; });
        }
    }
    // The processor was given a pointer to the local owner, so it must go before run() returns.
    processor_.reset();
    return failed ? 1 : 0;
}
