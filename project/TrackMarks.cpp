#include "project/TrackMarks.h"

#include "core/JsonDocument.h"
#include "core/RegularFile.h"
#include "core/TextConvert.h"

#include <json/json.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// End of a mark's span, in 64 bits so that a mark near the top of the range does not wrap.
uint64_t endOf(uint32_t pos, uint32_t len) {
    return uint64_t(pos) + len;
}

// A stored number as the file means it: truncated toward zero to 64 bits, low 32 bits kept.
// Values beyond the 64-bit range read as 0 rather than being undefined.
uint32_t frameNumber(const Json::Value& value) {
    const double number = value.asDouble();
    if (!(number > -9223372036854775808.0 && number < 9223372036854775808.0)) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(number)));
}

// What the file may hold as a position or length: what converts to a number.
bool isNumberOrNull(const Json::Value& value) {
    return value.isNull() || value.isNumeric() || value.isBool();
}

// The band of a stored mark, when both bounds are numbers that make one; anything else leaves
// the mark without a band, as in files written before bands were kept.
void readBand(const Json::Value& item, Mark& mark) {
    const Json::Value& low = item["low_hz"];
    const Json::Value& high = item["high_hz"];
    if (!low.isNumeric() || !high.isNumeric()) {
        return;
    }
    const double lowHz = low.asDouble();
    const double highHz = high.asDouble();
    if (std::isfinite(lowHz) && std::isfinite(highHz) && lowHz >= 0.0 && lowHz <= highHz) {
        mark.hasBand = true;
        mark.lowHz = lowHz;
        mark.highHz = highHz;
    }
}

} // namespace

TrackMarks::TrackMarks() {
    name_ = "marks";
}

TrackMarks::~TrackMarks() = default;

bool TrackMarks::isFree(uint32_t pos, uint32_t len) const {
    if (len == 0) {
        len = 1;
    }
    auto after = marks_.lower_bound(pos);
    if (after != marks_.end() && after->first < endOf(pos, len)) {
        return false;
    }
    if (after != marks_.begin()) {
        const Mark& before = std::prev(after)->second;
        if (pos < endOf(before.pos, before.len)) {
            return false;
        }
    }
    return true;
}

bool TrackMarks::insertMark(const Mark& mark) {
    if (!isFree(mark.pos, mark.len)) {
        return false;
    }
    marks_[mark.pos] = mark;
    ++changeCounter_;
    return true;
}

std::vector<size_t> TrackMarks::insertMarks(const std::vector<Mark>& marks) {
    std::vector<size_t> refused;
    bool stored = false;
    for (size_t i = 0; i < marks.size(); ++i) {
        Mark mark = marks[i];
        if (mark.len == 0) {
            mark.len = 1;
        }
        if (!isFree(mark.pos, mark.len)) {
            refused.push_back(i);
            continue;
        }
        marks_[mark.pos] = mark;
        stored = true;
    }
    if (stored) {
        ++changeCounter_;
    }
    return refused;
}

bool TrackMarks::addMark(uint32_t pos, uint32_t len, const char* text, bool selected) {
    Mark mark;
    mark.pos = pos;
    mark.len = len == 0 ? 1 : len;
    mark.text = text != nullptr ? text : "";
    mark.selected = selected;
    return insertMark(mark);
}

std::optional<Mark> TrackMarks::findMark(uint32_t pos) const {
    auto it = marks_.find(pos);
    if (it == marks_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool TrackMarks::removeMark(uint32_t pos) {
    if (marks_.erase(pos) == 0) {
        return false;
    }
    ++changeCounter_;
    return true;
}

bool TrackMarks::removeSelectedMarks() {
    bool removed = false;
    for (auto it = marks_.begin(); it != marks_.end();) {
        if (it->second.selected) {
            it = marks_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) {
        ++changeCounter_;
    }
    return removed;
}

void TrackMarks::clearMarks() {
    marks_.clear();
    ++changeCounter_;
}

bool TrackMarks::setMarkText(uint32_t pos, const char* text) {
    auto it = marks_.find(pos);
    if (it == marks_.end()) {
        return false;
    }
    it->second.text = text != nullptr ? text : "";
    ++changeCounter_;
    return true;
}

bool TrackMarks::setMarkSelected(uint32_t pos, bool selected) {
    auto it = marks_.find(pos);
    if (it == marks_.end()) {
        return false;
    }
    it->second.selected = selected;
    return true;
}

void TrackMarks::deselectAll() {
    for (auto& entry : marks_) {
        entry.second.selected = false;
    }
}

uint32_t TrackMarks::queryMarks(uint32_t first, uint32_t step, Mark* out, uint32_t rows) const {
    uint32_t count = 0;
    auto it = marks_.lower_bound(first);
    if (it != marks_.begin()) {
        out[count++] = std::prev(it)->second;
    }
    for (uint32_t row = 0; row < rows; ++row) {
        it = marks_.lower_bound(first);
        if (it == marks_.end()) {
            break;
        }
        const uint32_t next = first + step;
        // Past the last frame there are no further rows; wrapping would return marks twice.
        const bool wrapped = next < first;
        first = next;
        if (wrapped || it->first < first) {
            out[count++] = it->second;
        }
        if (wrapped) {
            break;
        }
    }
    return count;
}

void TrackMarks::save(const std::string& path) {
    if (path.empty()) {
        throw std::runtime_error("empty filename");
    }
    Json::Value root(Json::objectValue);
    root["params"]["framerate"] = Json::UInt(44100);
    // JsonCpp's writer mangles bytes that are not UTF-8 (a bad byte takes the next character
    // with it), so such bytes are stored as U+FFFD.
    root["params"]["name"] = toValidUtf8(name());
    Json::Value& list = root["marks"];
    for (const auto& entry : marks_) {
        Json::Value item(Json::objectValue);
        item["pos"] = Json::UInt(entry.second.pos);
        item["len"] = Json::UInt(entry.second.len);
        item["text"] = toValidUtf8(entry.second.text);
        if (entry.second.hasBand) {
            item["low_hz"] = entry.second.lowHz;
            item["high_hz"] = entry.second.highHz;
        }
        list.append(item);
    }
    writeJsonDocument(path, root);
    path_ = path;
}

void TrackMarks::load(const std::string& path) {
    if (path.empty()) {
        throw std::runtime_error("TrackMarks::load(), empty filename");
    }
    clearMarks();
    // Only a regular file is read: a FIFO would block the open, a directory fail the read.
    std::string text;
    std::string reason;
    Json::Value root;
    if (!readRegularFile(path, text, reason)) {
        throw std::runtime_error("TrackMarks::load(), cannot read json document");
    }
    std::istringstream in(text);
    if (!parseJson(in, root) || !root.isObject()) {
        throw std::runtime_error("TrackMarks::load(), cannot read json document");
    }
    const Json::Value& list = root["marks"];
    if (list.isArray()) {
        for (const Json::Value& item : list) {
            if (!item.isObject()) {
                continue;
            }
            if (!isNumberOrNull(item["pos"]) || !isNumberOrNull(item["len"])) {
                clearMarks();
                throw std::runtime_error(
                    "TrackMarks::load(), a mark's position or length is not a number");
            }
            // A mark without a string text keeps its place with an empty text.
            Mark mark;
            mark.pos = frameNumber(item["pos"]);
            mark.len = frameNumber(item["len"]);
            if (mark.len == 0) {
                mark.len = 1;
            }
            if (item["text"].isString()) {
                mark.text = toValidUtf8(item["text"].asString());
            }
            readBand(item, mark);
            insertMark(mark);
        }
    }
    path_ = path;
    ++changeCounter_;
}
