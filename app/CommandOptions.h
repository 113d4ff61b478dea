#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Reading the options of the command-line tools (tembrix-render, tembrix-marks): an option's
// value given as --name=value, -xVALUE or the next word, and numbers that must be whole words.
// No Qt, so the tools that build without the widget libraries can use it.
namespace CommandOptions {

// A command line that cannot be run (exit status 2); the message names the option.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One word of a command line: the option and the value that came with it.
struct Word {
    std::string name;
    std::string value;
    bool hasValue = false;
};

// Splits "--name=value", and "-xVALUE" for the one-letter options in shortValued ("-j", "-o");
// any other word comes back whole, without a value.
Word split(const std::string& word, const std::vector<std::string>& shortValued = {});

// The option's value: the one that came with it, or else the next word of args, moving i on to
// it. Throws UsageError "NAME needs a value" when args end first.
std::string valueOf(const Word& word, const std::vector<std::string>& args, size_t& i);

// The whole of text read as a finite number; false when text is anything else.
bool readNumber(const std::string& text, double& value);

// The whole of text read as a whole number of at most 18 digits, no sign; false otherwise.
bool readWhole(const std::string& text, uint64_t& value);

} // namespace CommandOptions
