/*
 * Converts between time_t and two local-time texts, a stamp of 14 digits and a long date with an
 * English month name. Both parsers fill a std::tm and leave the conversion to mktime, which
 * carries out-of-range fields over into the next unit instead of refusing them.
 */
#include "base/LocalTime.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/Text.h"

namespace halden {
namespace {

constexpr std::size_t kTimeTextLength = 14;
// In the order of tm_mon, January being 0; the formatter and the parser of long dates share it, so
// the names do not depend on the locale.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// A character that is not a digit counts as 0 but keeps its place, so "2x" gives 20.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (const char c : text.substr(at, count)) {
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
    // tm_year counts from 1900 and tm_mon from 0: the year 2000 becomes 100 and month "03" becomes
    // 2.
    local.tm_year = Digits(text, 0, 4) - 1900;
    local.tm_mon = Digits(text, 4, 2) - 1;
    local.tm_mday = Digits(text, 6, 2);
    local.tm_hour = Digits(text, 8, 2);
    local.tm_min = Digits(text, 10, 2);
    local.tm_sec = Digits(text, 12, 2);
    local.tm_isdst = -1;  // the same local clock that wrote it decides
    return std::mktime(&local);
}

std::string FormatLongDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s %02d, %04d", kMonths[local.tm_mon], local.tm_mday,
                  local.tm_year + 1900);
    return text;
}

std::optional<std::time_t> ParseLongDate(std::string_view text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view month = text.substr(0, space);
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i) {
        const std::string_view name = kMonths[i];
        if (EqualsIgnoringCase(name, month)) {
            monthIndex = i;
        }
    }
    int day = 0;
    int year = 0;
    char comma = 0;
    char rest = 0;
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string tail(text.substr(space + 1));
    // Exactly three conversions must succeed: a fourth means that something follows the year. The
    // day is only held to 1 to 31, so "February 30, 2030" passes and mktime moves it into March.
    if (monthIndex < 0 || std::sscanf(tail.c_str(), "%d%c %d%c", &day, &comma, &year, &rest) != 3 ||
        comma != ',' || day < 1 || day > 31 || year < 1601) {
        return std::nullopt;
    }
    // The hour, minute and second stay zero, so the result is local midnight at the start of that
    // day.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = monthIndex;
    local.tm_mday = day;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

}  // namespace halden
