#pragma once

#include "core/SettingsAbstract.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Settings {

// The tool bar's layout (tool names, left to right) and the value of every placed tool by name.
class SettingsToolBar : public SettingsAbstract {
public:
    SettingsToolBar();
    void setDefaults() override;
    void saveSection(Json::Value& section) override;
    void loadSection(const Json::Value& section) override;

    // The state of a tool; a name not in the map is added with 0.
    uint32_t& state(const std::string& name) { return states[name]; }
    // The same for reading: 0 for a name not in the map, which is left as it is.
    uint32_t stateOf(const std::string& name) const {
        const auto found = states.find(name);
        return found == states.end() ? 0 : found->second;
    }

    static std::vector<std::string> defaultLayout();

    std::vector<std::string> layout;
    std::map<std::string, uint32_t> states;
    bool enabled = true;
};

} // namespace Settings
