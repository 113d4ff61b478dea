/*
 * Converts UTF-16 to UTF-8, checks and repairs UTF-8, and maps or checks FFT window sizes. The
 * string overload sizes a buffer for the raw-pointer conversion, and both UTF-8 checks step
 * through text with sequenceAt, so they agree on what is well formed.
 */
#include "core/TextConvert.h"

#include <vector>

// The caller must give out room for three bytes per unit plus the terminator. The returned length
// leaves the terminator out.
size_t utf16ToUtf8(const char16_t* text, char* out, size_t limit) {
    size_t written = 0;
    if (text == nullptr || out == nullptr) {
        if (out != nullptr) {
            out[0] = 0;
        }
        return 0;
    }
    auto put = [&](unsigned value) { out[written++] = static_cast<char>(value); };
    // A limit of 0 means no limit, so the text must then end with a zero unit; a zero unit also
    // stops a limited conversion.
    for (size_t i = 0; limit == 0 || i < limit; ++i) {
        const unsigned unit = text[i];
        if (unit == 0) {
            break;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // Keeps the look-ahead inside the limit; without one, the terminator is the furthest unit
        // it can reach.
        const bool pairFits = limit == 0 || i + 1 < limit;
        if (high && pairFits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            const unsigned code = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
            ++i;
        } else if (unit < 0x80) {
            put(unit);
        } else if (unit < 0x800) {
            put(0xC0 | (unit >> 6));
            put(0x80 | (unit & 0x3F));
        } else {
            // An unpaired surrogate also lands here, and isValidUtf8 rejects the three bytes it
            // produces.
            put(0xE0 | (unit >> 12));
            put(0x80 | ((unit >> 6) & 0x3F));
            put(0x80 | (unit & 0x3F));
        }
    }
    out[written] = 0;
    return written;
}

std::string utf16ToUtf8(const std::u16string& text) {
    // Three bytes per unit is the worst case, since a surrogate pair turns two units into only
    // four bytes.
    std::vector<char> buffer(text.size() * 3 + 1);
    const size_t n = utf16ToUtf8(text.c_str(), buffer.data(), text.size());
    return std::string(buffer.data(), n);
}

namespace {

// Length of the well-formed sequence that starts at i, or 0 when the byte there starts none.
size_t sequenceAt(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length;
    unsigned low = 0x80, high = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // overlong below U+0800
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // overlong below U+10000
        } else if (lead == 0xF4) {
            high = 0x8F; // beyond U+10FFFF
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its later bytes are read.
    if (i + length > text.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

} // namespace

bool isValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceAt(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string toValidUtf8(const std::string& text) {
    if (isValidUtf8(text)) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceAt(text, i);
        if (length == 0) {
            // U+FFFD replaces one byte at a time, so scanning resumes at the very next byte and no
            // valid sequence after a bad byte is lost.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

uint32_t fftWindowForIndex(int index) {
    if (index < 0 || index > 8) {
        return 0;
    }
    // Index 0 gives 128 and index 8 gives 32768, the largest size isValidFftWindow accepts.
    return 128u << index;
}

bool isValidFftWindow(uint32_t size) {
    // A power of two shares no bits with the number below it: 256 & 255 is 0, but 384 & 383 is
    // 256.
    return size >= 16 && size <= 32768 && (size & (size - 1)) == 0;
}
