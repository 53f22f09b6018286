#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/InstanceChannel.h"
#include "platform/NamedMutex.h"

namespace halden::platform {
namespace {

constexpr char kAnswer[] = "shown\n";
constexpr int kBacklog = 8;

// Where the socket of channel `name` lies. A socket address holds little more than 100 bytes of path: a
// deeper runtime folder is reached through a descriptor of the folder, as /proc/self/fd/<n>/<file>.
class ChannelAddress {
  public:
    explicit ChannelAddress(const std::string& name) {
        const std::string folder = RuntimeFolder();
        if (folder.empty()) {
            return;
        }
        m_path = folder + "/" + name + ".socket";
        std::string reached = m_path;
        if (reached.size() >= sizeof m_address.sun_path) {
            m_folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folder < 0) {
                return;
            }
            reached = "/proc/self/fd/" + std::to_string(m_folder) + "/" + name + ".socket";
            if (reached.size() >= sizeof m_address.sun_path) {
                return;
            }
        }
        m_address.sun_family = AF_UNIX;
        std::memcpy(m_address.sun_path, reached.c_str(), reached.size() + 1);
        m_valid = true;
    }
    ~ChannelAddress() {
        if (m_folder >= 0) {
            ::close(m_folder);
        }
    }
    ChannelAddress(const ChannelAddress&) = delete;
    ChannelAddress& operator=(const ChannelAddress&) = delete;

    bool valid() const { return m_valid; }
    const std::string& path() const { return m_path; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t length() const { return sizeof m_address; }

  private:
    std::string m_path;
    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_valid = false;
};

bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::getuid();
}

}  // namespace

std::unique_ptr<InstanceChannel> InstanceChannel::Listen(const std::string& name) {
    const ChannelAddress address(name);
    if (!address.valid()) {
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return nullptr;
    }
    // We hold the instance mutex: whatever lies at the path is an earlier instance's leftover.
    ::unlink(address.path().c_str());
    if (::bind(fd, address.address(), address.length()) != 0 || ::chmod(address.path().c_str(), 0600) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(fd, address.path()));
}

InstanceChannel::~InstanceChannel() {
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

bool InstanceChannel::TakeRequest() {
    const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
        return false;
    }
    const bool ours = PeerIsThisUser(connection);
    if (ours) {
        // A fresh socket has room for the answer: this never blocks.
        static_cast<void>(::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL));
    }
    ::close(connection);
    return ours;
}

bool AskToShow(const std::string& name, std::chrono::milliseconds limit) {
    const ChannelAddress address(name);
    if (!address.valid()) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool answered = false;
    if (::connect(fd, address.address(), address.length()) == 0 && PeerIsThisUser(fd)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pollfd readable{fd, POLLIN, 0};
        int ready = 0;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ready = ::poll(&readable, 1,
                           static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        char answer[sizeof kAnswer] = {};
        answered = ready > 0 && ::recv(fd, answer, sizeof answer - 1, 0) == sizeof kAnswer - 1 &&
                   std::strcmp(answer, kAnswer) == 0;
    }
    ::close(fd);
    return answered;
}

}  // namespace halden::platform
