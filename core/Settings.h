#pragma once

#include "core/SettingsAudioParams.h"
#include "core/SettingsBases.h"
#include "core/SettingsGui.h"
#include "core/SettingsMisc.h"
#include "core/SettingsToolBar.h"

#include <string>

namespace Settings {

// The value of USERPROFILE, else HOME, else HOMEDRIVE + "\" + HOMEPATH; the string is left alone
// when none is set. Returns whether the result is not empty.
bool homeDirectory(std::string& out);

// The user's preferences: read from ".tembrix.json" in the home directory on construction
// (every failure ignored) and written back on destruction. GUI thread only.
class Settings {
public:
    Settings();
    virtual ~Settings();

    // An empty path keeps settingsPath. Throws std::runtime_error when the file is not JSON.
    void load(const std::string& path = std::string());
    // An empty path keeps settingsPath. A file that cannot be written is silently skipped.
    void save(const std::string& path = std::string());

    SettingsToolBar toolbar;
    SettingsGui gui;
    SettingsBases bases;
    SettingsAudioParams audioParams;
    SettingsMisc misc;
    std::string settingsPath;
};

} // namespace Settings
