#pragma once

#include <string>

namespace halden {

// Replaces every precomposed Vietnamese letter of the UTF-8 `text` (the vowels A E I O U Y with a tone
// mark, Ă Â Ê Ô Ơ Ư with or without one, and Đ; both cases) by its base ASCII letter of the same case:
// ắ → a, Ự → U, đ → d. Every other character, and every byte that is not part of valid UTF-8, is left as
// it was. Works in place; the text can only get shorter.
void FoldVietnamese(std::string& text);

// Plain ASCII for names that end up in file names and headers (the user name of the log file, the
// computer name): FoldVietnamese, then every byte at or above 0x80 is dropped, with the line
// "[uint_to_utf8] WARNING: Character not representable by UTF-8." on standard error for each one.
std::string FoldToAscii(std::string text);

}  // namespace halden
