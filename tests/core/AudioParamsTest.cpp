/*
 * Checks the audio format record: its derived values, the comparison of two formats, the JSON form
 * and the checks on bits, channels and rate. makeParams supplies a signed base value, from which
 * tests change single fields so that one field decides the outcome. No state passes from one test
 * to another.
 */
#include "core/AudioParams.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <stdexcept>

namespace {

// Leaves frames, bigendian and isFloat as AudioParams constructs them; DerivedValues relies on
// those defaults meaning little-endian integer samples.
AudioParams makeParams(uint32_t bits, uint32_t channels, uint32_t rate) {
    AudioParams p;
    p.bits = bits;
    p.channels = channels;
    p.rate = rate;
    p.isSigned = true;
    return p;
}

TEST(AudioParams, DerivedValues) {
    AudioParams p = makeParams(16, 2, 44100);
    EXPECT_EQ(p.frameSize(), 4u);
    EXPECT_TRUE(p.isPcm16());
    AudioParams q = p;
    q.frames = 99;
    EXPECT_TRUE(sameFormat(p, q)) << "frames is not part of the format";
    q.bigendian = true;
    EXPECT_FALSE(sameFormat(p, q));
    EXPECT_FALSE(q.isPcm16());
}

TEST(AudioParams, EmptyJsonObjectReadsAsZero) {
    AudioParams p = audioParamsFromJson(Json::Value(Json::objectValue));
    EXPECT_EQ(p.bits, 0u);
    EXPECT_EQ(p.channels, 0u);
    EXPECT_EQ(p.rate, 0u);
    EXPECT_EQ(p.frames, 0u);
    EXPECT_FALSE(p.bigendian);
    EXPECT_FALSE(p.isSigned);
    EXPECT_FALSE(p.isFloat);
}

TEST(AudioParams, JsonRoundTripKeepsLow32BitsOfFrames) {
    AudioParams p = makeParams(16, 2, 48000);
    // This is 2^32 + 1, so the value read back is 1: counts above 4294967295 do not survive the
    // JSON form.
    p.frames = 4294967297ull;
    p.isFloat = false;
    Json::Value object;
    // An unrelated key shows that audioParamsToJson adds to the object instead of replacing it.
    object["other"] = "kept";
    audioParamsToJson(object, p);
    EXPECT_EQ(object["other"].asString(), "kept");
    AudioParams back = audioParamsFromJson(object);
    EXPECT_EQ(back.frames, 1u);
    EXPECT_TRUE(sameFormat(p, back));
    EXPECT_TRUE(back.isSigned);
}

TEST(AudioParams, WrongJsonTypePassesJsonCppError) {
    Json::Value object;
    object["rate"] = "fast";
    EXPECT_THROW(audioParamsFromJson(object), std::exception);
    // -1 is a JSON number but has no unsigned value, so it fails just as the text does.
    object["rate"] = -1;
    EXPECT_THROW(audioParamsFromJson(object), std::exception);
}

struct ValidateCase {
    uint32_t bits, channels, rate;
    const char* message; // null: passes
};

TEST(AudioParams, ValidateChecksFieldsInOrder) {
    // Rows with several bad fields pin the order bits, channels, rate: {16, 3, 7} must name
    // channels although rate 7 is bad too, and {0, 0, 0} must name bits.
    const ValidateCase cases[] = {
        {16, 2, 44100, nullptr},
        {8, 1, 8000, nullptr},
        {16, 1, 192000, nullptr},
        {24, 2, 44100, "Bad audio param: bits 24"},
        {16, 3, 7, "Bad audio param: channels 3"},
        {16, 2, 44101, "Bad audio param: rate 44101"},
        {0, 0, 0, "Bad audio param: bits 0"},
        {8, 0, 44100, "Bad audio param: channels 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits * 1000000 + c.channels * 1000 + c.rate);
        AudioParams p = makeParams(c.bits, c.channels, c.rate);
        if (!c.message) {
            EXPECT_NO_THROW(validateAudioParams(p));
            continue;
        }
        try {
            validateAudioParams(p);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(AudioParams, StandardRates) {
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u, 192000u}) {
        EXPECT_TRUE(isStandardRate(makeParams(16, 2, rate))) << rate;
    }
    // 88200 is refused although it is twice a standard rate.
    for (uint32_t rate : {0u, 44000u, 44099u, 88200u, 384000u}) {
        EXPECT_FALSE(isStandardRate(makeParams(16, 2, rate))) << rate;
    }
}

} // namespace
