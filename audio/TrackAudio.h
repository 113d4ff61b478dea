#pragma once

#include "audio/TrackAbstract.h"
#include "audio/TrackAudioHistory.h"
#include "core/AudioParams.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class AudioBlock;
namespace Json {
class Value;
}

// An audio track: a chain of audio blocks that show windows of shared content. Edits relink blocks
// and never copy existing audio; each edit is one undoable step of the history.
//
// Reading (seek, read, readAt) and editing (insertAudio, removeAudio, undo, redo, save, open,
// clear) must be called with *mutex held; readPosition is shared by every reader.
class TrackAudio : public TrackAbstract {
public:
    // An empty track; throws "Bad audio param: ..." for parameters a track cannot have.
    explicit TrackAudio(const AudioParams& params);
    // A track over one sound file, read in place; throws std::runtime_error
    // "Can't open <path>: <reason>" when the file cannot be opened. Name and path are the path.
    explicit TrackAudio(const std::string& soundFilePath);
    virtual ~TrackAudio();

    int type() override { return 2; }
    // Rate, bits, channels and frames in decimal, one after the other.
    std::string hash() override;

    // Sets readPosition (clamped into the track) unless query is set; returns it.
    uint64_t seek(int32_t position, bool query = false);
    // Copies frames from readPosition on and advances it; returns the frames copied.
    uint64_t read(void* buffer, uint64_t frames);
    // seek then read; 0 when the position is at or past the end.
    uint64_t readAt(void* buffer, uint64_t frames, int32_t position);
    // The sound file or track directory the track belongs to, as a narrow string.
    std::string path() const;

    // Puts every stored frame of source at position, inserting or overwriting.
    bool insertAudio(uint64_t position, AudioBlock& source, bool insertMode);
    // Removes frames from position on; false (and no history step) at or past the end.
    bool removeAudio(uint64_t position, uint64_t frames);
    bool undo();
    bool redo();
    void clear();

    // Writes the track as a track directory and makes it the track's path. Content files come
    // first, each under a number no other file holds, then the index replaces "track.json" in
    // one step, so an interrupted save leaves the directory's previous state whole. A save into
    // another directory that fails keeps the track's previous path.
    void save(const std::string& directory);
    // Replaces the content by that of a track directory.
    void open(const std::string& directory);

    // The track's format; params.frames is the length of the track.
    AudioParams params;
    uint64_t readPosition = 0;

    // Internal steps of the edits, public for tests and the track directory code.
    AudioBlock* makeRoom(uint64_t position, uint64_t frames, bool insertMode);
    AudioBlock* newBlock(const AudioBlock* source);
    // Takes the length from the chain; every change of the chain ends with it, and the index of
    // block positions that reads search is dropped with it.
    void recountFrames();
    // Writes the content files the directory lacks. With overwrite, no file already there counts
    // as one the track wrote (only the very files its blocks read do).
    void writeBlockFiles(const std::filesystem::path& directory, bool overwrite);
    void writeIndex();
    void loadBlockItem(const Json::Value& item);

    std::map<uint32_t, AudioBlock*> blocksById;
    std::vector<std::unique_ptr<AudioBlock>> blocks;
    AudioBlock* first = nullptr;
    TrackAudioHistory history;
    uint32_t nextBlockId = 0;
    uint32_t nextContentId = 0;

    // An empty track in a format a sound file or a saved index came with, which the checks of a
    // new track's parameters would refuse (any channel count and rate); open fills it.
    static std::shared_ptr<TrackAudio> inFormat(const AudioParams& params);

private:
    struct Unchecked {};
    TrackAudio(Unchecked, const AudioParams& params);
    void writeContentFile(const std::string& file, const std::filesystem::path& target,
                          AudioBlock& block);
    uint32_t freeContentNumber(const std::filesystem::path& directory);
    void renumberContent(uint32_t from, uint32_t to);
    // Records, links the new block n in at position and commits the step (makeRoom's work).
    void linkNewBlock(AudioBlock* n, uint64_t position, uint64_t frames, bool insertMode);
    void discardNewestBlock(uint32_t blockId, uint32_t contentId);
    void contentChanged();
    void skipStrayContentNumbers();
    // Where a frame position lies: its block and the offset in it, and the block before
    // (the chain's last block when the position is at or past the end).
    struct Place {
        AudioBlock* block = nullptr;
        uint64_t offset = 0;
        AudioBlock* before = nullptr;
    };
    // By a binary search of the index of block positions, which the first find after a change of
    // the chain rebuilds; the same answer as a walk of the chain from its first block.
    Place find(uint64_t position) const;
    void rebuildPlaces() const;
    // open's work once the track is cleared; throws for anything the index gets wrong.
    void loadIndex();
    // Refuses a loaded history that would damage the chain in any state undo or redo reach,
    // or that disagrees with itself.
    void checkChains();
    void checkChain() const;

    std::string hashText_;
    std::filesystem::path path_;
    // The block that owns the open file of each content loaded by open; later blocks of the
    // same content share it.
    std::map<uint32_t, AudioBlock*> contentFiles_;
    // Contents this track wrote into its directory (path_); any other file there may hold another
    // project's audio under the same number.
    std::set<uint32_t> savedContents_;
    // The chain's blocks in order and the frame each one ends at, for find; valid while
    // placesValid_. Readers hold the track's mutex, so find may fill them in.
    mutable std::vector<AudioBlock*> placeBlocks_;
    mutable std::vector<uint64_t> placeEnds_;
    mutable bool placesValid_ = false;
};
