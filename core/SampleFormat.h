#pragma once

#include "core/AudioParams.h"

#include <cstdint>

// How frames of every track format lie in memory, and conversions between them. Frames are
// interleaved, in host byte order; one sample takes bits / 8 bytes: 8-bit signed, 16-bit signed,
// 24-bit signed packed in three bytes, 32-bit signed or float, 64-bit float. Unsigned sources are
// held signed. Any thread; touches nothing but its arguments.
namespace SampleFormat {

// One of the in-memory formats above (channels and rate are not looked at).
bool isSupported(const AudioParams& params);

// Full scale of a format: the magnitude that maps to 1.0 (128, 32768, 8388608, 2147483648, or 1
// for floating point). 0 for an unsupported format.
double fullScale(const AudioParams& params);

// count samples of a format to floats scaled so that full scale becomes scale: scale 32768 gives
// the 16-bit picture of any format (16-bit samples keep their exact values), scale 1 the unit
// range of a mix. Unsupported formats give zeros.
void toFloat(const void* in, const AudioParams& format, uint64_t count, float scale, float* out);

// The reverse: floats in a range where scale is full scale, rounded to nearest and clipped for
// integer formats, stored as they are (times 1 / scale) for floating point.
void fromFloat(const float* in, float scale, uint64_t count, const AudioParams& format, void* out);

// count samples from one format to another. Integer to integer moves the bits (a wider target
// is padded with zeros, a narrower one rounded and clipped), so a round trip through a wider
// format is exact; anything else goes through double precision with the same rounding.
void convert(const void* in, const AudioParams& from, uint64_t count, const AudioParams& to,
             void* out);

} // namespace SampleFormat
