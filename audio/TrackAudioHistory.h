#pragma once

#include <cstdint>
#include <map>
#include <vector>

class AudioBlock;
namespace Json {
class Value;
}

// The state of one block at one point of the history.
struct AudioBlockState {
    AudioBlock* prev = nullptr;
    AudioBlock* next = nullptr;
    uint64_t offset = 0;
    uint64_t trailer = 0;
    // False: the block did not exist at that point.
    bool exists = false;
};

// One block touched by an edit, before and after it.
struct AudioBlockChange {
    AudioBlock* block = nullptr;
    AudioBlockState oldState;
    AudioBlockState newState;
};

// One edit: the blocks it touched, in the order they were recorded, and the chain's first block
// before and after it (hasFirst false for steps loaded from an index that does not hold it).
struct AudioBlockRecord {
    std::vector<AudioBlockChange> changes;
    bool hasFirst = false;
    AudioBlock* firstOld = nullptr;
    AudioBlock* firstNew = nullptr;
};

// Undo and redo memory of one audio track. Holds pointers to blocks the track owns (the track
// keeps every block until it is cleared). No lock of its own: used under the track's mutex.
class TrackAudioHistory {
public:
    TrackAudioHistory() = default;
    TrackAudioHistory(const TrackAudioHistory&) = delete;
    TrackAudioHistory& operator=(const TrackAudioHistory&) = delete;

    // The track's first-block pointer; each step records it and undo and redo restore it.
    void bindFirst(AudioBlock** first) { first_ = first; }

    // Adds the block's current state as the old state of a change of the pending step.
    void recordBlock(AudioBlock* block);
    // Adds a block made by the pending step (no old state).
    void recordNewBlock(AudioBlock* block);
    // Closes the pending step with the blocks' current states; undone steps are dropped.
    void commit();
    void cancel();
    bool undo();
    bool redo();
    void clear();

    // Writes "records" (absent when empty) and "index_next" into the object.
    void save(Json::Value& object) const;
    // Replaces the history from the object; throws std::runtime_error for ids not in the map,
    // a change without a usable block, or an index_next out of range.
    void load(const Json::Value& object, const std::map<uint32_t, AudioBlock*>& blocksById);
    // Applies the new states of the applied steps in order (right after load).
    void reapply();

    // Whether the blocks the next redo (forward) or undo would touch, and the first block, are
    // now in the states that step starts from. False for a history that disagrees with itself.
    bool stepFits(bool forward) const;

    bool canUndo() const { return indexNext > 0; }
    bool canRedo() const { return indexNext < records.size(); }

    std::vector<AudioBlockChange> pending;
    std::vector<AudioBlockRecord> records;
    // Number of applied steps: records before it can be undone, the one at it redone.
    uint64_t indexNext = 0;

private:
    void beginPending();
    void addChange(AudioBlock* block, bool existing);

    AudioBlock** first_ = nullptr;
    bool pendingStarted_ = false;
    AudioBlock* pendingFirst_ = nullptr;
};
