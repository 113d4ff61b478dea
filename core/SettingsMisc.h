#pragma once

#include "core/SettingsAbstract.h"

#include <cstdint>

namespace Settings {

// Defaults for new views: the FFT window of new sonograms and a stored time step; and the
// diameter in pixels of the sonogram's brush (the Eraser and the Pen).
class SettingsMisc : public SettingsAbstract {
public:
    SettingsMisc() { setDefaults(); }
    void setDefaults() override;
    void saveSection(Json::Value& section) override;
    void loadSection(const Json::Value& section) override;

    static constexpr uint32_t minimumBrushSize = 1;
    static constexpr uint32_t maximumBrushSize = 256;

    uint32_t default_fftwin = 2048;
    uint32_t default_step_frames = 256;
    // Read as a number from minimumBrushSize to maximumBrushSize; anything else keeps 16.
    uint32_t brush_size = 16;
};

} // namespace Settings
