/*
 * Turns the window geometry into JSON members and back. Loading checks the JSON type of each
 * member, so a missing or mistyped one falls back on its own without disturbing the others.
 */
#include "core/SettingsGui.h"

#include <json/json.h>

namespace Settings {

namespace {

// Numbers as the classic reader types them: small non-negative values are signed.
bool isSignedNumber(const Json::Value& v) {
    return v.type() == Json::intValue;
}
bool isUnsignedNumber(const Json::Value& v) {
    return v.type() == Json::uintValue;
}

uint32_t readSize(const Json::Value& v, uint32_t fallback) {
    // Zero and negative sizes take the fallback, so a stored width of 0 opens at 1024. Unsigned
    // values are above the signed range and need no sign check.
    if ((isSignedNumber(v) && v.asInt() > 0) || isUnsignedNumber(v)) {
        return v.asUInt();
    }
    return fallback;
}

int32_t readPosition(const Json::Value& v) {
    if (isSignedNumber(v) || isUnsignedNumber(v)) {
        return v.asInt();
    }
    return 0;
}

} // namespace

void SettingsGui::setDefaults() {
    width = 1024;
    height = 768;
    x = 0;
    y = 0;
    fullscreen = false;
}

void SettingsGui::saveSection(Json::Value& section) {
    section["width"] = Json::UInt(width);
    section["height"] = Json::UInt(height);
    section["x"] = Json::Int(x);
    section["y"] = Json::Int(y);
    // Stored as a number because loading goes through readPosition, which gives 0 for a JSON
    // boolean.
    section["fullscreen"] = Json::Int(fullscreen ? 1 : 0);
}

void SettingsGui::loadSection(const Json::Value& section) {
    if (section.isNull()) {
        setDefaults();
        return;
    }
    width = readSize(section["width"], 1024);
    height = readSize(section["height"], 768);
    x = readPosition(section["x"]);
    y = readPosition(section["y"]);
    fullscreen = readPosition(section["fullscreen"]) != 0;
}

} // namespace Settings
