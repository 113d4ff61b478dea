/*
 * Saves and restores the tool bar's layout, tool values and enabled flag. The layout is an array
 * because order matters, while the values are an object keyed by tool name.
 */
#include "core/SettingsToolBar.h"

#include <json/json.h>

#include <stdexcept>

namespace Settings {

SettingsToolBar::SettingsToolBar() {
    setDefaults();
}

std::vector<std::string> SettingsToolBar::defaultLayout() {
    return {"new",         "save",      "separator", "hand",      "select_time",
            "select_both", "separator", "stop",      "play",      "separator",
            "copy",        "paste",     "insert",    "separator", "cursor_async",
            "separator",   "timestep",  "separator", "info"};
}

void SettingsToolBar::setDefaults() {
    layout = defaultLayout();
    // Only this entry is reset; values held under other names stay in the map.
    states["timestep"] = 256;
    enabled = true;
}

void SettingsToolBar::saveSection(Json::Value& section) {
    section["enabled"] = enabled;
    for (const std::string& name : layout) {
        // append adds to what is there, so the section must arrive without a layout or names would
        // be doubled.
        section["layout"].append(name);
    }
    for (const auto& [name, value] : states) {
        section["states"][name] = Json::UInt(value);
    }
}

void SettingsToolBar::loadSection(const Json::Value& section) {
    setDefaults();
    if (section.isNull()) {
        return;
    }
    if (section["enabled"].isBool()) {
        enabled = section["enabled"].asBool();
    }
    const Json::Value& names = section["layout"];
    if (!names.isArray()) {
        return;
    }
    // The default names go only once a stored array is known to exist, so a missing layout keeps
    // them.
    layout.clear();
    const Json::Value& stored = section["states"];
    for (const Json::Value& element : names) {
        // Only strings, null and booleans name a tool; anything else ends loading here.
        if (!element.isString() && !element.isNull() && !element.isBool()) {
            throw std::runtime_error("tool bar layout holds a value that is not a name");
        }
        const std::string name = element.asString();
        layout.push_back(name);
        // A value is taken only for a tool in the layout; the object check comes first because
        // isMember needs an object.
        if (stored.isObject() && stored.isMember(name) && !stored[name].isNull()) {
            states[name] = stored[name].asUInt();
        }
    }
}

} // namespace Settings
