#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace halden {

// The four 16-bit parts of a file version: major, minor, patch, build.
using FileVersion = std::array<std::uint16_t, 4>;

// The version as the About box shows it: all four parts when the lower two are not both zero, else
// "major.minor"; "1.0.0.0" when the version cannot be read.
std::string FormatFileVersion(const std::optional<FileVersion>& version);

// This build's version (the CMake project version).
FileVersion ProgramFileVersion();

// "Halden Manager version 2.0": the About box's line, which "--version" prints too.
std::string VersionLine();

}  // namespace halden
