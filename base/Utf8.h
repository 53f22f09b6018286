#pragma once

#include <string>
#include <string_view>

namespace halden::platform {

// Text is UTF-8 in memory. The original platform counts and stores text in UTF-16, so lengths that the
// program limits "in characters" are counted in UTF-16 code units, and files written in UTF-16 are
// converted at the edge.

// Strict check: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool IsValidUtf8(std::string_view text);

// Number of UTF-16 code units of a valid UTF-8 text (characters above U+FFFF count two).
std::size_t Utf16Length(std::string_view utf8);

void AppendUtf8(std::string& out, char32_t codePoint);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace halden::platform
