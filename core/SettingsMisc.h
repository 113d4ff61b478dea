#pragma once

#include "core/SettingsAbstract.h"

#include <cstdint>

namespace Settings {

// Defaults for new views: the FFT window of new sonograms and a stored time step.
class SettingsMisc : public SettingsAbstract {
public:
    SettingsMisc() { setDefaults(); }
    void setDefaults() override;
    void saveSection(Json::Value& section) override;
    void loadSection(const Json::Value& section) override;

    uint32_t default_fftwin = 2048;
    uint32_t default_step_frames = 256;
};

} // namespace Settings
