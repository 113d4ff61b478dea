// The settings file: bytes as ".tembrix.json" in the home directory, read when the settings are
// made at start-up and written back when they go. Errors are ignored as the settings rules say;
// the program must simply start.
#include "core/Settings.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("HOME", fuzzsupport::workDirectory().c_str(), 1);
    unsetenv("USERPROFILE");
    fuzzsupport::seedEmptyCorpora(*argc, *argv, [] {
        const fs::path path = fuzzsupport::workDirectory() / ".tembrix.json";
        {
            Settings::Settings settings;
            settings.gui.x = -20;
            settings.toolbar.states["play"] = 1;
        }
        return std::vector<std::string>{fuzzsupport::readText(path)};
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writeBytes(fuzzsupport::workDirectory() / ".tembrix.json", data, size);
    Settings::Settings settings;
    // What the tool bar and the main window do with what was read.
    for (const std::string& name : settings.toolbar.layout) {
        (void)settings.toolbar.states[name];
    }
    return 0;
}
