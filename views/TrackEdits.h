#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;
class TrackAudio;
namespace Processor {
class BrushMask;
class Processor;
enum class BrushMode : uint32_t;
struct BandSelection;
} // namespace Processor

// Edits the track views offer on a selection, apart from the processor's clipboard commands.
// GUI thread; each takes the track's mutex for its reading or writing.
namespace TrackEdits {

enum class Fill { Silence, Noise, Tone };

// The file dialog filter of the formats writeFrames writes, for the dialogs that ask where.
extern const char* const saveFilter;

// Writes frames first ... first + count - 1 of the track (clipped to its end) to a new sound
// file, container by the path's extension (WAV, FLAC, AIFF, Ogg Vorbis, Opus, MP3, W64, CAF,
// AU ...), keeping the track's width where the container holds it (FLAC keeps 8, 16 and 24 bits
// and takes 24 for wider samples; Ogg and MP3 encode whatever comes). Throws std::runtime_error
// "Can't create or overwrite file: " + path + ": " + the reason when the file cannot be written.
void writeFrames(TrackAudio& track, uint64_t first, uint64_t count, const std::string& path);

// Overwrites frames first ... first + count - 1 (clipped to the track's end) with silence, white
// noise or a 1 kHz tone, both at -20 dBFS, as one undoable step, in the track's own format.
// False when nothing lies there. Throws std::runtime_error "This track's samples cannot be
// changed." for a format no samples can be made in.
bool overwrite(TrackAudio& track, uint64_t first, uint64_t count, Fill fill);

// Replaces the frames of the band's time span (clipped to the track's end) by the band filter's
// output (Processor::BandFilter), converted back to the track's own format, as one undoable step;
// nothing outside the span changes. progress gets frames done of the total and may cancel
// (false), leaving the track as it was. False when nothing lies there or it was cancelled.
// Throws std::runtime_error "This track's samples cannot be changed." for a format no samples
// can be made in.
bool filterBand(TrackAudio& track, const Processor::BandSelection& band,
                const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

// filterBand on the processor's workers: the span, with the transform's reach at either end,
// is read under the track's mutex a batch of about a million frames at a time, each batch cut
// into pieces rendered side by side, and written by the calling thread as one undoable step,
// bit-identical to filterBand. progress gets pieces done
// of the pieces and may cancel, which withdraws the pieces and leaves the track as it was. What
// a piece throws is thrown here.
bool filterBand(Processor::Processor& processor, TrackAudio& track,
                const Processor::BandSelection& band,
                const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

// filterBand from the GUI thread: the pieces render on the processor's workers (without a
// processor, on a thread of its own) while a progress dialog over parent, shown once the work
// has taken half a second, counts them and can cancel; the span is written on the GUI thread at
// the end.
bool filterBandShowingProgress(QWidget* parent, TrackAudio& track,
                               const Processor::BandSelection& band,
                               Processor::Processor* processor = nullptr);

// Erases the energy under a brush's painted area or fills the area from around it
// (Processor::BrushFilter), writing the edit's span (clipped to the track's end) as one undoable
// step; nothing outside the span changes. progress as for filterBand. False when nothing is
// painted, nothing lies under it or it was cancelled. Throws std::runtime_error "This track's
// samples cannot be changed." for a format no samples can be made in.
bool applyBrush(TrackAudio& track, const Processor::BrushMask& mask, Processor::BrushMode mode,
                const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

// applyBrush on the processor's workers, as the pooled filterBand renders (the Pen's analysis of
// the whole span comes first, on the calling thread).
bool applyBrush(Processor::Processor& processor, TrackAudio& track,
                const Processor::BrushMask& mask, Processor::BrushMode mode,
                const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

// applyBrush from the GUI thread, rendering off it with a progress dialog as
// filterBandShowingProgress does.
bool applyBrushShowingProgress(QWidget* parent, TrackAudio& track, const Processor::BrushMask& mask,
                               Processor::BrushMode mode,
                               Processor::Processor* processor = nullptr);

} // namespace TrackEdits
