#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Encodes UTF-16 units as UTF-8 into out, stopping at a zero unit or, when limit is not 0, after
// limit units; writes a terminating zero and returns the bytes written before it. A valid
// surrogate pair becomes one 4-byte sequence; a lone surrogate keeps its 3-byte form. out needs
// room for three bytes per unit plus one.
size_t utf16ToUtf8(const char16_t* text, char* out, size_t limit);

// The same for a whole string (Qt: utf16ToUtf8(qs.toStdU16String())).
std::string utf16ToUtf8(const std::u16string& text);

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no cut-off, overlong or
// surrogate sequences, nothing beyond U+10FFFF. Only such text is stored in JSON unchanged.
bool isValidUtf8(const std::string& text);

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD;
// the characters around it are kept as they are.
std::string toValidUtf8(const std::string& text);

// FFT-size selector index to window size: 128 << index for 0 ... 8, else 0.
uint32_t fftWindowForIndex(int index);

// Powers of two from 16 to 32768.
bool isValidFftWindow(uint32_t size);
