#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halden::platform {

// What the system says about this machine, asked anew on every call.

// The name of the operating system and its version: "Windows <version>" on Windows (WindowsOsName), here
// "Linux " + the distribution's name from os-release(5) (OsNameFromOsRelease).
std::string OperatingSystemName();

// The fully qualified name of the computer as the system spells it; empty when unknown. Linux:
// gethostname, and the canonical name that getaddrinfo gives for it when there is one.
std::string ComputerName();

// One network adapter as the Windows adapter list describes it.
struct NetworkAdapter {
    std::string name;
    std::array<std::uint8_t, 8> address{};  // hardware address, zero-padded
    std::string firstGateway;               // dotted quad; "0.0.0.0" without a gateway
};

// The adapters that have a default route, each with the gateway of its first one, in the order the system
// lists adapters; the others, whose gateway would read "0.0.0.0", are left out. nullopt when the list is
// not available, with the errno value in `error`. Linux: the interfaces of the default routes in
// /proc/net/route, with the hardware address and index that the interface ioctls give, by index (the order
// of the kernel's own list). The table and the socket for the ioctls stay open between calls, so these are
// the routes and interfaces of the network namespace that the process was in at its first call.
std::optional<std::vector<NetworkAdapter>> GatewayAdapters(int& error);

// The pieces, apart so that they can be tested without the machine's own values.

// The Windows version table: "Windows " and the suffix for the version and product type ("Windows 11",
// "Windows Server 2019", "Windows XP SP2"); versions the table leaves empty give "Windows " alone, and an
// unknown major version gives "Windows <major>.<minor>.<build>".
std::string WindowsOsName(std::uint32_t major, std::uint32_t minor, std::uint32_t build, bool workstation);

// "Linux " + PRETTY_NAME of an os-release text, else its NAME and VERSION_ID; only printable ASCII is
// kept. Without any of them, "Linux " alone, as the table leaves "Windows " for a version it does not name.
std::string OsNameFromOsRelease(std::string_view osRelease);

// OsNameFromOsRelease of the first of `paths` that is a readable regular file of a sane size; anything
// else at a path (a FIFO, a device) is passed over without waiting on it.
std::string OsNameFromOsReleaseFiles(const std::vector<std::string>& paths);

// Interface name → gateway of its first default route (destination and mask 0.0.0.0), dotted quad, from
// the text of /proc/net/route (hexadecimal addresses in the kernel's byte order).
std::map<std::string, std::string> DefaultGatewaysFromRouteTable(std::string_view routeTable);

}  // namespace halden::platform
