#include "audio/TrackAudio.h"

#include "audio/AudioBlock.h"
#include "audio/AudioFile.h"
#include "core/AtomicFileWriter.h"
#include "core/JsonDocument.h"
#include "core/RegularFile.h"

#include <json/json.h>

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

const uint64_t trackMemoryLimit = 1048576;

const char* const disagreement =
    "Incorrect TrackAudio history: the blocks do not match what the history rebuilds.";

uint64_t addSaturated(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

bool isJsonInteger(const Json::Value& value) {
    return value.type() == Json::intValue || value.type() == Json::uintValue;
}

// A whole-content view: every stored frame, whatever window the block shows.
void showAllStored(AudioBlock& view) {
    view.offset = 0;
    view.trailer = 0;
    view.seek(0);
}

} // namespace

TrackAudio::TrackAudio(const AudioParams& trackParams) {
    validateAudioParams(trackParams);
    params = trackParams;
    params.frames = 0;
    history.bindFirst(&first);
    changeCounter_ = 1;
}

TrackAudio::TrackAudio(Unchecked, const AudioParams& trackParams) {
    params = trackParams;
    params.frames = 0;
    history.bindFirst(&first);
    changeCounter_ = 1;
}

std::shared_ptr<TrackAudio> TrackAudio::inFormat(const AudioParams& params) {
    return std::shared_ptr<TrackAudio>(new TrackAudio(Unchecked{}, params));
}

TrackAudio::TrackAudio(const std::string& soundFilePath) {
    history.bindFirst(&first);
    auto block = std::make_unique<AudioBlock>(soundFilePath);
    block->id = 0;
    block->contentId = 0;
    nextBlockId = 1;
    nextContentId = 1;
    params = block->params;
    params.frames = block->length();
    first = block.get();
    blocksById[0] = first;
    blocks.push_back(std::move(block));
    name_ = soundFilePath;
    path_ = fs::u8path(soundFilePath);
    changeCounter_ = 1;
}

TrackAudio::~TrackAudio() {
    history.clear();
    blocksById.clear();
    first = nullptr;
    blocks.clear();
}

std::string TrackAudio::hash() {
    hashText_ = std::to_string(params.rate) + std::to_string(params.bits) +
                std::to_string(params.channels) + std::to_string(params.frames);
    return hashText_;
}

std::string TrackAudio::path() const {
    return path_.u8string();
}

// Every walk of the chain stops after as many steps as the track has blocks, so even a chain
// that a damaged index made loop cannot hang a reader.
void TrackAudio::rebuildPlaces() const {
    placeBlocks_.clear();
    placeEnds_.clear();
    uint64_t end = 0;
    size_t steps = 0;
    for (AudioBlock* block = first; block && steps < blocks.size(); block = block->next, ++steps) {
        end += block->length();
        placeBlocks_.push_back(block);
        placeEnds_.push_back(end);
    }
    placesValid_ = true;
}

// After many edits the chain is long, and every read starts with a find: a walk from the first
// block made a read after 1000 pastes cost about four times one of the plain file.
TrackAudio::Place TrackAudio::find(uint64_t position) const {
    if (!placesValid_) {
        rebuildPlaces();
    }
    Place place;
    // The first block that ends after position; blocks showing no frames end where the one
    // before them does and are passed over, as a walk would.
    const auto found = std::upper_bound(placeEnds_.begin(), placeEnds_.end(), position);
    const auto index = static_cast<size_t>(found - placeEnds_.begin());
    if (index > 0) {
        place.before = placeBlocks_[index - 1];
    }
    if (index == placeBlocks_.size()) {
        return place;
    }
    place.block = placeBlocks_[index];
    place.offset = position - (placeEnds_[index] - place.block->length());
    return place;
}

// The length follows the chain, and views learn that they must draw again.
void TrackAudio::contentChanged() {
    recountFrames();
    ++changeCounter_;
}

void TrackAudio::recountFrames() {
    placesValid_ = false;
    uint64_t frames = 0;
    size_t steps = 0;
    for (AudioBlock* block = first; block && steps < blocks.size(); block = block->next, ++steps) {
        frames += block->length();
    }
    params.frames = frames;
}

