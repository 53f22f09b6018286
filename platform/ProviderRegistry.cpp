#include "platform/ProviderRegistry.h"

#include "base/SafeFile.h"
#include "platform/MachineSettings.h"

namespace halden::platform {

namespace {

constexpr char kDefaultFolder[] = "/etc/halden-manager/providers";
// A descriptor is two short lines.
constexpr std::size_t kMaxDescriptorSize = std::size_t{64} * 1024;

}  // namespace

std::string ProviderRegistryFolder() {
    return ReadMachineSetting("ProviderRegistry").value_or(kDefaultFolder);
}

ProviderCheck CheckProvider(const std::string& name, std::uint32_t type) {
    // Provider names are looked up as file names: one that could leave the folder is not installed.
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
        return {kProviderNotInstalled, "The requested provider does not exist."};
    }
    // A symbolic link is followed: packages often install descriptors as links.
    const std::string path = ProviderRegistryFolder() + "/" + name + ".provider";
    const FileContent file = ReadRegularFile(path, kMaxDescriptorSize);
    if (!file.read()) {
        if (const std::string reason = RefusalReason(file, kMaxDescriptorSize); !reason.empty()) {
            ReportRefusedFile("Provider descriptor", path, reason);
        }
        return {kProviderNotInstalled, "The requested provider does not exist."};
    }
    const std::string& text = file.bytes;
    const auto value = FindMachineSetting(text, "Type");
    if (!value || *value != std::to_string(type)) {
        return {kProviderTypeMismatch, "The provider type does not match the registered value."};
    }
    if (FindMachineSetting(text, "Signature").value_or("") == "rejected") {
        return {kBadSignature, "Invalid Signature."};
    }
    return {};
}

}  // namespace halden::platform
