#include "core/SettingsMisc.h"

#include <json/json.h>

namespace Settings {

void SettingsMisc::setDefaults() {
    default_fftwin = 2048;
    default_step_frames = 256;
    brush_size = 16;
}

void SettingsMisc::saveSection(Json::Value& section) {
    section["default_fftwin"] = Json::UInt(default_fftwin);
    section["default_step_frames"] = Json::UInt(default_step_frames);
    section["brush_size"] = Json::UInt(brush_size);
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
    const Json::Value& brush = section["brush_size"];
    if (brush.isIntegral() && brush.asLargestInt() >= minimumBrushSize &&
        brush.asLargestInt() <= maximumBrushSize) {
        brush_size = brush.asUInt();
    }
}

} // namespace Settings
