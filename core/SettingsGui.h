/*
 * Keeps the window's size, position and full-screen flag in public fields, which hold defaults
 * from construction until loadSection or a caller changes them.
 */
#pragma once

#include "core/SettingsAbstract.h"

#include <cstdint>

namespace Settings {

// Geometry of the main window.
class SettingsGui : public SettingsAbstract {
public:
    SettingsGui() { setDefaults(); }
    void setDefaults() override;
    void saveSection(Json::Value& section) override;
    void loadSection(const Json::Value& section) override;

    uint32_t width = 1024;
    uint32_t height = 768;
    int32_t x = 0;
    int32_t y = 0;
    bool fullscreen = false;
};

} // namespace Settings
