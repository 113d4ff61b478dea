/*
 * Compares, checks and stores the description of an audio stream. Reading from JSON does no
 * checking, so validateAudioParams is a separate step for the caller.
 */
#include "core/AudioParams.h"

#include <json/json.h>

#include <stdexcept>

// The frame count is left out: two sounds of different length can share a format.
bool sameFormat(const AudioParams& a, const AudioParams& b) {
    return a.bits == b.bits && a.bigendian == b.bigendian && a.isSigned == b.isSigned &&
           a.isFloat == b.isFloat && a.channels == b.channels && a.rate == b.rate;
}

bool isStandardRate(const AudioParams& params) {
    static const uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000};
    for (uint32_t rate : rates) {
        if (params.rate == rate) {
            return true;
        }
    }
    return false;
}

// Throws at the first bad value, in the order bits, channels, rate; 24 bits gives "Bad audio
// param: bits 24". Byte order, sign, float and frames are not checked.
void validateAudioParams(const AudioParams& params) {
    auto fail = [](const char* label, uint32_t value) {
        throw std::runtime_error(std::string("Bad audio param: ") + label + std::to_string(value));
    };
    if (params.bits != 8 && params.bits != 16) {
        fail("bits ", params.bits);
    }
    if (params.channels != 1 && params.channels != 2) {
        fail("channels ", params.channels);
    }
    if (!isStandardRate(params)) {
        fail("rate ", params.rate);
    }
}

void audioParamsToJson(Json::Value& object, const AudioParams& params) {
    object["rate"] = Json::UInt(params.rate);
    object["bits"] = Json::UInt(params.bits);
    object["channels"] = Json::UInt(params.channels);
    // Only the low 32 bits are stored, to fit Json::UInt; counts below 4294967296 are unchanged.
    object["frames"] = Json::UInt(params.frames & 0xffffffffu);
    object["bigendian"] = params.bigendian;
    object["signed"] = params.isSigned;
    object["float"] = params.isFloat;
}

// A missing member reads as 0 or false, while a value that can't be converted, such as a string
// for the rate, makes JsonCpp throw.
AudioParams audioParamsFromJson(const Json::Value& object) {
    AudioParams params;
    params.rate = object["rate"].asUInt();
    params.bits = object["bits"].asUInt();
    params.channels = object["channels"].asUInt();
    params.frames = object["frames"].asUInt();
    params.bigendian = object["bigendian"].asBool();
    params.isSigned = object["signed"].asBool();
    params.isFloat = object["float"].asBool();
    return params;
}