uint64_t TrackAudio::seek(int32_t position, bool query) {
    if (query || (position >= 0 && static_cast<uint64_t>(position) == readPosition)) {
        return readPosition;
    }
    if (position >= 0 && static_cast<uint64_t>(position) < params.frames) {
        readPosition = static_cast<uint64_t>(position);
    } else if (params.frames > 0) {
        readPosition = params.frames - 1;
    } else {
        readPosition = 0;
    }
    return readPosition;
}

uint64_t TrackAudio::read(void* buffer, uint64_t frames) {
    if (frames == 0 || !buffer) {
        return 0;
    }
    const Place place = find(readPosition);
    if (!place.block) {
        return 0;
    }
    const uint64_t frameSize = params.frameSize();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t copied = 0;
    uint64_t k = place.offset;
    size_t steps = 0;
    for (AudioBlock* block = place.block; block && copied < frames && steps < blocks.size();
         block = block->next, ++steps) {
        const uint64_t length = block->length();
        const uint64_t m = std::min(frames - copied, length > k ? length - k : 0);
        if (m > 0) {
            block->seek(k);
            if (block->read(out + copied * frameSize, m) < m) {
                return 0;
            }
            copied += m;
        }
        k = 0;
    }
    readPosition += copied;
    return copied;
}

uint64_t TrackAudio::readAt(void* buffer, uint64_t frames, int32_t position) {
    seek(position);
    if (position < 0 || readPosition != static_cast<uint64_t>(position)) {
        return 0;
    }
    return read(buffer, frames);
}

AudioBlock* TrackAudio::newBlock(const AudioBlock* source) {
    std::unique_ptr<AudioBlock> block;
    if (source) {
        block = std::make_unique<AudioBlock>(*source);
    } else {
        block = std::make_unique<AudioBlock>(params, false, trackMemoryLimit);
        block->contentId = nextContentId++;
    }
    block->id = nextBlockId++;
    AudioBlock* raw = block.get();
    blocks.push_back(std::move(block));
    blocksById[raw->id] = raw;
    return raw;
}

AudioBlock* TrackAudio::makeRoom(uint64_t position, uint64_t frames, bool insertMode) {
    AudioBlock* n = nullptr;
    try {
        n = newBlock(nullptr);
    } catch (const std::exception&) {
        history.cancel();
        return nullptr;
    }
    linkNewBlock(n, position, frames, insertMode);
    return n;
}

void TrackAudio::linkNewBlock(AudioBlock* n, uint64_t position, uint64_t frames, bool insertMode) {
    const Place at = find(position);
    AudioBlock* b = at.block;
    const uint64_t k = at.offset;
    AudioBlock* p = at.before;
    Place end;
    if (!insertMode) {
        end = find(addSaturated(position, frames));
    }
    AudioBlock* e = end.block;
    const uint64_t d = end.offset;

    history.recordBlock(n);
    history.recordBlock(b);
    history.recordBlock(e);
    history.recordBlock(p);

    try {
        if (insertMode) {
            if (k > 0) {
                const uint64_t length = b->length();
                AudioBlock* c = newBlock(b);
                history.recordBlock(c);
                c->next = b->next;
                b->next = n;
                n->next = c;
                b->trailer += length - k;
                c->offset += k;
            } else {
                if (p) {
                    p->next = n;
                } else {
                    first = n;
                }
                n->next = b;
            }
        } else {
            if (!e) {
                n->next = nullptr;
            } else if (e != b) {
                e->offset += d;
                n->next = e;
            } else {
                AudioBlock* c = newBlock(b);
                history.recordBlock(c);
                c->offset += d;
                c->next = b->next;
                n->next = c;
            }
            if (k > 0) {
                const uint64_t length = b->length();
                b->next = n;
                b->trailer += length - k;
            } else if (p) {
                p->next = n;
            } else {
                first = n;
            }
        }
    } catch (...) {
        history.commit();
        throw;
    }
    history.commit();
}

// Forgets the block made last, which nothing links to yet, and gives its numbers back. A spill
// file it wrote goes with it.
void TrackAudio::discardNewestBlock(uint32_t blockId, uint32_t contentId) {
    std::string spill;
    AudioBlock* block = blocks.back().get();
    if (block->kind == AudioBlock::File && block->file) {
        spill = block->file->path();
    }
    blocksById.erase(block->id);
    blocks.pop_back();
    nextBlockId = blockId;
    nextContentId = contentId;
    if (!spill.empty()) {
        std::error_code ec;
        fs::remove(fs::u8path(spill), ec);
    }
}

