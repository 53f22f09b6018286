/*
 * Trims text at both ends, and folds or compares it by plain ASCII letter ranges, so the bytes of
 * multi-byte UTF-8 characters pass through folding unchanged.
 */
#include "base/Text.h"

#include <algorithm>

namespace halden {
namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string_view Trim(std::string_view text, std::string_view spaces) {
    const std::size_t first = text.find_first_not_of(spaces);
    // Stops an empty or all-space text; past here a character remains: "  ab " has first 2 and
    // last 3, so 2 characters.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes go first: std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string ToLowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
    return text;
}

std::string ToUpperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
    return text;
}

}  // namespace halden
