#include "core/Settings.h"

#include "core/AtomicFileWriter.h"
#include "core/JsonDocument.h"
#include "core/RegularFile.h"

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Settings {

bool homeDirectory(std::string& out) {
    if (const char* profile = std::getenv("USERPROFILE")) {
        out = profile;
    } else if (const char* home = std::getenv("HOME")) {
        out = home;
    } else if (const char* drive = std::getenv("HOMEDRIVE")) {
        const char* path = std::getenv("HOMEPATH");
        out = path ? std::string(drive) + "\\" + path : std::string();
    }
    return !out.empty();
}

Settings::Settings() {
    toolbar.setDefaults();
    gui.setDefaults();
    bases.setDefaults();
    audioParams.setDefaults();
    misc.setDefaults();
    std::string home;
    homeDirectory(home);
    settingsPath = home + "/" + ".tembrix.json";
    try {
        load();
    } catch (...) {
        // A missing or broken settings file leaves the defaults in force.
    }
}

Settings::~Settings() {
    save();
}

void Settings::load(const std::string& path) {
    if (!path.empty()) {
        settingsPath = path;
    }
    // Only a regular file is read: a FIFO in its place must not stop the program starting.
    std::string text;
    std::string reason;
    if (!readRegularFile(settingsPath, text, reason)) {
        throw std::runtime_error("Can't open " + settingsPath + ": " + reason);
    }
    std::istringstream in(text);
    Json::Value root;
    if (!parseJson(in, root)) {
        throw std::runtime_error("Can't parse settings file: " + settingsPath);
    }
    toolbar.loadSection(root["toolbar"]);
    gui.loadSection(root["gui"]);
    bases.loadSection(root["bases"]);
    audioParams.loadSection(root["audio_params"]);
    misc.loadSection(root["misc"]);
}

void Settings::save(const std::string& path) {
    if (!path.empty()) {
        settingsPath = path;
    }
    Json::Value root;
    toolbar.saveSection(root["toolbar"]);
    gui.saveSection(root["gui"]);
    bases.saveSection(root["bases"]);
    audioParams.saveSection(root["audio_params"]);
    misc.saveSection(root["misc"]);
    // A settings file cut short by a full disk or a crash would lose every preference; the old
    // file stays until the new one is whole.
    try {
        AtomicFileWriter::writeFile(settingsPath, styledJson(root));
    } catch (const std::exception&) {
        // Nothing is reported: the program is ending.
    }
}

} // namespace Settings
