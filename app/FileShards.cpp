/*
 * Turns a text list of paths into the part one job should handle. readList gives the raw lines,
 * parseShard the job's index and count, and shard normalises, sorts and cuts the list. Since the
 * cut depends on the sorted, de-duplicated list, jobs agree on it only if they are given the same
 * paths.
 */
#include "app/FileShards.h"

#include "app/CommandOptions.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace FileShards {

namespace {

// One spelling per path, so that "./a.wav" and "a.wav" count once.
std::string normalised(const std::string& path) {
    // This works on the text alone: the disk isn't read, so links and relative paths naming the
    // same file stay different.
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    return normal.empty() ? path : normal;
}

} // namespace

std::vector<std::string> readList(std::istream& in) {
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            paths.push_back(line);
        }
    }
    return paths;
}

std::vector<std::string> withoutDuplicates(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& given : paths) {
        const std::string path = normalised(given);
        // insert reports true just for a path not yet in the set, so the first appearance keeps
        // its place.
        if (seen.insert(path).second) {
            out.push_back(path);
        }
    }
    return out;
}

std::vector<std::string> shard(const std::vector<std::string>& paths, uint64_t index,
                               uint64_t count) {
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (const std::string& path : paths) {
        sorted.push_back(normalised(path));
    }
    // unique removes neighbouring equals only, so the sort has to come first.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (count == 0) {
        return sorted;
    }
    const uint64_t k = index % count;
    const uint64_t total = sorted.size();
    // Multiplying before dividing spreads the remainder: 10 paths in 3 parts give the ranges 0-3,
    // 3-6 and 6-10, the end not included. Each end is the next part's begin, so no path is lost or
    // taken twice.
    const auto begin = static_cast<long>(k * total / count);
    const auto end = static_cast<long>((k + 1) * total / count);
    return std::vector<std::string>(sorted.begin() + begin, sorted.begin() + end);
}

bool parseShard(const std::string& text, uint64_t& index, uint64_t& count) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    uint64_t k = 0;
    uint64_t n = 0;
    if (!CommandOptions::readWhole(text.substr(0, slash), k) ||
        !CommandOptions::readWhole(text.substr(slash + 1), n) || n == 0 || k > n) {
        return false;
    }
    // The caller's variables are written only after both numbers have passed.
    index = k;
    count = n;
    return true;
}

} // namespace FileShards
