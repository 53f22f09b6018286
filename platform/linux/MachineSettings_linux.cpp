#include <cstdlib>

#include "base/SafeFile.h"
#include "base/SettledFile.h"
#include "platform/MachineSettings.h"

namespace halden::platform {
namespace {

// The installer writes a few short lines; a larger file is not a settings file.
constexpr std::size_t kMaxSettingsFileSize = std::size_t{1} * 1024 * 1024;

// A settings file that cannot be read counts as absent, and the next folder of the search path is asked.
// Every exchange with the service asks for a setting or two: the file is read again only when it has
// changed.
std::optional<std::string> ReadFile(const std::string& path) {
    FileContent file = ReadSettledFile(path, kMaxSettingsFileSize);
    if (file.read()) {
        return std::move(file.bytes);
    }
    if (const std::string reason = RefusalReason(file, kMaxSettingsFileSize); !reason.empty()) {
        ReportRefusedFile("Machine settings file", path, reason);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadMachineSetting(std::string_view name) {
    const char* env = std::getenv("XDG_CONFIG_DIRS");
    std::string_view dirs = env != nullptr && *env != '\0' ? env : "/etc/xdg";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        if (dir.empty()) {
            continue;
        }
        if (auto content = ReadFile(std::string(dir) + "/halden-manager/machine.conf")) {
            return FindMachineSetting(*content, name);
        }
    }
    return std::nullopt;
}

bool IsWow64Process() {
    return false;
}

}  // namespace halden::platform
