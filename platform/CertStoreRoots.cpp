/*
 * Builds the two path parts of a certificate store, the root of its location and the folder of its
 * name, from settings and environment read anew on each call, without touching the store folders
 * themselves.
 */
#include "platform/CertStoreRoots.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/Text.h"
#include "platform/MachineSettings.h"

namespace halden::platform::certstore {
namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // getpwuid returns a record in static storage that a later call may overwrite, so the folder
    // is copied into the result at once.
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
}

std::string UserRoot() {
    if (auto root = ReadMachineSetting("CertStoreUserRoot"); root && !root->empty()) {
        return *root;
    }
    // A relative $XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base = data != nullptr && *data == '/' ? data : HomeFolder() + "/.local/share";
    return base + "/halden-manager/certstores";
}

std::string MachineRoot() {
    if (auto root = ReadMachineSetting("CertStoreMachineRoot"); root && !root->empty()) {
        return *root;
    }
    return "/var/lib/halden-manager/certstores";
}

}  // namespace

std::string Root(StoreLocation location) {
    return location == StoreLocation::kCurrentUser ? UserRoot() : MachineRoot();
}

std::optional<std::string> StoreFolderName(const std::string& name) {
    // The explicit length 2 keeps the null byte in the searched set. Two dots are refused
    // anywhere, so "a..b" fails too.
    if (name.empty() || name == "." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    // The fixed spelling is returned, so "my" and "MY" share the folder "My"; other names keep
    // their case.
    for (const char* system : {"My", "CA", "ROOT"}) {
        if (EqualsIgnoringCase(name, system)) {
            return system;
        }
    }
    return name;
}

}  // namespace halden::platform::certstore
