#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halden {

// The description of this machine that every request to the signing service carries. Each
// routine asks the system anew on every call; nothing is cached.

// "Windows <version>" on Windows; here "Linux " + the distribution's name (see OsNameFromOsRelease).
std::string GetOsName();

// The fully qualified name of the computer, made plain ASCII (SanitizedComputerName); empty when unknown.
// Linux: gethostname, and the canonical name that getaddrinfo gives for it when there is one.
std::string GetComputerNameText();

// Twelve upper-case hexadecimal digits of the chosen adapter's hardware address (ChooseAdapterMac), or
// empty. Linux: the AF_PACKET addresses of getifaddrs, each with the gateway of its interface's default
// route in /proc/net/route, "0.0.0.0" when it has none.
std::string GetMacAddressText();

// The "User-Agent" value: BuildUserAgentText of the three above. When anything throws, the log gets
// "exception: %s\n" and the result is empty.
std::string BuildUserAgent();

// The pieces, apart so that they can be tested without the machine's own values.

// Compact JSON {"COMPUTER NAME":…,"MAC":…,"OS":…}: the keys in this order, the library's sorted order.
std::string BuildUserAgentText(const std::string& osName, const std::string& computerName,
                               const std::string& macText);

// The Windows version table: "Windows " and the suffix for the version and product type ("Windows 11",
// "Windows Server 2019", "Windows XP SP2"); versions the table leaves empty give "Windows " alone, and an
// unknown major version gives "Windows <major>.<minor>.<build>".
std::string WindowsOsName(std::uint32_t major, std::uint32_t minor, std::uint32_t build, bool workstation);

// "Linux " + PRETTY_NAME of an os-release text, else its NAME and VERSION_ID; only printable ASCII is
// kept. Without any of them, "Linux " alone, as the table leaves "Windows " for a version it does not name.
std::string OsNameFromOsRelease(std::string_view osRelease);

// Vietnamese letters folded, and whatever is still not ASCII dropped: "Máy-Tính" gives "May-Tinh".
std::string SanitizedComputerName(std::string name);

// One network adapter as the Windows adapter list describes it.
struct AdapterInfo {
    std::string name;
    std::array<std::uint8_t, 8> address{};  // hardware address, zero-padded
    std::string firstGateway;               // dotted quad; "0.0.0.0" without a gateway
};

// The hardware address of the first adapter whose gateway text does not begin with "0" (an empty text
// counts as a gateway), as "%02X" of its first six bytes; empty when no adapter qualifies.
std::string ChooseAdapterMac(const std::vector<AdapterInfo>& adapters);

// Interface name → gateway of its first default route (destination and mask 0.0.0.0), dotted quad, from
// the text of /proc/net/route (hexadecimal addresses in the kernel's byte order).
std::map<std::string, std::string> DefaultGatewaysFromRouteTable(std::string_view routeTable);

}  // namespace halden