bool TrackAudio::insertAudio(uint64_t position, AudioBlock& source, bool insertMode) {
    const uint64_t frames = source.params.frames;
    if (frames == 0 || !sameFormat(source.params, params)) {
        return false;
    }
    // The new content is filled before it is linked: a copy that ends short (a full disk) or
    // throws leaves the chain and the history as they were.
    const uint32_t blockId = nextBlockId;
    const uint32_t contentId = nextContentId;
    AudioBlock* n = newBlock(nullptr);
    uint64_t copied = 0;
    try {
        AudioBlock whole(source);
        showAllStored(whole);
        n->seek(0);
        copied = copyToBlock(*n, whole, frames);
    } catch (...) {
        discardNewestBlock(blockId, contentId);
        throw;
    }
    if (copied != frames) {
        discardNewestBlock(blockId, contentId);
        return false;
    }
    try {
        linkNewBlock(n, position, frames, insertMode);
    } catch (...) {
        // The step is committed whatever happened; keep the length true to the chain.
        contentChanged();
        throw;
    }
    contentChanged();
    return true;
}

bool TrackAudio::removeAudio(uint64_t position, uint64_t frames) {
    const Place at = find(position);
    if (!at.block) {
        history.cancel();
        return false;
    }
    AudioBlock* b = at.block;
    const uint64_t k = at.offset;
    const Place end = find(addSaturated(position, frames));
    AudioBlock* e = end.block;
    const uint64_t d = end.offset;

    history.recordBlock(b);
    if (e && e != b) {
        history.recordBlock(e);
    }
    try {
        const uint64_t length = b->length();
        if (!e) {
            b->next = nullptr;
        } else if (e == b) {
            AudioBlock* c = newBlock(b);
            c->offset += d;
            c->next = b->next;
            b->next = c;
            history.recordNewBlock(c);
        } else {
            b->next = e;
            e->offset += d;
        }
        b->trailer += length - k;
    } catch (...) {
        history.commit();
        contentChanged();
        throw;
    }
    contentChanged();
    history.commit();
    return true;
}

bool TrackAudio::undo() {
    if (!history.undo()) {
        return false;
    }
    contentChanged();
    return true;
}

bool TrackAudio::redo() {
    if (!history.redo()) {
        return false;
    }
    contentChanged();
    return true;
}

void TrackAudio::clear() {
    placesValid_ = false;
    history.clear();
    blocksById.clear();
    contentFiles_.clear();
    savedContents_.clear();
    first = nullptr;
    blocks.clear();
    params.frames = 0;
    readPosition = 0;
    nextBlockId = 0;
    nextContentId = 0;
}

namespace {

bool sameDirectory(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) {
        return false;
    }
    if (a == b) {
        return true;
    }
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// The directory itself, without a trailing separator, so that its parent is the one to sync.
fs::path withoutTrailingSeparator(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path();
}

// Creates the directory and its missing parents and makes each new entry durable.
void createDirectories(const fs::path& directory) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path p = withoutTrailingSeparator(directory); !p.empty() && !fs::exists(p, error);
         p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    // A trailing separator can make the creation report false although it made the directory,
    // so the result is checked on disk as well.
    if (!fs::create_directories(directory) && !fs::is_directory(directory)) {
        throw std::runtime_error("Cannot create directory");
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const fs::path parent = it->parent_path();
        AtomicFileWriter::syncDirectory((parent.empty() ? fs::path(".") : parent).u8string());
    }
}

} // namespace

void TrackAudio::save(const std::string& directory) {
    const fs::path target = fs::u8path(directory);
    const bool same = sameDirectory(path_, target);
    const fs::path previousPath = path_;
    const std::set<uint32_t> previousSaved = savedContents_;
    path_ = target;
    try {
        if (directory.size() < 2) {
            throw std::runtime_error("path is too short");
        }
        if (!fs::exists(path_)) {
            createDirectories(path_);
        }
        if (!fs::is_directory(path_)) {
            throw std::runtime_error("Cannot create directory: file with the same name exists.");
        }
        if (!same) {
            savedContents_.clear();
        }
        writeBlockFiles(path_, !same);
        writeIndex();
    } catch (...) {
        // A track must not claim a directory it failed to write: a later project save would
        // record it. Its own directory stays its own; what it holds there is still whole.
        if (!same) {
            path_ = previousPath;
            savedContents_ = previousSaved;
        }
        throw;
    }
}

