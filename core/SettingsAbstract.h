#pragma once

namespace Json {
class Value;
}

namespace Settings {

// One section of the settings file, stored under its own key.
class SettingsAbstract {
public:
    virtual ~SettingsAbstract() = default;
    virtual void setDefaults() = 0;
    virtual void saveSection(Json::Value& section) = 0;
    virtual void loadSection(const Json::Value& section) = 0;
};

} // namespace Settings
