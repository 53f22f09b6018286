#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/SafeFile.h"
#include "platform/SystemInfo.h"

namespace halden::platform {
namespace {

// os-release is a few hundred bytes; the route table has a line of about 128 bytes a route.
constexpr std::size_t kMaxOsReleaseSize = std::size_t{64} * 1024;
constexpr std::size_t kMaxRouteTableSize = std::size_t{4} * 1024 * 1024;

// ReadRegularFile rather than a stream: something other than a file at the path (a FIFO) must not block
// the caller, and neither file may grow without bound. /proc files report a size of 0 and are read to
// their end all the same.
std::optional<std::string> ReadSystemFile(const std::string& path, std::size_t maxSize, int& error) {
    FileContent file = ReadRegularFile(path, maxSize);
    if (!file.read()) {
        error = file.error != 0 ? file.error : EIO;
        return std::nullopt;
    }
    return std::move(file.bytes);
}

// The AF_PACKET entries of getifaddrs, in the order the kernel lists the interfaces.
std::optional<std::vector<NetworkAdapter>> HardwareAdapters(int& error) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = errno;
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<NetworkAdapter> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetworkAdapter adapter;
        adapter.name = entry->ifa_name;
        const std::size_t length = std::min<std::size_t>(link->sll_halen, adapter.address.size());
        std::copy_n(link->sll_addr, length, adapter.address.begin());
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace

std::string OsNameFromOsReleaseFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        int error = 0;
        if (const std::optional<std::string> osRelease = ReadSystemFile(path, kMaxOsReleaseSize, error)) {
            return OsNameFromOsRelease(*osRelease);
        }
    }
    return OsNameFromOsRelease("");
}

// os-release(5): /etc/os-release, else /usr/lib/os-release.
std::string OperatingSystemName() {
    return OsNameFromOsReleaseFiles({"/etc/os-release", "/usr/lib/os-release"});
}

// The host name with its domain, the way GetComputerNameEx gives the DNS name of the physical computer:
// the canonical name of the host name when the resolver knows one, else the host name alone.
std::string ComputerName() {
    char hostName[HOST_NAME_MAX + 1] = {};
    if (::gethostname(hostName, sizeof hostName - 1) != 0 || hostName[0] == '\0') {
        return "";
    }
    std::string name = hostName;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostName, nullptr, &hints, &found) == 0) {
        if (found != nullptr && found->ai_canonname != nullptr && found->ai_canonname[0] != '\0') {
            name = found->ai_canonname;
        }
        ::freeaddrinfo(found);
    }
    return name;
}

// The adapter list of Windows comes with each adapter's gateway; here the two halves come from two places,
// and either one missing is the adapter list not being available.
std::optional<std::vector<NetworkAdapter>> NetworkAdapters(int& error) {
    std::optional<std::vector<NetworkAdapter>> adapters = HardwareAdapters(error);
    if (!adapters) {
        return std::nullopt;
    }
    const std::optional<std::string> routeTable =
        ReadSystemFile("/proc/net/route", kMaxRouteTableSize, error);
    if (!routeTable) {
        return std::nullopt;
    }
    const std::map<std::string, std::string> gateways = DefaultGatewaysFromRouteTable(*routeTable);
    for (NetworkAdapter& adapter : *adapters) {
        const auto gateway = gateways.find(adapter.name);
        adapter.firstGateway = gateway != gateways.end() ? gateway->second : "0.0.0.0";
    }
    return adapters;
}

}  // namespace halden::platform
