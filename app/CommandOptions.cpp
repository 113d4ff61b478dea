/*
 * Reads options in two steps: split cuts a word into name and value, and valueOf fetches the value
 * from the next word if none came with it. The two readers then turn such text into numbers and
 * report bad input by returning false.
 */
#include "app/CommandOptions.h"

#include <algorithm>
#include <cmath>

namespace CommandOptions {

Word split(const std::string& word, const std::vector<std::string>& shortValued) {
    Word result;
    result.name = word;
    const size_t equals = word.find('=');
    // The first "=" cuts, so "--a=b=c" has the value "b=c". "--a=" has an empty value but hasValue
    // is set, which stops valueOf from taking the next word.
    if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
        result.value = word.substr(equals + 1);
        result.name = word.substr(0, equals);
        result.hasValue = true;
        return result;
    }
    if (word.size() > 2 && word[1] != '-' &&
        std::find(shortValued.begin(), shortValued.end(), word.substr(0, 2)) != shortValued.end()) {
        result.value = word.substr(2);
        result.name = word.substr(0, 2);
        result.hasValue = true;
    }
    return result;
}

std::string valueOf(const Word& word, const std::vector<std::string>& args, size_t& i) {
    if (word.hasValue) {
        return word.value;
    }
    if (i + 1 >= args.size()) {
        throw UsageError(word.name + " needs a value");
    }
    return args[++i];
}

bool readNumber(const std::string& text, double& value) {
    size_t used = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    // stod stops quietly at the first odd character, so "10x" is caught by the count of characters
    // used. It also accepts "inf" and "nan", hence the second test.
    return used == text.size() && std::isfinite(value);
}

bool readWhole(const std::string& text, uint64_t& value) {
    // Eighteen digits fit in 64 bits, so stoull below can't overflow.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

} // namespace CommandOptions
