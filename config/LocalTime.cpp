/*
 * Converts between a time_t and its fixed-width local-time text, in which each field is found by
 * its position alone.
 */
#include "config/LocalTime.h"

namespace halden {
namespace {

constexpr std::size_t kTimeTextLength = 14;

int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (const char c : text.substr(at, count)) {
        // A character that is not a digit counts as 0 but keeps its place: "1x" gives 10.
        value = c >= '0' && c <= '9' ? value * 10 + (c - '0') : value * 10;
    }
    return value;
}

}  // namespace

std::string FormatLocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

std::optional<std::time_t> ParseLocalTime(std::string_view text) {
    if (text.size() != kTimeTextLength) {
        return std::nullopt;
    }
    std::tm local{};
    // Years count from 1900 and months from 0, so "202403" becomes 124 and 2.
    local.tm_year = Digits(text, 0, 4) - 1900;
    local.tm_mon = Digits(text, 4, 2) - 1;
    local.tm_mday = Digits(text, 6, 2);
    local.tm_hour = Digits(text, 8, 2);
    local.tm_min = Digits(text, 10, 2);
    local.tm_sec = Digits(text, 12, 2);
    local.tm_isdst = -1;  // the same local clock that wrote it decides
    // mktime carries fields beyond their range into the next: 31 April becomes 1 May.
    return std::mktime(&local);
}

}  // namespace halden
