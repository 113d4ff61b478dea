#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace TracksBase {

// One known track of a base: its kind (0 none, 1 marks, 2 audio), name, file and links.
struct TracksBaseRecord {
    int32_t recordKind = 0;
    std::string name;
    std::string file;
    std::set<std::string> linkedFilenames;
    std::set<std::string> linkedHashes;
};

// The index of a directory of known tracks ("base.json"), read into memory. Index 0 of
// baseRecords is an empty placeholder, so loaded records count from 1. GUI thread only.
class TracksBase {
public:
    TracksBase();
    virtual ~TracksBase();

    // Loads the index of the directory at path; name is not used. Throws std::runtime_error
    // with the index's messages (or JsonCpp's conversion error for a record of the wrong type);
    // records loaded before a failure stay.
    void openBaseFS(const char* path, const char* name);
    void openBaseFS(const std::string& path, const std::string& name);

    int32_t baseKind = 0;
    std::string basePath;
    std::vector<std::shared_ptr<TracksBaseRecord>> baseRecords;
    std::set<std::string> baseFiles;
};

} // namespace TracksBase
