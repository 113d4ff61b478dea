/*
 * Keeps undo and redo steps for a linked chain of audio blocks by copying the links, offset and
 * trailer of the touched blocks before and after an edit. recordBlock and recordNewBlock gather
 * changes in a pending step, which commit completes by reading the same blocks again. undo and
 * redo move indexNext through the records and write old or new states straight into the blocks and
 * the bound first pointer. save writes block pointers as ids, load resolves ids through the
 * caller's map, and reapply then brings the blocks up to the applied steps.
 */
#include "audio/TrackAudioHistory.h"

#include "audio/AudioBlock.h"

#include <json/json.h>

#include <stdexcept>

namespace {

AudioBlockState stateOf(const AudioBlock& block) {
    AudioBlockState state;
    state.prev = block.prev;
    state.next = block.next;
    state.offset = block.offset;
    state.trailer = block.trailer;
    state.exists = true;
    return state;
}

void applyState(AudioBlock* block, const AudioBlockState& state) {
    // A state that does not exist has no values to restore, so undoing a block's creation leaves
    // that block's own fields as they are.
    if (!block || !state.exists) {
        return;
    }
    block->prev = state.prev;
    block->next = state.next;
    block->offset = state.offset;
    block->trailer = state.trailer;
}

// Puts every block of the step, and the chain's first block, into the state before the step
// (forward false) or after it.
void applyRecord(const AudioBlockRecord& record, bool forward, AudioBlock** first) {
    for (const AudioBlockChange& change : record.changes) {
        applyState(change.block, forward ? change.newState : change.oldState);
    }
    // hasFirst is a flag of its own because a null first block is a valid value, the empty chain,
    // and must be written back like any other.
    if (record.hasFirst && first) {
        *first = forward ? record.firstNew : record.firstOld;
    }
}

// Marked noreturn so that lookUp can use it as the end of a branch without returning a value
// there.
[[noreturn]] void notInMap() {
    throw std::runtime_error("Error loading AudioBlockState: can't find AudioBlock in map.");
}

AudioBlock* lookUp(const Json::Value& id, const std::map<uint32_t, AudioBlock*>& blocksById) {
    // A negative, fractional or too large number is not an id of any block either.
    if (!id.isUInt()) {
        notInMap();
    }
    const auto found = blocksById.find(id.asUInt());
    if (found == blocksById.end()) {
        notInMap();
    }
    return found->second;
}

// A missing or non-numeric link is no link.
AudioBlock* linkFromJson(const Json::Value& object, const char* key,
                         const std::map<uint32_t, AudioBlock*>& blocksById) {
    const Json::Value& id = object[key];
    // Only a non-numeric link becomes null. A number has to name a known block, so -1 throws in
    // lookUp instead of cutting the chain.
    if (!id.isNumeric()) {
        return nullptr;
    }
    return lookUp(id, blocksById);
}

// A missing value counts as 0. Anything outside 0 to 4294967295 throws, as does a fraction.
uint64_t sizeFromJson(const Json::Value& value) {
    if (value.isNull()) {
        return 0;
    }
    if (!value.isUInt()) {
        throw std::runtime_error(
            "Error loading AudioBlockState: an offset or trailer is not a number of frames.");
    }
    return value.asUInt();
}

// A missing state is an empty one; anything but an object is a damaged index.
AudioBlockState stateFromJson(const Json::Value& object,
                              const std::map<uint32_t, AudioBlock*>& blocksById) {
    AudioBlockState state;
    if (object.isNull()) {
        return state;
    }
    if (!object.isObject()) {
        throw std::runtime_error("Error loading AudioBlockState: a state is not an object.");
    }
    const Json::Value& exists = object["exists"];
    if (!exists.isNull() && !exists.isBool()) {
        throw std::runtime_error("Error loading AudioBlockState: \"exists\" is not a boolean.");
    }
    // A missing "exists" is null, which jsoncpp converts to false, so such a state comes back
    // empty and its other members are not looked at.
    state.exists = exists.asBool();
    if (!state.exists) {
        return state;
    }
    state.prev = linkFromJson(object, "prev", blocksById);
    state.next = linkFromJson(object, "next", blocksById);
    state.offset = sizeFromJson(object["offset"]);
    state.trailer = sizeFromJson(object["trailer"]);
    return state;
}

Json::Value stateToJson(const AudioBlockState& state) {
    Json::Value object(Json::objectValue);
    object["exists"] = state.exists;
    // stateFromJson stops at a false "exists" too, so links or sizes written here would be ignored
    // on load.
    if (!state.exists) {
        return object;
    }
    if (state.prev) {
        object["prev"] = Json::UInt(state.prev->id);
    }
    if (state.next) {
        object["next"] = Json::UInt(state.next->id);
    }
    // Only the low 32 bits are written, which keeps the number within what sizeFromJson accepts.
    object["offset"] = Json::UInt(state.offset & 0xffffffffu);
    object["trailer"] = Json::UInt(state.trailer & 0xffffffffu);
    return object;
}

} // namespace

