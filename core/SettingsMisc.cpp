/*
 * Stores the defaults for new views as JSON members and reads them back under type checks. Loading
 * starts from the defaults and overwrites only the members that pass, so settings files without
 * some members still load.
 */
#include "core/SettingsMisc.h"

#include <json/json.h>

namespace Settings {

void SettingsMisc::setDefaults() {
    default_fftwin = 2048;
    default_step_frames = 256;
    sonogram_brightness = 0.0;
    sonogram_contrast = defaultSonogramContrast;
    sonogram_colour_map = "channels";
    sonogram_frequency_axis = "linear";
    brush_size = 16;
}

void SettingsMisc::saveSection(Json::Value& section) {
    section["default_fftwin"] = Json::UInt(default_fftwin);
    section["default_step_frames"] = Json::UInt(default_step_frames);
    section["sonogram_brightness"] = sonogram_brightness;
    section["sonogram_contrast"] = sonogram_contrast;
    section["sonogram_colour_map"] = sonogram_colour_map;
    section["sonogram_frequency_axis"] = sonogram_frequency_axis;
    section["brush_size"] = Json::UInt(brush_size);
}

void SettingsMisc::loadSection(const Json::Value& section) {
    // Resetting first means nothing from an earlier load survives when a member is absent or has
    // the wrong type.
    setDefaults();
    if (section.isNull()) {
        return;
    }
    // The classic reader gives ordinary whole numbers this type; a fraction, a string or a missing
    // member keeps the default.
    if (section["default_fftwin"].type() == Json::intValue) {
        default_fftwin = section["default_fftwin"].asUInt();
    }
    if (section["default_step_frames"].type() == Json::intValue) {
        default_step_frames = section["default_step_frames"].asUInt();
    }
    // Picture values of another type keep their defaults; NaN and infinity are not JSON.
    if (section["sonogram_brightness"].isNumeric()) {
        // A whole number passes the check too, so a stored 3 is read as 3.0.
        sonogram_brightness = section["sonogram_brightness"].asDouble();
    }
    if (section["sonogram_contrast"].isNumeric()) {
        sonogram_contrast = section["sonogram_contrast"].asDouble();
    }
    if (section["sonogram_colour_map"].isString()) {
        sonogram_colour_map = section["sonogram_colour_map"].asString();
    }
    if (section["sonogram_frequency_axis"].isString()) {
        sonogram_frequency_axis = section["sonogram_frequency_axis"].asString();
    }
    const Json::Value& brush = section["brush_size"];
    // The range is tested on the wide signed value before narrowing, so -1 fails the lower bound
    // instead of wrapping to a large size. Both 1 and 256 are accepted.
    if (brush.isIntegral() && brush.asLargestInt() >= minimumBrushSize &&
        brush.asLargestInt() <= maximumBrushSize) {
        brush_size = brush.asUInt();
    }
}

} // namespace Settings