void TrackAudio::writeBlockFiles(const fs::path& directory, bool overwrite) {
    std::set<uint32_t> handled;
    for (size_t i = 0; i < blocks.size(); ++i) {
        AudioBlock& block = *blocks[i];
        if (!handled.insert(block.contentId).second) {
            continue;
        }
        fs::path target = directory / (std::to_string(block.contentId) + ".wav");
        std::error_code ec;
        if (!overwrite && savedContents_.count(block.contentId) && fs::exists(target, ec)) {
            continue;
        }
        // A content read from that very file is already there; rewriting it would truncate the
        // file it is read from.
        if (block.kind == AudioBlock::File && block.file && !block.file->path().empty() &&
            fs::equivalent(fs::u8path(block.file->path()), target, ec)) {
            savedContents_.insert(block.contentId);
            continue;
        }
        // A file already under the content's number is not this track's: another project over
        // the same directory, or an earlier save, may need it. The content takes a free number
        // instead, claimed so that no other writer takes it meanwhile.
        auto writer = std::make_unique<AtomicFileWriter>(target.u8string());
        for (;;) {
            try {
                if (writer->claim()) {
                    break;
                }
            } catch (const std::exception&) {
                throw std::runtime_error("Cannot create file" + target.u8string());
            }
            const uint32_t number = freeContentNumber(directory);
            renumberContent(block.contentId, number);
            handled.insert(number);
            target = directory / (std::to_string(number) + ".wav");
            writer = std::make_unique<AtomicFileWriter>(target.u8string());
        }
        try {
            writeContentFile(writer->begin(), target, block);
            writer->commit();
        } catch (const std::exception& error) {
            const std::string message = error.what();
            if (message.rfind("Cannot ", 0) == 0) {
                throw;
            }
            throw std::runtime_error("Cannot write file" + target.u8string());
        }
        savedContents_.insert(block.contentId);
    }
}

// Writes all stored frames of the block's content into file, which becomes target.
void TrackAudio::writeContentFile(const std::string& file, const fs::path& target,
                                  AudioBlock& block) {
    AudioFile out;
    if (!out.open(file, AudioFile::Write | AudioFile::AnyFormat, &block.params)) {
        throw std::runtime_error("Cannot create file" + target.u8string());
    }
    AudioBlock whole(block);
    showAllStored(whole);
    const uint64_t written = copyToFile(out, whole, whole.params.frames);
    out.close();
    if (written != whole.params.frames) {
        throw std::runtime_error("Cannot write file" + target.u8string());
    }
}

// A content number no block of the track uses and no file of the directory holds.
uint32_t TrackAudio::freeContentNumber(const fs::path& directory) {
    std::set<uint32_t> used;
    for (const auto& block : blocks) {
        used.insert(block->contentId);
    }
    for (uint32_t number = nextContentId; number < UINT32_MAX; ++number) {
        std::error_code ec;
        if (!used.count(number) &&
            !fs::exists(fs::symlink_status(directory / (std::to_string(number) + ".wav"), ec))) {
            nextContentId = number + 1;
            return number;
        }
    }
    throw std::runtime_error("No free content number in " + directory.u8string());
}

// Blocks refer to their content by number only; the history refers to blocks, so it is not
// affected.
void TrackAudio::renumberContent(uint32_t from, uint32_t to) {
    for (const auto& block : blocks) {
        if (block->contentId == from) {
            block->contentId = to;
        }
    }
    const auto owner = contentFiles_.find(from);
    if (owner != contentFiles_.end()) {
        AudioBlock* file = owner->second;
        contentFiles_.erase(owner);
        contentFiles_[to] = file;
    }
    savedContents_.erase(from);
}

void TrackAudio::writeIndex() {
    Json::Value root(Json::objectValue);
    Json::Value& items = root["blocks"] = Json::Value(Json::arrayValue);
    for (const auto& block : blocks) {
        Json::Value item(Json::objectValue);
        item["id"] = Json::UInt(block->id);
        item["content_id"] = Json::UInt(block->contentId);
        item["offset"] = Json::UInt(block->offset & 0xffffffffu);
        item["trailer"] = Json::UInt(block->trailer & 0xffffffffu);
        items.append(item);
    }
    Json::Value audioParams(Json::objectValue);
    audioParamsToJson(audioParams, params);
    root["audio_params"] = audioParams;
    Json::Value historyObject(Json::objectValue);
    history.save(historyObject);
    root["history"] = historyObject;
    // Which block starts the chain; null for an empty chain. An index without it opens with the
    // block of the smallest id first.
    root["first"] = first ? Json::Value(Json::UInt(first->id)) : Json::Value();
    writeJsonDocument((path_ / "track.json").u8string(), root);
}

