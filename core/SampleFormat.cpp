/*
 * Converts samples between packed integer or floating-point layouts, and to or from a caller's
 * scaled floats. Each public function first reduces the format to a Kind, which selects the load
 * and store steps. In convert, two different integer formats meet in a left-justified 32-bit
 * value, while a pair involving floating point meets in a double whose full scale is 1.0. Buffers
 * must hold count samples of bits / 8 bytes each, where count covers all channels, not frames.
 */
#include "core/SampleFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace SampleFormat {

namespace {

// None marks a format that cannot be handled; the loaders give zero for it and the stores write
// nothing.
enum class Kind { None, Int8, Int16, Int24, Int32, Float32, Float64 };

// On a little-endian host the low byte of 1 comes first, so first is 1; on a big-endian host it is
// 0.
bool hostIsBig() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// Integer full scales are powers of two, 2^(bits - 1), so dividing a sample by one loses nothing
// in a double.
double fullScaleOf(Kind kind) {
    switch (kind) {
    case Kind::Int8:
        return 128.0;
    case Kind::Int16:
        return 32768.0;
    case Kind::Int24:
        return 8388608.0;
    case Kind::Int32:
        return 2147483648.0;
    case Kind::Float32:
    case Kind::Float64:
        return 1.0;
    default:
        return 0.0;
    }
}

// Only isFloat and bits decide: isSigned and bigendian are ignored, because samples are already
// signed and in host order here. Floating point with 16 bits, for example, gives None.
Kind kindOf(const AudioParams& p) {
    if (p.isFloat) {
        return p.bits == 32 ? Kind::Float32 : p.bits == 64 ? Kind::Float64 : Kind::None;
    }
    switch (p.bits) {
    case 8:
        return Kind::Int8;
    case 16:
        return Kind::Int16;
    case 24:
        return Kind::Int24;
    case 32:
        return Kind::Int32;
    default:
        return Kind::None;
    }
}

// Bytes FF FF FF give v = 0xFFFFFF; shifted up to 0xFFFFFF00 and back down with the sign, that is
// -1.
int32_t loadInt24(const uint8_t* p) {
    uint32_t v;
    if (hostIsBig()) {
        v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    } else {
        v = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    // Sign-extend from bit 23.
    return static_cast<int32_t>(v << 8) >> 8;
}

void storeInt24(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    if (hostIsBig()) {
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
}

// An integer sample as a 32-bit left-justified value; the bits move, nothing is rounded.
int32_t loadLeftJustified(const uint8_t* p, Kind kind) {
    switch (kind) {
    case Kind::Int8:
        // Multiplication avoids left-shifting a negative value, which is undefined before C++20.
        // The extreme, -128 * 2^24, is exactly the lowest int32_t.
        return int32_t(static_cast<int8_t>(*p)) * (1 << 24);
    case Kind::Int16: {
        int16_t s;
        std::memcpy(&s, p, 2);
        return int32_t(s) * (1 << 16);
    }
    case Kind::Int24:
        return loadInt24(p) * (1 << 8);
    case Kind::Int32: {
        int32_t s;
        std::memcpy(&s, p, 4);
        return s;
    }
    default:
        return 0;
    }
}

// Stores a left-justified 32-bit value in a narrower integer format, rounded to nearest and
// clipped at the top.
void storeLeftJustified(uint8_t* p, Kind kind, int32_t value) {
    auto narrow = [value](int shift) {
        // Adding half a step before the shift rounds to nearest, with ties going up: for shift 16,
        // 98304 (1.5 steps) becomes 2 and -98304 becomes -1. The sum needs 64 bits because it can
        // pass the int32_t maximum.
        const int64_t rounded = (int64_t(value) + (int64_t(1) << (shift - 1))) >> shift;
        // Only the top can overflow: 2147483647 rounds to 32768 at shift 16 and is cut to 32767,
        // while the lowest input lands exactly on -32768.
        const int64_t top = (int64_t(1) << (31 - shift)) - 1;
        return static_cast<int32_t>(std::min(rounded, top));
    };
    switch (kind) {
    case Kind::Int8:
        *p = static_cast<uint8_t>(static_cast<int8_t>(narrow(24)));
        break;
    case Kind::Int16: {
        const auto s = static_cast<int16_t>(narrow(16));
        std::memcpy(p, &s, 2);
        break;
    }
    case Kind::Int24:
        storeInt24(p, narrow(8));
        break;
    case Kind::Int32:
        std::memcpy(p, &value, 4);
        break;
    default:
        break;
    }
}

double loadUnit(const uint8_t* p, Kind kind) {
    switch (kind) {
    case Kind::Float32: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    case Kind::Float64: {
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    case Kind::None:
        return 0.0;
    default:
        // Every integer width shares one divisor once left-justified: a 16-bit -32768 becomes
        // -2^31 and so -1.0.
        return loadLeftJustified(p, kind) / 2147483648.0;
    }
}

void storeUnit(uint8_t* p, Kind kind, double value) {
    switch (kind) {
    case Kind::Float32: {
        const auto f = static_cast<float>(value);
        std::memcpy(p, &f, 4);
        return;
    }
    case Kind::Float64:
        std::memcpy(p, &value, 8);
        return;
    case Kind::None:
        return;
    default:
        break;
    }
    const double full = fullScaleOf(kind);
    double scaled = std::nearbyint(value * full);
    // NaN becomes 0 before the limits apply, since converting it to an integer is undefined. The
    // range is lopsided: at 16 bits, 1.0 scales to 32768 and is clipped to 32767, but -1.0 stays
    // -32768.
    scaled = std::max(-full, std::min(full - 1.0, std::isnan(scaled) ? 0.0 : scaled));
    const auto wide = static_cast<int64_t>(scaled);
    switch (kind) {
    case Kind::Int8:
        *p = static_cast<uint8_t>(static_cast<int8_t>(wide));
        break;
    case Kind::Int16: {
        const auto s = static_cast<int16_t>(wide);
        std::memcpy(p, &s, 2);
        break;
    }
    case Kind::Int24:
        storeInt24(p, static_cast<int32_t>(wide));
        break;
    case Kind::Int32: {
        const auto s = static_cast<int32_t>(wide);
        std::memcpy(p, &s, 4);
        break;
    }
    default:
        break;
    }
}

} // namespace

bool isSupported(const AudioParams& params) {
    return kindOf(params) != Kind::None;
}

double fullScale(const AudioParams& params) {
    return fullScaleOf(kindOf(params));
}

void toFloat(const void* in, const AudioParams& format, uint64_t count, float scale, float* out) {
    const Kind kind = kindOf(format);
    const auto* p = static_cast<const uint8_t*>(in);
    switch (kind) {
    case Kind::Int16: {
        // The common case, kept to one multiply so 16-bit values come out exact at scale 32768.
        const float factor = scale / 32768.0f;
        for (uint64_t i = 0; i < count; ++i) {
            int16_t s;
            // memcpy is used because the byte buffer need not be aligned for the sample type.
            std::memcpy(&s, p + 2 * i, 2);
            out[i] = static_cast<float>(s) * factor;
        }
        return;
    }
    case Kind::Float32: {
        for (uint64_t i = 0; i < count; ++i) {
            float f;
            std::memcpy(&f, p + 4 * i, 4);
            out[i] = f * scale;
        }
        return;
    }
    case Kind::None:
        // Silence is written so that the caller never reads uninitialised floats.
        std::fill(out, out + count, 0.0f);
        return;
    default:
        break;
    }
    const uint32_t width = format.bits / 8;
    // The division is reached only for supported kinds, so it is never by zero. An 8-bit sample of
    // 64 at scale 32768 gets factor 256 and becomes 16384.
    const double factor = scale / fullScaleOf(kind);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* s = p + width * i;
        const double v =
            kind == Kind::Float64
                ? loadUnit(s, kind) * scale
                : double(loadLeftJustified(s, kind) >> (32 - static_cast<int>(format.bits))) *
                      factor;
        out[i] = static_cast<float>(v);
    }
}

void fromFloat(const float* in, float scale, uint64_t count, const AudioParams& format, void* out) {
    const Kind kind = kindOf(format);
    // Unlike toFloat, an unsupported format leaves the output untouched.
    if (kind == Kind::None) {
        return;
    }
    auto* p = static_cast<uint8_t*>(out);
    const uint32_t width = format.bits / 8;
    // scale must not be zero. With scale 32768, an input of 16384 becomes 0.5 before storeUnit
    // applies the target's own full scale.
    const double inverse = 1.0 / static_cast<double>(scale);
    for (uint64_t i = 0; i < count; ++i) {
        storeUnit(p + width * i, kind, static_cast<double>(in[i]) * inverse);
    }
}

void convert(const void* in, const AudioParams& from, uint64_t count, const AudioParams& to,
             void* out) {
    const Kind source = kindOf(from);
    const Kind target = kindOf(to);
    const auto* p = static_cast<const uint8_t*>(in);
    auto* q = static_cast<uint8_t*>(out);
    if (target == Kind::None) {
        return;
    }
    const uint32_t inWidth = from.bits / 8;
    const uint32_t outWidth = to.bits / 8;
    if (source == target) {
        // Equal kinds are copied byte for byte, so floating-point values are not clipped, and
        // memmove allows the buffers to overlap.
        std::memmove(q, p, count * inWidth);
        return;
    }
    // An unsupported source makes this false, so loadUnit supplies zeros without reading the
    // input.
    const bool integers = source != Kind::None && source != Kind::Float32 &&
                          source != Kind::Float64 && target != Kind::Float32 &&
                          target != Kind::Float64;
    for (uint64_t i = 0; i < count; ++i) {
        if (integers) {
            storeLeftJustified(q + outWidth * i, target,
                               loadLeftJustified(p + inWidth * i, source));
        } else {
            storeUnit(q + outWidth * i, target, loadUnit(p + inWidth * i, source));
        }
    }
}

} // namespace SampleFormat
