#pragma once

#include "core/SettingsAbstract.h"

#include <cstdint>
#include <string>

namespace Settings {

// Defaults for new views: the FFT window of new sonograms, a stored time step, the picture of
// new sonograms (brightness and contrast in dB, the names of a colour map and a frequency axis,
// checked by the views, which take their own defaults for names they do not know), and the
// diameter in pixels of the sonogram's brush (the Eraser and the Pen).
class SettingsMisc : public SettingsAbstract {
public:
    // The contrast of the original pixel mapping: ln P from 0 to √765 as a range of dB.
    static constexpr double defaultSonogramContrast = 120.11991850392032;

    SettingsMisc() { setDefaults(); }
    void setDefaults() override;
    void saveSection(Json::Value& section) override;
    void loadSection(const Json::Value& section) override;

    static constexpr uint32_t minimumBrushSize = 1;
    static constexpr uint32_t maximumBrushSize = 256;

    uint32_t default_fftwin = 2048;
    uint32_t default_step_frames = 256;
    double sonogram_brightness = 0.0;
    double sonogram_contrast = defaultSonogramContrast;
    std::string sonogram_colour_map = "channels";
    std::string sonogram_frequency_axis = "linear";
    // Read as a number from minimumBrushSize to maximumBrushSize; anything else keeps 16.
    uint32_t brush_size = 16;
};

} // namespace Settings
