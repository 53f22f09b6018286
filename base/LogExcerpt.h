#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halden {

// How much of a text from the other side (a refusal's body, an errorDescription, a Location) goes into one
// log line. A hostile or broken service can send megabytes there; the first few hundred bytes are what a
// reader of the log needs.
inline constexpr std::size_t kLogExcerptBytes = 300;

// `text` as it may go into the log: unchanged when it fits, else its first bytes up to the limit, never
// splitting a UTF-8 character, followed by "… [cut, N bytes]" with N the size of the whole text.
std::string LogExcerpt(std::string_view text, std::size_t limit = kLogExcerptBytes);

}  // namespace halden