// Runs its body once per step and notes the chain's first block at that moment. The first record
// call therefore has to come before the edit moves the first pointer, or undo would restore the
// moved one.
void TrackAudioHistory::beginPending() {
    if (pendingStarted_) {
        return;
    }
    pendingStarted_ = true;
    pendingFirst_ = first_ ? *first_ : nullptr;
}

// Call this before changing the block, since the copy taken here is what undo writes back.
void TrackAudioHistory::recordBlock(AudioBlock* block) {
    addChange(block, true);
}

void TrackAudioHistory::recordNewBlock(AudioBlock* block) {
    addChange(block, false);
}

// A block that exists already gets its current state as the old one; a new block has none.
void TrackAudioHistory::addChange(AudioBlock* block, bool existing) {
    if (!block) {
        return;
    }
    beginPending();
    AudioBlockChange change;
    change.block = block;
    (existing ? change.oldState : change.newState) = stateOf(*block);
    pending.push_back(change);
}

// New states are read only here, so the edit must be finished and the recorded blocks still alive
// when this is called.
void TrackAudioHistory::commit() {
    // A step with no recorded block has not noted the first block yet; without this call firstOld
    // would be null, and undo would empty the chain.
    beginPending();
    AudioBlockRecord record;
    // The swap moves the gathered changes out without copying and leaves pending empty.
    record.changes.swap(pending);
    for (AudioBlockChange& change : record.changes) {
        change.newState = stateOf(*change.block);
    }
    if (first_) {
        record.hasFirst = true;
        record.firstOld = pendingFirst_;
        record.firstNew = *first_;
    }
    // Cuts off the undone steps, which no longer follow from the new state. With 5 records and
    // indexNext 3, records 3 and 4 go, the new step becomes record 3 and indexNext ends at 4.
    records.resize(indexNext);
    records.push_back(std::move(record));
    ++indexNext;
    cancel();
}

// Forgets the pending step only. Fields already changed in the blocks stay changed.
void TrackAudioHistory::cancel() {
    pending.clear();
    pendingStarted_ = false;
    pendingFirst_ = nullptr;
}

bool TrackAudioHistory::undo() {
    if (indexNext == 0) {
        return false;
    }
    // Steps back before applying, because indexNext points one past the last applied step. From 3,
    // undo applies the old states of records[2] and leaves 2; redo then applies the new states of
    // records[2] and returns to 3.
    --indexNext;
    applyRecord(records[indexNext], false, first_);
    return true;
}

bool TrackAudioHistory::redo() {
    if (indexNext >= records.size()) {
        return false;
    }
    applyRecord(records[indexNext], true, first_);
    ++indexNext;
    return true;
}

// Compares without changing anything. With indexNext 2, undo is checked against the new states of
// records[1] and redo against the old states of records[2].
bool TrackAudioHistory::stepFits(bool forward) const {
    // With no step in that direction there is nothing to disagree with, so the answer is true.
    if (forward ? indexNext >= records.size() : indexNext == 0) {
        return true;
    }
    const AudioBlockRecord& record = records[forward ? indexNext : indexNext - 1];
    for (const AudioBlockChange& change : record.changes) {
        const AudioBlockState& expected = forward ? change.oldState : change.newState;
        // A block the step creates has no old state, so a redo has nothing to compare it with.
        if (!change.block || !expected.exists) {
            continue;
        }
        const AudioBlock& block = *change.block;
        if (block.prev != expected.prev || block.next != expected.next ||
            block.offset != expected.offset || block.trailer != expected.trailer) {
            return false;
        }
    }
    if (record.hasFirst && first_ && *first_ != (forward ? record.firstOld : record.firstNew)) {
        return false;
    }
    return true;
}

// The blocks and the bound first pointer are left alone; only the memory of steps goes.
void TrackAudioHistory::clear() {
    cancel();
    records.clear();
    indexNext = 0;
}

