#pragma once

#include <iosfwd>
#include <string>

namespace Json {
class Value;
}

// Reads and parses a whole file (comments collected). Throws std::runtime_error
// "Can't open file: " + path or "Can't parse json: " + path.
void readJsonDocument(const std::string& path, Json::Value& root);

// Formats the value with the styled writer first, then replaces the file in one step (written
// beside it, synced, renamed over it). Throws std::runtime_error "Can't create or overwrite
// file: " + path when it cannot be written (a missing directory, a full disk); the old file is
// then left as it was.
void writeJsonDocument(const std::string& path, const Json::Value& root);

// The styled writer's text of a value, as every document of the program is stored.
std::string styledJson(const Json::Value& root);

// Parses a stream's whole text with comments collected; false when it is not JSON.
bool parseJson(std::istream& in, Json::Value& root);
