/*
 * Reads the "base.json" of a directory and appends one record for each usable element of its
 * "tracks" array. The document is parsed whole before the first record is made; the helpers then
 * turn an element's type, name, file and links into record fields. Nothing is cleared beforehand,
 * so a second openBaseFS adds to the records of the first, while basePath names only the latest
 * directory.
 */
#include "project/TracksBase.h"

#include "core/JsonDocument.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace TracksBase {

namespace {

void addStrings(const Json::Value& array, std::set<std::string>& out) {
    if (!array.isArray()) {
        return;
    }
    for (const Json::Value& item : array) {
        if (item.isString()) {
            out.insert(item.asString());
        }
    }
}

// JsonCpp 1.9 would turn a number into its text; a name or file must be a string (or a boolean,
// which the classic reader also converted), anything else is a conversion error.
std::string stringOf(const Json::Value& value) {
    if (value.isNumeric() || value.isArray() || value.isObject()) {
        throw Json::LogicError("Type is not convertible to string");
    }
    return value.asString();
}

// The match is exact: "marks" gives 1, but "Marks" or a missing type gives 0, and the track is
// still kept.
int32_t kindOf(const Json::Value& type) {
    if (!type.isString()) {
        return 0;
    }
    const std::string text = type.asString();
    if (text == "audio") {
        return 2;
    }
    if (text == "marks") {
        return 1;
    }
    return 0;
}

} // namespace

TracksBase::TracksBase() {
    baseRecords.push_back(std::make_shared<TracksBaseRecord>());
}

TracksBase::~TracksBase() = default;

void TracksBase::openBaseFS(const std::string& path, const std::string& name) {
    openBaseFS(path.c_str(), name.c_str());
}

void TracksBase::openBaseFS(const char* path, const char* /*name*/) {
    if (path == nullptr) {
        throw std::runtime_error("TracksBase::openBaseFS, filename == NULL");
    }
    // Set before the file is opened, so both keep the new values even when the load then throws.
    baseKind = 1;
    basePath = path;

    std::ifstream in(std::filesystem::path(basePath) / "base.json",
                     std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("TracksBase can't read index.");
    }
    Json::Value root;
    if (!parseJson(in, root)) {
        throw std::runtime_error("TracksBase can't read json document");
    }
    // isObject has to come first: JsonCpp throws its own error when a member is looked up by name
    // in an array.
    if (!root.isObject() || root["tracks"].isNull()) {
        throw std::runtime_error("TracksBase can't parse json document");
    }
    const Json::Value& tracks = root["tracks"];
    if (!tracks.isArray()) {
        return;
    }
    for (const Json::Value& element : tracks) {
        if (!element.isObject() || element["name"].isNull() || element["file"].isNull()) {
            continue;
        }
        auto record = std::make_shared<TracksBaseRecord>();
        record->recordKind = kindOf(element["type"]);
        // Both conversions may throw, so they run before anything is stored and a bad element
        // leaves no partial entry.
        record->name = stringOf(element["name"]);
        record->file = stringOf(element["file"]);
        addStrings(element["linked_filename"], record->linkedFilenames);
        addStrings(element["linked_hash"], record->linkedHashes);
        // Two records with the same file share one entry here; a record with an empty file is kept
        // without one.
        if (!record->file.empty()) {
            baseFiles.insert(record->file);
        }
        baseRecords.push_back(record);
    }
}

} // namespace TracksBase
