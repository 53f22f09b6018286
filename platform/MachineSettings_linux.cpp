/*
 * Walks the XDG configuration folders in order and passes the first settings file that opens to
 * FindMachineSetting, reading it afresh on every call.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/MachineSettings.h"

namespace halden::platform {
namespace {

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

std::optional<std::string> ReadMachineSetting(std::string_view name) {
    const char* env = std::getenv("XDG_CONFIG_DIRS");
    std::string_view dirs = env != nullptr && *env != '\0' ? env : "/etc/xdg";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        // An empty element, as in "/a::/b", would otherwise turn into a path at the file system's
        // root.
        if (dir.empty()) {
            continue;
        }
        // The first file decides even when it lacks the name: folders are not merged.
        if (auto content = ReadFile(std::string(dir) + "/halden-manager/machine.conf")) {
            return FindMachineSetting(*content, name);
        }
    }
    return std::nullopt;
}

bool IsWow64Process() { return false; }

}  // namespace halden::platform
