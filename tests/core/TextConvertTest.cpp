/*
 * Checks the conversion of UTF-16 text to UTF-8 and the table of FFT window sizes. The string form
 * of utf16ToUtf8 is tried on each encoded length and on unpaired surrogates, the buffer form on
 * its limit and terminator. A file opened under a converted name shows that the bytes work as a
 * path.
 */
#include "core/TextConvert.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(TextConvert, EncodesEachRange) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    // The last expected text is split in two because "a" is a hex digit and would otherwise be
    // read as part of the \x80 escape.
    const Case cases[] = {
        {u"", ""},
        {u"abc/d.wav", "abc/d.wav"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},                   // a pair becomes one sequence
        {std::u16string(1, char16_t(0xD800)), "\xed\xa0\x80"}, // a lone high surrogate
        {std::u16string(1, char16_t(0xDC00)) + u"a", "\xed\xb0\x80"
                                                     "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.in), c.out);
    }
}

TEST(TextConvert, StopsAtLimitAndZero) {
    const char16_t text[] = u"hello";
    char out[32];
    // The limit counts UTF-16 units, not bytes, and 0 means no limit. The count returned leaves
    // out the terminating zero.
    EXPECT_EQ(utf16ToUtf8(text, out, 2), 2u);
    EXPECT_STREQ(out, "he");
    EXPECT_EQ(utf16ToUtf8(text, out, 0), 5u);
    EXPECT_STREQ(out, "hello");
    // A pair cut by the limit keeps the 3-byte form of the half that fits.
    const char16_t pair[] = u"\U0001F600";
    EXPECT_EQ(utf16ToUtf8(pair, out, 1), 3u);
}

TEST(TextConvert, NameWithAstralCharacterOpens) {
    testsupport::TempDir dir;
    const std::u16string name = u"sound-\U0001F3B5.wav";
    const std::string path = dir.path().string() + "/" + utf16ToUtf8(name);
    {
        std::ofstream out(path);
        out << "x";
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open());
}

TEST(TextConvert, FftWindows) {
    // Index i gives 128 << i, and an index outside 0 to 8 gives 0.
    const uint32_t expected[] = {128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(fftWindowForIndex(i), expected[i]);
    }
    EXPECT_EQ(fftWindowForIndex(-1), 0u);
    EXPECT_EQ(fftWindowForIndex(9), 0u);
    // 16 and 32 are valid sizes although no index yields them.
    for (uint32_t n : {16u, 32u, 2048u, 32768u}) {
        EXPECT_TRUE(isValidFftWindow(n)) << n;
    }
    for (uint32_t n : {0u, 1u, 8u, 100u, 2047u, 65536u}) {
        EXPECT_FALSE(isValidFftWindow(n)) << n;
    }
}

} // namespace
