/*
 * Compares, limits and names the settings of a picture. Each parse function tries the enum values
 * against the matching name function, so the spellings stand in one place and the two directions
 * agree.
 */
#include "processor/PictureOptions.h"

#include <algorithm>
#include <cmath>

namespace Processor {

bool PictureOptions::isDefault() const {
    return brightnessDb == 0.0 && contrastDb == defaultContrastDb &&
           colours == ColourMap::Channels && scale == FrequencyScale::Linear;
}

PictureOptions PictureOptions::clamped() const {
    PictureOptions result = *this;
    // std::clamp would let NaN through, so values that are not finite are replaced first; infinity
    // also becomes 0 here, not the maximum.
    result.brightnessDb = std::isfinite(brightnessDb)
                              ? std::clamp(brightnessDb, -maximumBrightnessDb, maximumBrightnessDb)
                              : 0.0;
    result.contrastDb = std::isfinite(contrastDb)
                            ? std::clamp(contrastDb, minimumContrastDb, maximumContrastDb)
                            : defaultContrastDb;
    return result;
}

bool PictureOptions::operator==(const PictureOptions& other) const {
    // A NaN makes an object unequal even to itself; clamped() removes it.
    return brightnessDb == other.brightnessDb && contrastDb == other.contrastDb &&
           colours == other.colours && scale == other.scale;
}

const char* colourMapName(ColourMap map) {
    switch (map) {
    case ColourMap::Grey:
        return "grey";
    case ColourMap::Viridis:
        return "viridis";
    case ColourMap::Channels:
        break;
    }
    return "channels";
}

bool parseColourMap(const std::string& text, ColourMap& map) {
    // A new enum value must be added to this list as well as to colourMapName, or its name will
    // not parse.
    for (ColourMap each : {ColourMap::Channels, ColourMap::Grey, ColourMap::Viridis}) {
        if (text == colourMapName(each)) {
            map = each;
            return true;
        }
    }
    // The match is exact, so "Grey" fails, and map keeps its old value.
    return false;
}

const char* frequencyScaleName(FrequencyScale scale) {
    switch (scale) {
    case FrequencyScale::Log:
        return "log";
    case FrequencyScale::Mel:
        return "mel";
    case FrequencyScale::Linear:
        break;
    }
    return "linear";
}

bool parseFrequencyScale(const std::string& text, FrequencyScale& scale) {
    for (FrequencyScale each : {FrequencyScale::Linear, FrequencyScale::Log, FrequencyScale::Mel}) {
        if (text == frequencyScaleName(each)) {
            scale = each;
            return true;
        }
    }
    return false;
}

} // namespace Processor
