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

}  // namespace halden
