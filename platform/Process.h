#pragma once

#include <string>
#include <vector>

namespace halden::platform {

// The switch that marks a relaunched instance.
inline constexpr char kRestartSwitch[] = "--Restart";

// True when the command line holds "--Restart" anywhere, also inside a longer argument.
bool HasRestartSwitch(const std::vector<std::string>& arguments);

// Starts `program` with `arguments` in a new process, with our environment and current directory, and
// returns whether it was created. The caller does not wait for it.
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments);

// The path of this program's own executable.
std::string OwnExecutable();

}  // namespace halden::platform
