#pragma once

#include <cstdint>
#include <string>

namespace Processor {

// The colours a sonogram is painted in. Channels is the original mapping: grey for one channel,
// left in green, right in red and their mean in blue for a pair. Grey and Viridis are ramps of
// one level; a pair is shown in tinted versions of them.
enum class ColourMap : uint32_t { Channels, Grey, Viridis };

// How frequencies are laid across a row of pixels.
enum class FrequencyScale : uint32_t { Linear, Log, Mel };

// How the powers of a sonogram row become pixels. A level is 255 · ((dB + brightness) /
// contrast)², clamped to 0 … 255, where dB is 10 · log10 of the power; the default contrast
// makes this the original ln(P)² / 3.
struct PictureOptions {
    // The dB range of the original mapping: ln P from 0 to √765 spans levels 0 … 255.
    static constexpr double defaultContrastDb = 120.11991850392032;
    static constexpr double minimumContrastDb = 10.0;
    static constexpr double maximumContrastDb = 240.0;
    static constexpr double maximumBrightnessDb = 120.0; // either way

    double brightnessDb = 0.0;
    double contrastDb = defaultContrastDb;
    ColourMap colours = ColourMap::Channels;
    FrequencyScale scale = FrequencyScale::Linear;

    // True for the exact defaults, which are drawn by the original mapping pixel for pixel.
    bool isDefault() const;
    // Brightness and contrast clamped to their ranges; a non-finite value takes its default.
    PictureOptions clamped() const;

    bool operator==(const PictureOptions& other) const;
    bool operator!=(const PictureOptions& other) const { return !(*this == other); }
};

// Names used in settings and on command lines: "channels", "grey", "viridis"; "linear", "log",
// "mel". The parsers return false and leave the value alone for any other text.
const char* colourMapName(ColourMap map);
bool parseColourMap(const std::string& text, ColourMap& map);
const char* frequencyScaleName(FrequencyScale scale);
bool parseFrequencyScale(const std::string& text, FrequencyScale& scale);

} // namespace Processor
