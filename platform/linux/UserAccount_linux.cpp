#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/UserAccount.h"

namespace halden::platform {

namespace {

std::optional<std::string> AccountName(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
        return result->pw_name;
    }
    return std::nullopt;
}

}  // namespace

// Every log line names the account in its file name: the account database is read once per account, not
// once per line.
std::string CurrentUserName() {
    static std::mutex mutex;
    static std::optional<std::pair<uid_t, std::string>> known;
    const uid_t uid = geteuid();
    {
        const std::lock_guard lock(mutex);
        if (known && known->first == uid) {
            return known->second;
        }
    }
    if (std::optional<std::string> name = AccountName(uid)) {
        const std::lock_guard lock(mutex);
        known.emplace(uid, *name);
        return *name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

}  // namespace halden::platform
