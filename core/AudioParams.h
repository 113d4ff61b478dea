#pragma once

#include <cstdint>
#include <string>

namespace Json {
class Value;
}

// Format of a piece of audio: a sound file, a block, a track, a project or the playback.
struct AudioParams {
    uint32_t bits = 0;
    bool bigendian = false;
    bool isSigned = false;
    bool isFloat = false;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint64_t frames = 0;

    // Bytes of one frame (one sample of every channel).
    uint32_t frameSize() const { return (bits / 8) * channels; }

    // True for 16-bit signed little-endian integer samples, the only format analysed and mixed.
    bool isPcm16() const { return bits == 16 && !isFloat && isSigned && !bigendian; }
};

// Same format: every field but frames agrees.
bool sameFormat(const AudioParams& a, const AudioParams& b);

// One of the nine standard rates (8000 ... 192000 Hz).
bool isStandardRate(const AudioParams& params);

// Throws std::runtime_error "Bad audio param: " + label + value for the first bad field
// (bits 8 or 16, channels 1 or 2, a standard rate).
void validateAudioParams(const AudioParams& params);

// Sets the seven members of the object; other members stay. "frames" keeps its low 32 bits.
void audioParamsToJson(Json::Value& object, const AudioParams& params);

// Missing members read as zero or false; a member of the wrong type throws JsonCpp's error.
AudioParams audioParamsFromJson(const Json::Value& object);