void TrackAudio::loadBlockItem(const Json::Value& item) {
    // Every number is a 32-bit unsigned value; a negative or larger one is a damaged item.
    auto usable = [&item](const char* key) {
        const Json::Value& value = item[key];
        return isJsonInteger(value) && value.isUInt();
    };
    if (!item.isObject() || !usable("id") || !usable("content_id") || !usable("offset") ||
        !usable("trailer")) {
        throw std::runtime_error("Incorrect block item.");
    }
    const uint32_t id = item["id"].asUInt();
    const uint32_t contentId = item["content_id"].asUInt();
    const uint64_t offset = item["offset"].asUInt();
    const uint64_t trailer = item["trailer"].asUInt();

    // Blocks of one content share the file the first of them opened, so a long history does
    // not hold one open file per block.
    std::unique_ptr<AudioBlock> block;
    const auto owner = contentFiles_.find(contentId);
    if (owner != contentFiles_.end()) {
        block = std::make_unique<AudioBlock>(*owner->second);
    } else {
        block =
            std::make_unique<AudioBlock>((path_ / (std::to_string(contentId) + ".wav")).u8string());
        contentFiles_[contentId] = block.get();
    }
    block->id = id;
    block->contentId = contentId;
    block->offset = offset;
    block->trailer = trailer;
    AudioBlock* raw = block.get();
    blocks.push_back(std::move(block));
    blocksById[id] = raw;
    nextBlockId = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(nextBlockId, uint64_t(id) + 1), UINT32_MAX));
    nextContentId = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(nextContentId, uint64_t(contentId) + 1), UINT32_MAX));
}

void TrackAudio::open(const std::string& directory) {
    path_ = fs::u8path(directory);
    if (directory.size() < 2) {
        throw std::runtime_error("path is too short");
    }
    std::error_code ec;
    if (!fs::is_directory(path_, ec)) {
        throw std::runtime_error("Cannot open directory.");
    }
    clear();
    try {
        loadIndex();
    } catch (...) {
        // A track that holds nothing of the directory must not claim it: a later save would
        // write its empty index over the one that failed to load.
        clear();
        path_.clear();
        // The library's own exceptions name neither the file nor what is wrong with it.
        try {
            throw;
        } catch (const Json::Exception&) {
            throw std::runtime_error("Incorrect TrackAudio index.");
        }
    }
    ++changeCounter_;
}