void TrackAudioHistory::save(Json::Value& object) const {
    for (const AudioBlockRecord& record : records) {
        Json::Value recordObject(Json::objectValue);
        // Set to an empty array up front, so a step without changes still gets a list.
        Json::Value& changes = recordObject["changes"] = Json::Value(Json::arrayValue);
        for (const AudioBlockChange& change : record.changes) {
            Json::Value changeObject(Json::objectValue);
            changeObject["block"] = Json::UInt(change.block->id);
            changeObject["old"] = stateToJson(change.oldState);
            changeObject["new"] = stateToJson(change.newState);
            changes.append(changeObject);
        }
        if (record.hasFirst) {
            // Which block starts the chain before and after the step; a missing member is an
            // empty chain.
            Json::Value& first = recordObject["first"] = Json::Value(Json::objectValue);
            if (record.firstOld) {
                first["old"] = Json::UInt(record.firstOld->id);
            }
            if (record.firstNew) {
                first["new"] = Json::UInt(record.firstNew->id);
            }
        }
        // append copies the record, so it comes after the record is filled. It also adds to a list
        // already in the object, so the caller passes one without "records".
        object["records"].append(recordObject);
    }
    object["index_next"] = Json::UInt64(indexNext);
}

void TrackAudioHistory::load(const Json::Value& object,
                             const std::map<uint32_t, AudioBlock*>& blocksById) {
    // The former history is dropped before anything is checked, so an exception does not bring it
    // back.
    clear();
    // Checked before any member is looked up, since jsoncpp's const operator[] takes only an
    // object or null. A null object gives an empty history.
    if (!object.isNull() && !object.isObject()) {
        throw std::runtime_error("Error loading TrackAudioHistory: the history is not an object.");
    }
    const Json::Value& recordList = object["records"];
    if (!recordList.isNull() && !recordList.isArray()) {
        throw std::runtime_error("Error loading TrackAudioHistory: \"records\" is not a list.");
    }
    for (Json::ArrayIndex r = 0; r < recordList.size(); ++r) {
        const Json::Value& recordObject = recordList[r];
        if (!recordObject.isObject()) {
            throw std::runtime_error("Error loading TrackAudioHistory: a record is not an object.");
        }
        AudioBlockRecord record;
        const Json::Value& changes = recordObject["changes"];
        if (!changes.isNull() && !changes.isArray()) {
            throw std::runtime_error(
                "Error loading TrackAudioHistory: a record's \"changes\" is not a list.");
        }
        for (Json::ArrayIndex c = 0; c < changes.size(); ++c) {
            const Json::Value& changeObject = changes[c];
            if (!changeObject.isObject()) {
                throw std::runtime_error(
                    "Error loading TrackAudioHistory: a change is not an object.");
            }
            const Json::Value& id = changeObject["block"];
            if (!id.isUInt()) {
                throw std::runtime_error(
                    "Error loading AudioBlockState: a change has no usable block.");
            }
            AudioBlockChange change;
            change.block = lookUp(id, blocksById);
            change.oldState = stateFromJson(changeObject["old"], blocksById);
            change.newState = stateFromJson(changeObject["new"], blocksById);
            record.changes.push_back(change);
        }
        const Json::Value& first = recordObject["first"];
        // Without "first" hasFirst stays false, and undo and redo of this step leave the chain's
        // first pointer untouched.
        if (first.isObject()) {
            record.hasFirst = true;
            record.firstOld = linkFromJson(first, "old", blocksById);
            record.firstNew = linkFromJson(first, "new", blocksById);
        } else if (!first.isNull()) {
            throw std::runtime_error(
                "Error loading TrackAudioHistory: a record's \"first\" is not an object.");
        }
        records.push_back(std::move(record));
    }
    const Json::Value& index = object["index_next"];
    if (!index.isNull() && !index.isUInt()) {
        throw std::runtime_error("Incorrect index_next value for TrackAudioHistory loaded.");
    }
    // A missing index_next means no step is applied, so all loaded records wait for redo.
    const uint64_t indexValue = index.isNull() ? 0 : index.asUInt();
    // An index equal to the count is valid and means nothing is left to redo: 3 records allow 0 to
    // 3.
    if (indexValue > records.size()) {
        throw std::runtime_error("Incorrect index_next value for TrackAudioHistory loaded.");
    }
    indexNext = indexValue;
}

// Runs oldest to newest so that the last applied step wins. If step 0 sets a block's offset to 10
// and step 1 sets it to 25, it ends at 25. Undone records from indexNext on are skipped.
void TrackAudioHistory::reapply() {
    for (uint64_t i = 0; i < indexNext && i < records.size(); ++i) {
        applyRecord(records[i], true, first_);
    }
}
