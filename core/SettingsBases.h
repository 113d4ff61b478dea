#pragma once

#include "core/SettingsAbstract.h"

namespace Settings {

// Reserved section: nothing in it is in use, so it is always stored as null.
class SettingsBases : public SettingsAbstract {
public:
    void setDefaults() override {}
    void saveSection(Json::Value&) override {}
    void loadSection(const Json::Value&) override {}
};

} // namespace Settings
