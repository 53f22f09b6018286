/*
 * Turns the build's four version numbers into the text that users see.
 */
#include "app/ProgramVersion.h"

#include "app/ProgramVersionNumbers.h"

namespace halden {

std::string FormatFileVersion(const std::optional<FileVersion>& version) {
    if (!version) {
        return "1.0.0.0";
    }
    const auto& parts = *version;
    std::string text = std::to_string(parts[0]) + "." + std::to_string(parts[1]);
    if (parts[2] != 0 || parts[3] != 0) {
        text += "." + std::to_string(parts[2]) + "." + std::to_string(parts[3]);
    }
    return text;
}

FileVersion ProgramFileVersion() {
    return {kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild};
}

std::string VersionLine() {
    return "Halden Manager version " + FormatFileVersion(ProgramFileVersion());
}

}  // namespace halden
