#pragma once

#include <cstdint>
#include <string>

namespace halden::platform {

// The installed cryptographic providers (Windows: the provider registry and a verify-only context).
// Here each installed provider has a descriptor file "<name>.provider" in the folder of the machine
// setting "ProviderRegistry" (default /etc/halden-manager/providers):
//   Type=<provider type>
//   Signature=rejected        (optional: the system refuses the provider module's signature)
// A missing descriptor is a provider that is not installed.

inline constexpr std::uint32_t kBadSignature = 0x80090006;  // the provider's signature is refused
inline constexpr std::uint32_t kProviderTypeMismatch = 0x8009001B;
inline constexpr std::uint32_t kProviderNotInstalled = 0x80090019;

struct ProviderCheck {
    std::uint32_t error = 0;  // 0 when a verify-only context could be had
    std::string message;      // the system's words for `error`
};

// Acquires (and releases) a verify-only context of the provider `name` of type `type`.
ProviderCheck CheckProvider(const std::string& name, std::uint32_t type);

std::string ProviderRegistryFolder();

}  // namespace halden::platform
