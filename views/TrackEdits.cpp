#include "views/TrackEdits.h"

#include "audio/AudioBlock.h"
#include "audio/AudioFile.h"
#include "audio/TrackAudio.h"
#include "core/AtomicFileWriter.h"
#include "core/SampleFormat.h"
#include "processor/BandFilter.h"
#include "processor/BrushFilter.h"
#include "processor/BrushMask.h"
#include "processor/PieceRenderer.h"
#include "processor/Processor.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace TrackEdits {

const char* const saveFilter =
    "Sound files (*.wav *.wave *.flac *.aif *.aiff *.ogg *.oga *.opus *.mp3 *.w64 *.caf *.au);;"
    "WAV files (*.wav *.wave);;FLAC files (*.flac);;AIFF files (*.aif *.aiff);;"
    "Ogg Vorbis files (*.ogg *.oga);;Opus files (*.opus);;MP3 files (*.mp3);;"
    "Wave64 files (*.w64);;CAF files (*.caf);;AU files (*.au);;All files (*)";

namespace {

constexpr uint64_t clipboardMemoryLimit = 4194304;
// -20 dBFS of the 16-bit full scale.
constexpr double levelPeak = 3276.7;

uint64_t framesFrom(const TrackAudio& track, uint64_t first, uint64_t count) {
    const uint64_t total = track.params.frames;
    return first >= total ? 0 : std::min(count, total - first);
}

// The reason at the end of a file writer's message ("Can't write <path>: <reason>"), so that
// the message names the file the user chose rather than the temporary one.
std::string reasonOf(const std::exception& error) {
    const std::string message = error.what();
    const size_t colon = message.rfind(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

} // namespace

void writeFrames(TrackAudio& track, uint64_t first, uint64_t count, const std::string& path) {
    auto failure = [&path](const std::string& reason) {
        std::string message = "Can't create or overwrite file: " + path;
        if (!reason.empty()) {
            message += ": " + reason;
        }
        return std::runtime_error(message);
    };
    std::lock_guard<std::mutex> lock(*track.mutex);
    // The samples go to a file beside the target that replaces it once whole: a failure leaves
    // what was there, and a track that reads the very file it is written to keeps its audio.
    AtomicFileWriter writer(path);
    std::string temporary;
    try {
        temporary = writer.begin();
    } catch (const std::exception& error) {
        throw failure(reasonOf(error));
    }
    // Any channel count and rate the chosen container holds; the track's width where the
    // container allows it.
    AudioFile file;
    if (!file.open(temporary, AudioFile::Write | AudioFile::AnyFormat, &track.params)) {
        throw failure(file.error());
    }
    const uint64_t frames = framesFrom(track, first, count);
    track.seek(static_cast<int32_t>(first));
    const uint64_t done = copyInChunks(
        frames, track.params.frameSize(),
        [&track](void* buffer, uint64_t n) { return track.read(buffer, n); },
        [&file](const void* buffer, uint64_t n) { return file.writeFrames(buffer, n); });
    const std::string writeError = file.error();
    file.close();
    if (done != frames) {
        throw failure(writeError.empty() ? "the track's samples could not all be read"
                                         : writeError);
    }
    try {
        writer.commit();
    } catch (const std::exception& error) {
        throw failure(reasonOf(error));
    }
}

bool overwrite(TrackAudio& track, uint64_t first, uint64_t count, Fill fill) {
    if (!SampleFormat::isSupported(track.params) || track.params.channels == 0) {
        throw std::runtime_error("This track's samples cannot be changed.");
    }
    const uint64_t frames = framesFrom(track, first, count);
    if (frames == 0) {
        return false;
    }
    AudioParams params = track.params;
    params.frames = 0;
    AudioBlock block(params, true, clipboardMemoryLimit);
    const uint32_t channels = params.channels;
    const double rate = params.rate ? params.rate : 44100.0;
    const bool pcm16 = params.isPcm16();
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> noise(-levelPeak, levelPeak);
    // Values are made at the 16-bit scale and stored in the track's own format.
    std::vector<int16_t> samples;
    std::vector<float> values;
    std::vector<uint8_t> stored;
    for (uint64_t done = 0; done < frames;) {
        const uint64_t chunk = std::min(frames - done, copyChunkFrames);
        samples.assign(chunk * channels, 0);
        values.assign(chunk * channels, 0.0f);
        for (uint64_t i = 0; i < chunk && fill != Fill::Silence; ++i) {
            double value = 0;
            if (fill == Fill::Noise) {
                value = noise(random);
            } else {
                value = levelPeak * std::sin(2.0 * M_PI * 1000.0 * double(done + i) / rate);
            }
            for (uint32_t c = 0; c < channels; ++c) {
                samples[i * channels + c] = static_cast<int16_t>(std::lround(value));
                values[i * channels + c] = static_cast<float>(value);
            }
        }
        const void* frameData = samples.data();
        if (!pcm16) {
            stored.resize(chunk * params.frameSize());
            SampleFormat::fromFloat(values.data(), 32768.0f, values.size(), params, stored.data());
            frameData = stored.data();
        }
        if (block.write(frameData, chunk) != chunk) {
            return false;
        }
        done += chunk;
    }
    std::lock_guard<std::mutex> lock(*track.mutex);
    return track.insertAudio(first, block, false);
}

namespace {

using Progress = std::function<bool(uint64_t done, uint64_t total)>;
// Renders frames first ... first + count - 1 of an edit's output as floats.
using Render = Processor::PieceRenderer::Piece;

void checkChangeable(const TrackAudio& track) {
    if (!SampleFormat::isSupported(track.params) || track.params.channels == 0 ||
        track.params.rate == 0) {
        throw std::runtime_error("This track's samples cannot be changed.");
    }
}

// The span to filter, clipped to the track's end; false when nothing lies there.
bool bandSpan(const TrackAudio& track, const Processor::BandSelection& band,
              Processor::BandSelection& span) {
    checkChangeable(track);
    const uint64_t frames = framesFrom(track, band.start, band.length);
    if (frames == 0 || band.high <= band.low) {
        return false;
    }
    span = band;
    span.length = frames;
    return true;
}

// An edit's output over frames start ... start + length - 1 in the track's format into block.
// Any thread: the track's mutex is taken for each read only. False when cancelled or the block
// cannot take the frames.
bool renderEdit(TrackAudio& track, const AudioParams& params, uint64_t start, uint64_t length,
                const Render& render, AudioBlock& block, const Progress& progress) {
    const Processor::ShortTimeTransform::Reader reader =
        Processor::BandFilter::trackReader(track, true);
    std::vector<float> values;
    std::vector<uint8_t> stored;
    for (uint64_t done = 0; done < length;) {
        const uint64_t chunk = std::min(length - done, copyChunkFrames);
        values.resize(chunk * params.channels);
        const auto partial = [&](uint64_t part, uint64_t) {
            return !progress || progress(done + part, length);
        };
        if (!render(reader, start + done, chunk, values.data(), partial)) {
            return false;
        }
        stored.resize(chunk * params.frameSize());
        SampleFormat::fromFloat(values.data(), 1.0f, values.size(), params, stored.data());
        if (block.write(stored.data(), chunk) != chunk) {
            return false;
        }
        done += chunk;
    }
    return true;
}

AudioParams blockParams(const TrackAudio& track) {
    AudioParams params = track.params;
    params.frames = 0;
    return params;
}

// Renders the edit into a new block and writes it over the span as one undoable step.
bool writeEdit(TrackAudio& track, uint64_t start, uint64_t length, const Render& render,
               const Progress& progress) {
    const AudioParams params = blockParams(track);
    AudioBlock block(params, true, clipboardMemoryLimit);
    if (!renderEdit(track, params, start, length, render, block, progress)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(*track.mutex);
    return track.insertAudio(start, block, false);
}

// writeEdit from the GUI thread: the rendering runs on a thread of its own while the GUI thread
// keeps its events going and shows a progress dialog once half a second has passed; the span is
// written on the GUI thread at the end.
bool writeEditShowingProgress(QWidget* parent, const QString& label, TrackAudio& track,
                              uint64_t start, uint64_t length, const Render& render) {
    const AudioParams params = blockParams(track);
    AudioBlock block(params, true, clipboardMemoryLimit);
    constexpr int steps = 1000;
    std::atomic<int> reached{0};
    std::atomic<bool> cancelled{false};
    std::future<bool> work = std::async(std::launch::async, [&] {
        return renderEdit(track, params, start, length, render, block,
                          [&](uint64_t part, uint64_t total) {
                              reached = static_cast<int>(total == 0 ? steps : part * steps / total);
                              return !cancelled.load();
                          });
    });
    QProgressDialog dialog(label, "Cancel", 0, steps, parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    dialog.setValue(0);
    while (work.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (dialog.wasCanceled()) {
            cancelled = true;
        }
        dialog.setValue(std::min(reached.load(), steps - 1));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    dialog.setValue(steps);
    if (!work.get()) { // rethrows what the work threw
        return false;
    }
    std::lock_guard<std::mutex> lock(*track.mutex);
    return track.insertAudio(start, block, false);
}

// An edit in pieces, as the workers render it (or as one piece on the calling thread): its span
// (clipped to the track's end), how far a piece's reading reaches past its ends, and the piece
// size.
struct PooledEdit {
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t reach = 0;
    uint64_t pieceFrames = 0;
    Processor::PieceRenderer::MakePiece makePiece;
    // Work on the track before the pieces, if the edit needs any.
    std::function<void(const Processor::ShortTimeTransform::Reader& read)> prepare;
};

// Frames of a long edit read and rendered at a time, so that its memory stays bounded: 8 MB
// of input in stereo.
constexpr uint64_t batchFrames = uint64_t(1) << 20;

PooledEdit bandPooled(const Processor::BandSelection& span, const AudioParams& params) {
    auto filter = std::make_shared<Processor::BandFilter>(span, params.rate, params.channels);
    PooledEdit edit;
    edit.start = span.start;
    edit.length = span.length;
    // The transform reads a window beyond the frames it renders at either end.
    edit.reach = filter->windowSize();
    edit.pieceFrames =
        Processor::PieceRenderer::pieceFramesFor(filter->stretchFrames(), params.rate);
    edit.makePiece = Processor::PieceRenderer::copiesOf(filter);
    return edit;
}

bool brushPooled(const TrackAudio& track, const Processor::BrushMask& mask,
                 Processor::BrushMode mode, PooledEdit& edit) {
    checkChangeable(track);
    if (mask.empty()) {
        return false;
    }
    auto filter = std::make_shared<Processor::BrushFilter>(mask, mode, track.params.rate,
                                                           track.params.channels);
    edit.start = filter->start();
    edit.length = framesFrom(track, filter->start(), filter->length());
    if (edit.length == 0) {
        return false;
    }
    edit.reach = filter->windowSize();
    edit.pieceFrames =
        Processor::PieceRenderer::pieceFramesFor(filter->stretchFrames(), track.params.rate);
    edit.prepare = [filter](const Processor::ShortTimeTransform::Reader& read) {
        filter->prepare(read);
    };
    edit.makePiece = Processor::PieceRenderer::copiesOf(filter);
    return true;
}

// The edit rendered on the calling thread: its preparation, then one piece over the whole span.
Render wholeRender(TrackAudio& track, const PooledEdit& edit) {
    if (edit.prepare) {
        edit.prepare(Processor::BandFilter::trackReader(track, true));
    }
    return edit.makePiece();
}

// Waits for one batch's pieces, given the pieces of the batches before and of the whole edit;
// false when the edit was cancelled. Throws what a piece threw.
using WatchBatch =
    std::function<bool(Processor::PieceRenderer& batch, uint64_t piecesBefore, uint64_t pieces)>;

// Renders the edit into block batch by batch: each batch's input, its frames and the reach at
// either end, is read once under the track's mutex and its pieces render side by side on the
// workers. Batches are whole pieces, so the pieces add up to those of the whole span.
bool renderPooled(Processor::Processor& processor, TrackAudio& track, const PooledEdit& edit,
                  AudioBlock& block, const WatchBatch& watch) {
    const AudioParams params = blockParams(track);
    const uint64_t piece = std::max<uint64_t>(edit.pieceFrames, 1);
    const uint64_t batch = std::max<uint64_t>(batchFrames / piece, 1) * piece;
    const uint64_t pieces = (edit.length + piece - 1) / piece;
    if (edit.prepare) {
        edit.prepare(Processor::BandFilter::trackReader(track, true));
    }
    uint64_t piecesBefore = 0;
    for (uint64_t done = 0; done < edit.length;) {
        const uint64_t count = std::min(batch, edit.length - done);
        const int64_t inputFirst =
            static_cast<int64_t>(edit.start + done) - static_cast<int64_t>(edit.reach);
        const uint64_t inputFrames = count + 2 * edit.reach;
        std::vector<float> input(inputFrames * params.channels);
        {
            std::lock_guard<std::mutex> lock(*track.mutex);
            Processor::BandFilter::trackReader(track, false)(inputFirst, inputFrames, input.data());
        }
        Processor::PieceRenderer renderer(processor, params, edit.start + done, count, piece,
                                          edit.reach, std::move(input), inputFirst, edit.makePiece);
        if (!watch(renderer, piecesBefore, pieces)) {
            return false;
        }
        const std::vector<uint8_t>& output = renderer.output();
        const uint64_t frameSize = params.frameSize();
        for (uint64_t written = 0; written < count;) {
            const uint64_t chunk = std::min(count - written, copyChunkFrames);
            if (block.write(output.data() + written * frameSize, chunk) != chunk) {
                return false;
            }
            written += chunk;
        }
        piecesBefore += renderer.pieces();
        done += count;
    }
    return true;
}

bool writePooled(Processor::Processor& processor, TrackAudio& track, const PooledEdit& edit,
                 const Progress& progress) {
    AudioBlock block(blockParams(track), true, clipboardMemoryLimit);
    const bool rendered =
        renderPooled(processor, track, edit, block,
                     [&progress](Processor::PieceRenderer& batch, uint64_t before, uint64_t all) {
                         return batch.run([&](uint64_t done, uint64_t) {
                             return !progress || progress(before + done, all);
                         });
                     });
    if (!rendered) {
        return false;
    }
    std::lock_guard<std::mutex> lock(*track.mutex);
    return track.insertAudio(edit.start, block, false);
}

// writePooled from the GUI thread: its events keep going and a progress dialog counting the
// pieces shows once half a second has passed; its Cancel withdraws the pieces.
bool writePooledShowingProgress(QWidget* parent, const QString& label,
                                Processor::Processor& processor, TrackAudio& track,
                                const PooledEdit& edit) {
    AudioBlock block(blockParams(track), true, clipboardMemoryLimit);
    const uint64_t piece = std::max<uint64_t>(edit.pieceFrames, 1);
    const int steps =
        static_cast<int>(std::min<uint64_t>((edit.length + piece - 1) / piece, INT_MAX));
    QProgressDialog dialog(label, "Cancel", 0, steps, parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    dialog.setValue(0);
    const bool rendered =
        renderPooled(processor, track, edit, block,
                     [&](Processor::PieceRenderer& batch, uint64_t before, uint64_t) {
                         while (!batch.wait(std::chrono::milliseconds(10))) {
                             if (dialog.wasCanceled()) {
                                 batch.cancel();
                                 break;
                             }
                             const uint64_t done = before + batch.piecesDone();
                             dialog.setValue(static_cast<int>(std::min<uint64_t>(done, steps - 1)));
                             QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                         }
                         // A Cancel that came as the batch ended still counts.
                         const bool finished = batch.finish();
                         return finished && !dialog.wasCanceled();
                     });
    dialog.setValue(steps);
    if (!rendered) {
        return false;
    }
    std::lock_guard<std::mutex> lock(*track.mutex);
    return track.insertAudio(edit.start, block, false);
}

} // namespace

bool filterBand(TrackAudio& track, const Processor::BandSelection& band,
                const std::function<bool(uint64_t done, uint64_t total)>& progress) {
    Processor::BandSelection span;
    if (!bandSpan(track, band, span)) {
        return false;
    }
    const PooledEdit edit = bandPooled(span, track.params);
    return writeEdit(track, edit.start, edit.length, wholeRender(track, edit), progress);
}

bool filterBand(Processor::Processor& processor, TrackAudio& track,
                const Processor::BandSelection& band,
                const std::function<bool(uint64_t done, uint64_t total)>& progress) {
    Processor::BandSelection span;
    if (!bandSpan(track, band, span)) {
        return false;
    }
    return writePooled(processor, track, bandPooled(span, track.params), progress);
}

bool filterBandShowingProgress(QWidget* parent, TrackAudio& track,
                               const Processor::BandSelection& band,
                               Processor::Processor* processor) {
    Processor::BandSelection span;
    if (!bandSpan(track, band, span)) {
        return false;
    }
    const QString label = "Filtering the band...";
    const PooledEdit edit = bandPooled(span, track.params);
    if (processor) {
        return writePooledShowingProgress(parent, label, *processor, track, edit);
    }
    return writeEditShowingProgress(parent, label, track, edit.start, edit.length,
                                    wholeRender(track, edit));
}

bool applyBrush(TrackAudio& track, const Processor::BrushMask& mask, Processor::BrushMode mode,
                const std::function<bool(uint64_t done, uint64_t total)>& progress) {
    PooledEdit edit;
    if (!brushPooled(track, mask, mode, edit)) {
        return false;
    }
    return writeEdit(track, edit.start, edit.length, wholeRender(track, edit), progress);
}

bool applyBrush(Processor::Processor& processor, TrackAudio& track,
                const Processor::BrushMask& mask, Processor::BrushMode mode,
                const std::function<bool(uint64_t done, uint64_t total)>& progress) {
    PooledEdit edit;
    if (!brushPooled(track, mask, mode, edit)) {
        return false;
    }
    return writePooled(processor, track, edit, progress);
}

bool applyBrushShowingProgress(QWidget* parent, TrackAudio& track, const Processor::BrushMask& mask,
                               Processor::BrushMode mode, Processor::Processor* processor) {
    const QString label =
        mode == Processor::BrushMode::Erase ? "Erasing under the brush..." : "Filling in...";
    PooledEdit edit;
    if (!brushPooled(track, mask, mode, edit)) {
        return false;
    }
    if (processor) {
        return writePooledShowingProgress(parent, label, *processor, track, edit);
    }
    return writeEditShowingProgress(parent, label, track, edit.start, edit.length,
                                    wholeRender(track, edit));
}

} // namespace TrackEdits
