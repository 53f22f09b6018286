#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace halden {

// The program writes times as 14 digits of local time, "%Y%m%d%H%M%S" (sign-in times, certificate dates).
std::string FormatLocalTime(std::time_t when);

// The time a 14-digit local-time text stands for, daylight saving left to the system; nothing for a text
// that is not 14 digits long.
std::optional<std::time_t> ParseLocalTime(std::string_view text);

// A date as the credentials page shows it: "%B %d, %Y" of the local time, with English month names
// whatever the locale ("December 05, 2026").
std::string FormatLongDate(std::time_t when);

// The local midnight of a date written by FormatLongDate (English month names, any case); nothing for
// another text.
std::optional<std::time_t> ParseLongDate(std::string_view text);

}  // namespace halden
