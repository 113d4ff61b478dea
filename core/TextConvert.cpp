#include "core/TextConvert.h"

#include <vector>

size_t utf16ToUtf8(const char16_t* text, char* out, size_t limit) {
    size_t written = 0;
    if (text == nullptr || out == nullptr) {
        if (out != nullptr) {
            out[0] = 0;
        }
        return 0;
    }
    auto put = [&](unsigned value) { out[written++] = static_cast<char>(value); };
    for (size_t i = 0; limit == 0 || i < limit; ++i) {
        const unsigned unit = text[i];
        if (unit == 0) {
            break;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool pairFits = limit == 0 || i + 1 < limit;
        if (high && pairFits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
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
            put(0xE0 | (unit >> 12));
            put(0x80 | ((unit >> 6) & 0x3F));
            put(0x80 | (unit & 0x3F));
        }
    }
    out[written] = 0;
    return written;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::vector<char> buffer(text.size() * 3 + 1);
    const size_t n = utf16ToUtf8(text.c_str(), buffer.data(), text.size());
    return std::string(buffer.data(), n);
}

uint32_t fftWindowForIndex(int index) {
    if (index < 0 || index > 8) {
        return 0;
    }
    return 128u << index;
}

bool isValidFftWindow(uint32_t size) {
    return size >= 16 && size <= 32768 && (size & (size - 1)) == 0;
}
