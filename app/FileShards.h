#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The input list of a batch run and its share for one job of an array. Shards are decided from
// the list alone, so the jobs of a scheduler's array need no coordinator: every job sorts the
// same list the same way and takes its own contiguous part.
namespace FileShards {

// One path a line; a trailing carriage return is dropped and empty lines are skipped.
std::vector<std::string> readList(std::istream& in);

// The paths in order of first appearance, each once; paths are compared in their lexically
// normal form (no "./", no doubled separators), which is also the form returned.
std::vector<std::string> withoutDuplicates(const std::vector<std::string>& paths);

// Part index of count equal parts (sizes differ by at most one) of the paths in normal form,
// sorted byte by byte and de-duplicated. index counts from 0; count itself stands for 0, so the
// 1-based indices 1 ... count of some schedulers cover the list exactly once too.
std::vector<std::string> shard(const std::vector<std::string>& paths, uint64_t index,
                               uint64_t count);

// Reads "K/N" with 0 <= K <= N and N >= 1; false for anything else.
bool parseShard(const std::string& text, uint64_t& index, uint64_t& count);

} // namespace FileShards
