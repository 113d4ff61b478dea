#pragma once

#include <cstdint>
#include <string>

class TrackAudio;

// Edits the track views offer on a selection, apart from the processor's clipboard commands.
// GUI thread; each takes the track's mutex for its reading or writing.
namespace TrackEdits {

enum class Fill { Silence, Noise, Tone };

// Writes frames first ... first + count - 1 of the track (clipped to its end) to a new sound
// file, format by the path's extension, in the track's format. Throws std::runtime_error
// "Can't create or overwrite file: " + path when the file cannot be written.
void writeFrames(TrackAudio& track, uint64_t first, uint64_t count, const std::string& path);

// Overwrites frames first ... first + count - 1 (clipped to the track's end) with silence, white
// noise or a 1 kHz tone, both at -20 dBFS, as one undoable step. False when nothing lies there.
// Throws std::runtime_error "Only 16-bit tracks can be changed." for other formats.
bool overwrite(TrackAudio& track, uint64_t first, uint64_t count, Fill fill);

} // namespace TrackEdits
