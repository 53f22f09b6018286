#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halden::platform {

// Machine-wide values that the installer writes and the program only reads ("PathData" for the data
// folder, "Path" for the installation folder). On Windows they are registry values under
// HKEY_LOCAL_MACHINE; on Linux they are "Name=Value" lines of halden-manager/machine.conf, found in the
// first folder of $XDG_CONFIG_DIRS (default /etc/xdg) that has one.
//
// A missing file, a missing value, or a value too long for the program's 2048-byte registry buffer all
// read as "no value", like a failed registry query.
std::optional<std::string> ReadMachineSetting(std::string_view name);

// The registry key that holds the values: a 32-bit process on 64-bit Windows reads the Wow6432Node twin.
std::string MachineSettingsKey(bool wow64);

// True when a 32-bit process runs on 64-bit Windows. Never on Linux.
bool IsWow64Process();

// Parses the content of a machine.conf file: "Name=Value" per line, blank lines, "#" and ";" comments and
// "[...]" headings ignored, white space around names and values trimmed. Returns the value of `name`
// (the last line that sets it wins), applying the registry buffer limit.
std::optional<std::string> FindMachineSetting(std::string_view content, std::string_view name);

}  // namespace halden::platform
