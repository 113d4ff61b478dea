/*
 * Checks the conversion of samples between packed integer and float formats. Values pass through
 * fromFloat, toFloat and convert in raw byte buffers, and the results are compared at a scale the
 * caller chooses. The formats table lets the same checks run over each listed format, while the
 * later tests fix the rounding and clipping at the edges.
 */
#include "core/SampleFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One signed channel, so a count of samples is also a count of frames.
AudioParams format(uint32_t bits, bool isFloat = false) {
    AudioParams p;
    p.bits = bits;
    p.isFloat = isFloat;
    p.isSigned = true;
    p.channels = 1;
    p.rate = 44100;
    return p;
}

struct Case {
    const char* name;
    AudioParams params;
};

const Case formats[] = {
    {"int8", format(8)},   {"int16", format(16)},         {"int24", format(24)},
    {"int32", format(32)}, {"float32", format(32, true)}, {"float64", format(64, true)},
};

} // namespace

TEST(SampleFormatTest, SupportedFormatsAndFullScale) {
    EXPECT_EQ(SampleFormat::fullScale(format(8)), 128.0);
    EXPECT_EQ(SampleFormat::fullScale(format(24)), 8388608.0);
    EXPECT_EQ(SampleFormat::fullScale(format(32, true)), 1.0);
    EXPECT_FALSE(SampleFormat::isSupported(format(12)));
    EXPECT_FALSE(SampleFormat::isSupported(format(16, true)));
    EXPECT_FALSE(SampleFormat::isSupported(AudioParams()));
}

// A half-scale and a negative full-scale value give the same 16-bit-scale float in every format,
// so a tone draws alike whatever the file's resolution.
TEST(SampleFormatTest, EveryFormatGivesTheSameSixteenBitScale) {
    const float unit[] = {0.5f, -1.0f, 0.0f, 0.25f};
    for (const Case& c : formats) {
        SCOPED_TRACE(c.name);
        // Four samples at 8 bytes each, the size of the widest format, float64.
        std::vector<uint8_t> stored(4 * 8);
        SampleFormat::fromFloat(unit, 1.0f, 4, c.params, stored.data());
        float back[4];
        SampleFormat::toFloat(stored.data(), c.params, 4, 32768.0f, back);
        // The scale passed to toFloat sets the result's range: in int8, 0.5 is stored as 64, and
        // 64 / 128 * 32768 gives 16384.
        EXPECT_FLOAT_EQ(back[0], 16384.0f);
        EXPECT_FLOAT_EQ(back[1], -32768.0f);
        EXPECT_FLOAT_EQ(back[2], 0.0f);
        EXPECT_FLOAT_EQ(back[3], 8192.0f);
    }
}

TEST(SampleFormatTest, SixteenBitSamplesStayExact) {
    const int16_t samples[] = {-32768, -1, 0, 1, 12345, 32767};
    float out[6];
    SampleFormat::toFloat(samples, format(16), 6, 32768.0f, out);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i], static_cast<float>(samples[i]));
    }
}

TEST(SampleFormatTest, TwentyFourBitPackedWithSign) {
    // The values cover both ends of the 24-bit range and the sign change around zero. -4660 has
    // three different bytes, so a swapped byte order would show.
    const int32_t values[] = {-8388608, -1, 0, 1, 8388607, -4660};
    uint8_t packed[18];
    const AudioParams i24 = format(24);
    const AudioParams i32 = format(32);
    std::vector<int32_t> wide(6);
    for (int i = 0; i < 6; ++i) {
        // Puts the 24-bit value into the top three bytes of the 32-bit one. The lowest value still
        // fits: -8388608 * 256 is exactly -2^31.
        wide[i] = values[i] * 256;
    }
    SampleFormat::convert(wide.data(), i32, 6, i24, packed);
    int32_t back[6];
    SampleFormat::convert(packed, i24, 6, i32, back);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(back[i], values[i] * 256) << i;
    }
    float asFloat[6];
    // Scaling by 2^23 gives back the integer itself, and a float holds every 24-bit signed value
    // exactly, so plain equality is right here.
    SampleFormat::toFloat(packed, i24, 6, 8388608.0f, asFloat);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(asFloat[i], static_cast<float>(values[i])) << i;
    }
}

// Widening and back is exact; narrowing rounds to nearest and clips at the top.
TEST(SampleFormatTest, IntegerConversionsRoundTripAndRound) {
    const int16_t samples[] = {-32768, -3, 0, 7, 32767};
    for (const Case& c : formats) {
        SCOPED_TRACE(c.name);
        // int8 cannot hold a 16-bit sample, so the round trip could not be exact.
        if (c.params.bits < 16) {
            continue;
        }
        std::vector<uint8_t> wide(5 * 8);
        SampleFormat::convert(samples, format(16), 5, c.params, wide.data());
        int16_t back[5];
        SampleFormat::convert(wide.data(), c.params, 5, format(16), back);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(back[i], samples[i]) << i;
        }
    }
    // One 16-bit step is 0x10000 here, and 0x8000 is half a step. 0x7FFF lies just below half and
    // gives 0, while -0x8001 lies just past minus half and gives -1.
    const int32_t wide[] = {0x7FFFFFFF, 0x00008000, 0x00007FFF, -0x00008000, -0x00008001};
    int16_t narrow[5];
    SampleFormat::convert(wide, format(32), 5, format(16), narrow);
    EXPECT_EQ(narrow[0], 32767); // clipped, not wrapped
    EXPECT_EQ(narrow[1], 1);
    EXPECT_EQ(narrow[2], 0);
    EXPECT_EQ(narrow[3], 0); // half a step rounds up
    EXPECT_EQ(narrow[4], -1);
}

TEST(SampleFormatTest, FloatToIntegerRoundsAndClips) {
    // 0.99999 * 32768 is about 32767.67, which would round to 32768 and so is clipped. 1/65536
    // gives exactly 0.5. NAN has no integer value and is expected to become 0.
    const float unit[] = {1.5f, -2.0f, 0.99999f, 1.0f / 65536.0f, NAN};
    int16_t out[5];
    SampleFormat::fromFloat(unit, 1.0f, 5, format(16), out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], 0); // half a step rounds to even
    EXPECT_EQ(out[4], 0);
    const double d[] = {0.25, -0.5};
    float f[2];
    SampleFormat::convert(d, format(64, true), 2, format(32, true), f);
    EXPECT_EQ(f[0], 0.25f);
    EXPECT_EQ(f[1], -0.5f);
}
