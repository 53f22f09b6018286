#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/Log.h"
#include "service/ClientEnvironment.h"

namespace halden {
namespace {

std::optional<std::string> ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The AF_PACKET entries of getifaddrs, in the order the kernel lists the interfaces.
std::optional<std::vector<AdapterInfo>> HardwareAdapters() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<AdapterInfo> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        AdapterInfo adapter;
        adapter.name = entry->ifa_name;
        const std::size_t length = std::min<std::size_t>(link->sll_halen, adapter.address.size());
        std::copy_n(link->sll_addr, length, adapter.address.begin());
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace

// os-release(5): /etc/os-release, else /usr/lib/os-release.
std::string GetOsName() {
    std::optional<std::string> osRelease = ReadWholeFile("/etc/os-release");
    if (!osRelease) {
        osRelease = ReadWholeFile("/usr/lib/os-release");
    }
    return OsNameFromOsRelease(osRelease.value_or(""));
}

// The host name with its domain, the way GetComputerNameEx gives the DNS name of the physical computer:
// the canonical name of the host name when the resolver knows one, else the host name alone.
std::string GetComputerNameText() {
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
    return SanitizedComputerName(std::move(name));
}

// The adapter list of Windows comes with each adapter's gateway; here the two halves come from two places,
// and either one missing is the adapter list not being available.
std::string GetMacAddressText() {
    std::optional<std::vector<AdapterInfo>> adapters = HardwareAdapters();
    if (!adapters) {
        WriteLog("Error for GetAdaptersInfo: %d\n", errno);
        return "";
    }
    const std::optional<std::string> routeTable = ReadWholeFile("/proc/net/route");
    if (!routeTable) {
        WriteLog("Error for GetAdaptersInfo: %d\n", errno);
        return "";
    }
    const std::map<std::string, std::string> gateways = DefaultGatewaysFromRouteTable(*routeTable);
    for (AdapterInfo& adapter : *adapters) {
        const auto gateway = gateways.find(adapter.name);
        adapter.firstGateway = gateway != gateways.end() ? gateway->second : "0.0.0.0";
    }
    return ChooseAdapterMac(*adapters);
}

}  // namespace halden
