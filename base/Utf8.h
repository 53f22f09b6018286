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

// `text` with every sequence that IsValidUtf8 refuses replaced by U+FFFD; valid text comes back as it is.
// A surrogate written as UTF-8 (what the JSON library makes of a lone "\uDC00" escape) is one character,
// as it was in UTF-16; otherwise the longest start of a sequence that could still have become a
// character, or else one byte, is one. For text from outside that is stored or shown as UTF-8.
std::string ValidUtf8(std::string text);

}  // namespace halden::platform
