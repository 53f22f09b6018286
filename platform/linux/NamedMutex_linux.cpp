#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/NamedMutex.h"

namespace halden::platform {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A folder of ours: owned by this user and closed to everyone else, so that nobody can hold our locks.
bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

}  // namespace

std::string RuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        if (IsPrivateFolder(runtime)) {
            return runtime;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") +
                               "/halden-manager-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return IsPrivateFolder(folder) ? folder : std::string();
}

NamedMutex::NamedMutex(const std::string& name) {
    const std::string folder = RuntimeFolder();
    if (!folder.empty()) {
        m_path = folder + "/" + name + ".lock";
    }
}

NamedMutex::~NamedMutex() {
    if (m_fd >= 0) {
        ::close(m_fd);  // releases the lock
    }
}

bool NamedMutex::Open() {
    if (m_fd < 0 && !m_path.empty()) {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    return m_fd >= 0;
}

bool NamedMutex::TryLock() {
    if (m_locked) {
        return true;
    }
    if (!Open()) {
        return false;
    }
    m_locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    return m_locked;
}

bool NamedMutex::LockFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!TryLock()) {
        if (m_fd < 0 || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

bool NamedMutex::Lock() {
    if (m_locked) {
        return true;
    }
    if (!Open()) {
        return false;
    }
    int result = 0;
    do {
        result = ::flock(m_fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    m_locked = result == 0;
    return m_locked;
}

void NamedMutex::Unlock() {
    if (m_locked) {
        ::flock(m_fd, LOCK_UN);
        m_locked = false;
    }
}

}  // namespace halden::platform
