#pragma once

#include "audio/TrackAudio.h"
#include "core/JsonDocument.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

// Small steps the project suites share: an edit under the track's lock, the message an action
// throws, and the project file as read back.
namespace projecttest {

inline void cut(TrackAudio& track, uint64_t position, uint64_t frames) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    ASSERT_TRUE(track.removeAudio(position, frames));
}

inline std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

inline Json::Value projectFile(const std::filesystem::path& directory) {
    Json::Value root;
    readJsonDocument((directory / "tembrix_project.json").string(), root);
    return root;
}

} // namespace projecttest
