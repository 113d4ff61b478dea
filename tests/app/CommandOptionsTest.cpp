/*
 * Checks the helpers that read options word by word. split() parts a word into name and value,
 * valueOf() takes that result and fetches the value from the word itself or from the next
 * argument, and readNumber() turns text into a number. The tests cover the forms accepted, the
 * position in the argument list and the refusals.
 */
#include "app/CommandOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CommandOptions::UsageError;
using CommandOptions::Word;

TEST(CommandOptionsTest, SplitsAnOptionFromTheValueThatCameWithIt) {
    const struct {
        const char* word;
        const char* name;
        const char* value;
        // Tells "--output=", which has an empty value, from "--jobs", which has none.
        bool hasValue;
    } cases[] = {
        {"--rate=48000", "--rate", "48000", true},
        {"--marks={}.txt", "--marks", "{}.txt", true},
        {"--output=", "--output", "", true},
        {"--a=b=c", "--a", "b=c", true},
        {"-j4", "-j", "4", true},
        {"-o/tmp/out", "-o", "/tmp/out", true},
        {"-j", "-j", "", false},
        {"-x4", "-x4", "", false}, // not a short option that takes a value
        {"--jobs", "--jobs", "", false},
        {"a=b.wav", "a=b.wav", "", false}, // a path, not an option
        {"-", "-", "", false},
        {"--", "--", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Only the short options named here may have a value attached: "-j4" splits into -j and 4,
        // while "-x4" stays whole. Long options split at the first equals sign, so "--a=b=c" gives
        // "b=c".
        const Word word = CommandOptions::split(c.word, {"-j", "-o"});
        EXPECT_EQ(word.name, c.name);
        EXPECT_EQ(word.value, c.value);
        EXPECT_EQ(word.hasValue, c.hasValue);
    }
    // Without short options named, a one-letter option keeps its letters.
    EXPECT_EQ(CommandOptions::split("-j4").name, "-j4");
}

TEST(CommandOptionsTest, TakesTheValueGivenOrTheNextWord) {
    const std::vector<std::string> args = {"--rate=8000", "--from", "csv", "--to"};
    // valueOf() moves the index only when it uses up the next word: "--rate=8000" leaves it at 0,
    // while "--from" at 1 takes "csv" and leaves it at 2.
    size_t i = 0;
    EXPECT_EQ(CommandOptions::valueOf(CommandOptions::split(args[i]), args, i), "8000");
    EXPECT_EQ(i, 0u);
    i = 1;
    EXPECT_EQ(CommandOptions::valueOf(CommandOptions::split(args[i]), args, i), "csv");
    EXPECT_EQ(i, 2u);
    i = 3;
    try {
        CommandOptions::valueOf(CommandOptions::split(args[i]), args, i);
        // Reached only when nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no error for a missing value";
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), "--to needs a value");
    }
    EXPECT_EQ(i, 3u);
}

TEST(CommandOptionsTest, NumbersAreWholeWordsAndFinite) {
    const struct {
        const char* text;
        bool valid;
        double value;
    } cases[] = {
        {"48000", true, 48000.0}, {"-6.5", true, -6.5}, {"1e3", true, 1000.0}, {"", false, 0.0},
        {"12x", false, 0.0},      {"x12", false, 0.0},  {"nan", false, 0.0},   {"inf", false, 0.0},
        {"1e999", false, 0.0},    {"4 ", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double value = 0.0;
        EXPECT_EQ(CommandOptions::readNumber(c.text, value), c.valid);
        // After a refusal the content of value is not checked.
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
}

} // namespace
