/*
 * Looks up one name in "Name=Value" text for both ReadMachineSetting and CheckProvider, so
 * provider descriptors follow the syntax and length limit of machine settings.
 */
#include "platform/MachineSettings.h"

#include "base/Text.h"
#include "base/Utf8.h"

namespace halden::platform {
namespace {

// RegQueryValueEx reads into 2048 bytes: 1024 UTF-16 units including the terminating null.
constexpr std::size_t kRegistryBufferUnits = 1024;

}  // namespace

std::string MachineSettingsKey(bool wow64) {
    return wow64 ? "SOFTWARE\\Wow6432Node\\TARNWELL\\Halden Manager v2.0"
                 : "SOFTWARE\\TARNWELL\\Halden Manager v2.0";
}

std::optional<std::string> FindMachineSetting(std::string_view content, std::string_view name) {
    std::optional<std::string> found;
    while (!content.empty()) {
        const auto end = content.find('\n');
        const std::string_view line = Trim(content.substr(0, end));
        // Moves on before the skips below, so every continue makes progress; a last line without a
        // newline leaves nothing and ends the loop.
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || Trim(line.substr(0, equals)) != name) {
            continue;
        }
        found = std::string(Trim(line.substr(equals + 1)));
    }
    // Only the winning value is measured: 1023 units fit, 1024 do not, and an earlier shorter
    // value is not used instead.
    if (found && Utf16Length(*found) + 1 > kRegistryBufferUnits) {
        return std::nullopt;
    }
    return found;
}

}  // namespace halden::platform
