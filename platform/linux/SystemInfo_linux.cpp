#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/SafeFile.h"
#include "base/SettledFile.h"
#include "platform/SystemInfo.h"

namespace halden::platform {
namespace {

// os-release is a few hundred bytes; the route table has a line of about 128 bytes a route.
constexpr std::size_t kMaxOsReleaseSize = std::size_t{64} * 1024;
constexpr std::size_t kMaxRouteTableSize = std::size_t{4} * 1024 * 1024;

// ReadRegularFile rather than a stream: something other than a file at the path (a FIFO) must not block
// the caller, and the file may not grow without bound. Every request asks for os-release: it is read again
// only when it has changed.
std::optional<std::string> ReadSystemFile(const std::string& path, std::size_t maxSize, int& error) {
    FileContent file = ReadSettledFile(path, maxSize);
    if (!file.read()) {
        error = file.error != 0 ? file.error : EIO;
        return std::nullopt;
    }
    return std::move(file.bytes);
}

// A descriptor opened on its first use and kept for the life of the process; a failed open is tried again
// on the next use. `open` gives the descriptor or -1 with errno set.
template <typename Open>
int KeptDescriptor(std::atomic<int>& kept, Open open) {
    const int fd = kept.load(std::memory_order_acquire);
    if (fd >= 0) {
        return fd;
    }
    const int opened = open();
    if (opened < 0) {
        return -1;
    }
    int expected = -1;
    if (kept.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        return opened;
    }
    ::close(opened);  // another thread was first
    return expected;
}

// The route table, as the kernel writes it for this read. The file stays open: every read from its start
// has the kernel make the table anew, so nothing is kept but the descriptor.
std::optional<std::string> ReadRouteTable(int& error) {
    static std::atomic<int> kept{-1};
    const int fd = KeptDescriptor(kept, [] { return ::open("/proc/net/route", O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    FileContent table = ReadFromStart(fd, 0, kMaxRouteTableSize);
    if (!table.read()) {
        error = table.error != 0 ? table.error : EFBIG;
        return std::nullopt;
    }
    return std::move(table.bytes);
}

// Any socket answers the interface ioctls; a local one exists whether or not the machine has IPv4.
int InterfaceQuerySocket() {
    static std::atomic<int> kept{-1};
    return KeptDescriptor(kept, [] { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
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

// The adapter list of Windows comes with each adapter's gateway; here the gateways come from the route
// table, and the hardware address and the place in the list of each adapter that has one from the
// interface ioctls. Adapters without a default route are not looked at: their gateway would read 0.0.0.0.
std::optional<std::vector<NetworkAdapter>> GatewayAdapters(int& error) {
    const std::optional<std::string> routeTable = ReadRouteTable(error);
    if (!routeTable) {
        return std::nullopt;
    }
    const std::map<std::string, std::string> gateways = DefaultGatewaysFromRouteTable(*routeTable);
    std::vector<std::pair<int, NetworkAdapter>> found;
    if (!gateways.empty()) {
        const int fd = InterfaceQuerySocket();
        if (fd < 0) {
            error = errno;
            return std::nullopt;
        }
        for (const auto& [name, gateway] : gateways) {
            ifreq request{};
            if (name.empty() || name.size() >= sizeof request.ifr_name) {
                continue;
            }
            std::memcpy(request.ifr_name, name.data(), name.size());
            // The index only orders several adapters. An interface that is gone since the table was read
            // is not listed.
            int index = 0;
            if (gateways.size() > 1) {
                if (::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
                    continue;
                }
                index = request.ifr_ifindex;
            }
            if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
                continue;
            }
            NetworkAdapter adapter;
            adapter.name = name;
            adapter.firstGateway = gateway;
            // The kernel zero-fills the address past its length, as the padding of `address` wants.
            std::memcpy(adapter.address.data(), request.ifr_hwaddr.sa_data, adapter.address.size());
            found.emplace_back(index, std::move(adapter));
        }
    }
    // The kernel lists interfaces by their index.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NetworkAdapter> adapters;
    adapters.reserve(found.size());
    for (auto& [index, adapter] : found) {
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace halden::platform
