#include "platform/ProviderRegistry.h"

#include <fstream>
#include <sstream>

#include "platform/MachineSettings.h"

namespace halden::platform {

namespace {

constexpr char kDefaultFolder[] = "/etc/halden-manager/providers";

}  // namespace

std::string ProviderRegistryFolder() { return ReadMachineSetting("ProviderRegistry").value_or(kDefaultFolder); }

ProviderCheck CheckProvider(const std::string& name, std::uint32_t type) {
    // Provider names are looked up as file names: one that could leave the folder is not installed.
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
        return {kProviderNotInstalled, "The requested provider does not exist."};
    }
    std::ifstream file(ProviderRegistryFolder() + "/" + name + ".provider");
    if (!file) {
        return {kProviderNotInstalled, "The requested provider does not exist."};
    }
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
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
