#include "core/SettingsMisc.h"

#include <json/json.h>

namespace Settings {

void SettingsMisc::setDefaults() {
    default_fftwin = 2048;
    default_step_frames = 256;
}

void SettingsMisc::saveSection(Json::Value& section) {
    section["default_fftwin"] = Json::UInt(default_fftwin);
    section["default_step_frames"] = Json::UInt(default_step_frames);
}

void SettingsMisc::loadSection(const Json::Value& section) {
    setDefaults();
    if (section.isNull()) {
        return;
    }
    if (section["default_fftwin"].type() == Json::intValue) {
        default_fftwin = section["default_fftwin"].asUInt();
    }
    if (section["default_step_frames"].type() == Json::intValue) {
        default_step_frames = section["default_step_frames"].asUInt();
    }
}

} // namespace Settings
