/*
 * Turns version numbers, os-release text and the kernel's route table into readable names and
 * addresses. The functions work on their arguments alone and keep no state, so equal input gives
 * equal output. WindowsOsName picks a suffix helper by major version, OsNameFromOsRelease looks up
 * keys and then filters the result, and DefaultGatewaysFromRouteTable parses hexadecimal columns
 * before formatting them.
 */
#include "platform/SystemInfo.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/Hex.h"

namespace halden::platform {
namespace {

// The suffix after "Windows " for major version 10, where the build number tells the releases apart
// (Windows 11 kept the major version 10).
std::string Windows10FamilySuffix(std::uint32_t build, bool workstation) {
    if (workstation) {
        // Thresholds run from the newest down, so a build between two takes the older name: 22631
        // gives "11", 19045 gives "10". The server tests below need the same order.
        if (build >= 22000) {
            return "11";
        }
        return build >= 10240 ? "10" : "";
    }
    if (build >= 20348) {
        return "Server 2022";
    }
    if (build >= 17763) {
        return "Server 2019";
    }
    return build >= 14393 ? "Server 2016" : "";
}

std::string Windows6FamilySuffix(std::uint32_t minor, bool workstation) {
    switch (minor) {
        case 3:
            return workstation ? "8.1" : "Server 2012 R2";
        case 2:
            return workstation ? "8" : "Server 2012";
        case 1:
            return workstation ? "7" : "Server 2008 R2";
        // Takes minor 0 and also any minor above 3.
        default:
            return workstation ? "Vista" : "Server 2008";
    }
}

std::string Windows5FamilySuffix(std::uint32_t minor) {
    switch (minor) {
        case 2:
            return "XP SP2";
        case 1:
            return "XP";
        default:
            return "";
    }
}

// An os-release value without its quotes and backslash escapes.
std::string UnquotedValue(std::string_view value) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The backslash is dropped and the character after it kept as it is, so an escaped
        // backslash yields one. A backslash at the very end has nothing to escape and stays.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        text += value[i];
    }
    return text;
}

std::optional<std::string> OsReleaseValue(std::string_view osRelease, std::string_view key) {
    std::optional<std::string> found;
    std::istringstream lines{std::string(osRelease)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The size test comes first to keep line[key.size()] in range. Requiring "=" right after
        // the key stops "NAME" from matching a longer key that starts with it. When a key repeats,
        // the last line wins.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            found = UnquotedValue(std::string_view(line).substr(key.size() + 1));
        }
    }
    return found;
}

// Works byte by byte: all bytes of a multi-byte UTF-8 character lie outside the range, so it
// vanishes whole and leaves no fragment, whether char is signed or not.
std::string PrintableAscii(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (c >= ' ' && c <= '~') {
            kept += c;
        }
    }
    return kept;
}

// A /proc/net/route address: the kernel prints the network-order 32 bits as a native integer, so the
// integer's bytes in memory are the address's bytes in order.
std::string DottedQuad(std::uint32_t kernelValue) {
    unsigned char bytes[4];
    std::memcpy(bytes, &kernelValue, sizeof bytes);
    // Fits the longest address, 15 characters, and the terminating null.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

}  // namespace

std::string WindowsOsName(std::uint32_t major, std::uint32_t minor, std::uint32_t build, bool workstation) {
    std::string name = "Windows ";
    switch (major) {
        case 10:
            return name + Windows10FamilySuffix(build, workstation);
        case 6:
            return name + Windows6FamilySuffix(minor, workstation);
        case 5:
            return name + Windows5FamilySuffix(minor);
        default:
            return name + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    }
}

std::string OsNameFromOsRelease(std::string_view osRelease) {
    std::string distribution = OsReleaseValue(osRelease, "PRETTY_NAME").value_or("");
    // A PRETTY_NAME that is present but empty also falls back to the two separate keys.
    if (distribution.empty()) {
        distribution = OsReleaseValue(osRelease, "NAME").value_or("");
        const std::string version = OsReleaseValue(osRelease, "VERSION_ID").value_or("");
        if (!version.empty()) {
            // The space is added only after a name, so a VERSION_ID of "12" alone gives "Linux
            // 12".
            distribution += (distribution.empty() ? "" : " ") + version;
        }
    }
    return "Linux " + PrintableAscii(distribution);
}

std::map<std::string, std::string> DefaultGatewaysFromRouteTable(std::string_view routeTable) {
    std::map<std::string, std::string> gateways;
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line);  // the column headings
    while (std::getline(lines, line)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        // The mask is the eighth column, so a line with fewer is skipped; the columns after it are
        // not needed.
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) {
            continue;
        }
        const std::optional<std::uint32_t> destinationValue = ParseHex32(destination);
        const std::optional<std::uint32_t> gatewayValue = ParseHex32(gateway);
        const std::optional<std::uint32_t> maskValue = ParseHex32(mask);
        if (destinationValue == 0u && maskValue == 0u && gatewayValue) {
            gateways.emplace(iface, DottedQuad(*gatewayValue));  // the first default route of a name wins
        }
    }
    return gateways;
}

}  // namespace halden::platform