void TrackAudio::loadIndex() {
    // Only a regular file is read: a FIFO would block the open, a directory fail the read.
    std::string text;
    std::string reason;
    if (!readRegularFile((path_ / "track.json").u8string(), text, reason)) {
        throw std::runtime_error("Can't open TrackAudio index.");
    }
    std::istringstream in(text);
    Json::Value root;
    if (!parseJson(in, root) || !root.isObject()) {
        throw std::runtime_error("Can't parse TrackAudio index (incorrect json?)");
    }
    const Json::Value& items = root["blocks"];
    if (!items.isNull() && !items.isArray()) {
        throw std::runtime_error("Incorrect TrackAudio index: \"blocks\" is not a list.");
    }
    for (Json::ArrayIndex i = 0; i < items.size(); ++i) {
        loadBlockItem(items[i]);
    }
    const Json::Value& audioParams = root["audio_params"];
    if (!audioParams.isNull() && !audioParams.isObject()) {
        throw std::runtime_error("Incorrect audio_params in TrackAudio index.");
    }
    try {
        params = audioParamsFromJson(audioParams);
    } catch (const Json::Exception&) {
        throw std::runtime_error("Incorrect audio_params in TrackAudio index.");
    }
    // Indexes written before every width was read name no width for some formats; their
    // content files tell it.
    if (params.bits == 0 && !blocks.empty()) {
        const AudioParams& content = blocks.front()->params;
        params.bits = content.bits;
        params.isFloat = content.isFloat;
        params.isSigned = content.isSigned;
        params.bigendian = content.bigendian;
    }
    // Reading copies a block's frames into buffers sized for the track's frames.
    for (const auto& block : blocks) {
        if (block->params.bits != params.bits || block->params.isFloat != params.isFloat ||
            block->params.channels != params.channels) {
            throw std::runtime_error("Content file does not match the track's format: " +
                                     std::to_string(block->contentId) + ".wav");
        }
    }

    // The windows the index lists are the applied state; replaying the history must give the
    // same ones.
    std::vector<std::pair<uint64_t, uint64_t>> listed;
    listed.reserve(blocks.size());
    for (const auto& block : blocks) {
        listed.emplace_back(block->offset, block->trailer);
    }
    history.load(root["history"], blocksById);
    first = nullptr;
    history.reapply();
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (listed[i] != std::make_pair(blocks[i]->offset, blocks[i]->trailer)) {
            throw std::runtime_error(disagreement);
        }
    }
    // The first block as the applied steps leave it, when they say.
    bool rebuilt = false;
    for (uint64_t i = 0; i < history.indexNext; ++i) {
        rebuilt = rebuilt || history.records[i].hasFirst;
    }
    if (root.isMember("first")) {
        const Json::Value& firstId = root["first"];
        AudioBlock* listedFirst = nullptr;
        if (!firstId.isNull()) {
            if (!firstId.isUInt() || !blocksById.count(firstId.asUInt())) {
                throw std::runtime_error("Incorrect first block in TrackAudio index.");
            }
            listedFirst = blocksById[firstId.asUInt()];
        }
        if (rebuilt && listedFirst != first) {
            throw std::runtime_error(disagreement);
        }
        first = listedFirst;
    } else if (!rebuilt && !blocksById.empty()) {
        first = blocksById.begin()->second;
    }

    checkChains();
    // The index keeps only the low 32 bits of the length; the chain knows it exactly.
    recountFrames();
    skipStrayContentNumbers();
}

// A save that failed part-way may have left content files that the index does not know. New
// content must not take their numbers: the next save would keep such a file as its own.
void TrackAudio::skipStrayContentNumbers() {
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".wav") != 0) {
            continue;
        }
        const std::string digits = name.substr(0, name.size() - 4);
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const uint64_t number = std::stoull(digits);
        if (number < UINT32_MAX) {
            nextContentId = std::max<uint32_t>(nextContentId, static_cast<uint32_t>(number) + 1);
        }
    }
}

// Every state undo and redo can reach: a chain that ends, visits each block once and shows only
// frames the contents hold.
void TrackAudio::checkChain() const {
    // A walk that takes more steps than there are blocks has met one of them again.
    size_t steps = 0;
    for (const AudioBlock* block = first; block; block = block->next) {
        if (++steps > blocks.size()) {
            throw std::runtime_error(
                "Incorrect TrackAudio history: a block is linked into the chain twice.");
        }
        if (block->offset > block->params.frames ||
            block->trailer > block->params.frames - block->offset) {
            throw std::runtime_error(
                "Incorrect TrackAudio history: a block shows frames its content does not hold.");
        }
    }
}

// Walks undo to the start and redo to the end, checking each chain and that each step finds the
// blocks as it recorded them; then puts the applied state back.
void TrackAudio::checkChains() {
    std::vector<AudioBlockState> saved;
    saved.reserve(blocks.size());
    for (const auto& block : blocks) {
        saved.push_back({block->prev, block->next, block->offset, block->trailer, true});
    }
    AudioBlock* savedFirst = first;
    const uint64_t savedIndex = history.indexNext;
    auto restore = [&]() {
        for (size_t i = 0; i < blocks.size(); ++i) {
            blocks[i]->prev = saved[i].prev;
            blocks[i]->next = saved[i].next;
            blocks[i]->offset = saved[i].offset;
            blocks[i]->trailer = saved[i].trailer;
        }
        first = savedFirst;
        history.indexNext = savedIndex;
    };
    try {
        checkChain();
        while (history.canUndo()) {
            if (!history.stepFits(false)) {
                throw std::runtime_error(disagreement);
            }
            history.undo();
            checkChain();
        }
        while (history.canRedo()) {
            if (!history.stepFits(true)) {
                throw std::runtime_error(disagreement);
            }
            history.redo();
            checkChain();
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}
