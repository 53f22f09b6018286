#pragma once

#include <string>
#include <string_view>

namespace halden {

// ASCII white space: what "C" locale isspace accepts.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

// `text` without leading and trailing characters from `spaces`.
std::string_view Trim(std::string_view text, std::string_view spaces = kAsciiSpace);

// These fold ASCII letters only, whatever the process locale (Qt sets the user's at start): protocol
// words, store names and algorithm identifiers must not change meaning with it.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string text);
std::string ToUpperAscii(std::string text);

}  // namespace halden
