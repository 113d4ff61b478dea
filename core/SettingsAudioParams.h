#pragma once

#include "core/AudioParams.h"
#include "core/SettingsAbstract.h"

namespace Settings {

// Reserved section: kept in memory, never stored, so it is always written as null.
class SettingsAudioParams : public SettingsAbstract {
public:
    void setDefaults() override { params = AudioParams(); }
    void saveSection(Json::Value&) override {}
    void loadSection(const Json::Value&) override {}

    AudioParams params;
};

} // namespace Settings
