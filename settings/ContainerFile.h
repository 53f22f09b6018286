#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halden {

class UserInterface;

// A channel's PKCS #12 container is a few kilobytes (the built-in one is under 5 KB); the limit leaves
// room for long certificate chains and keeps the configuration file, which holds the container, small.
inline constexpr std::size_t kMaxContainerFileBytes = 64 * 1024;

enum class ContainerFileStatus {
    kLoaded,
    kUnreadable,  // missing, not a regular file, no permission, a read error
    kTooLarge,    // over kMaxContainerFileBytes
    kNotPkcs12,   // the bytes are not one whole DER-encoded PKCS #12 structure
};

struct ContainerFile {
    ContainerFileStatus status = ContainerFileStatus::kUnreadable;
    std::string base64;  // for kLoaded: standard base64 with "=" padding, no line breaks
};

// True when `der` is exactly one PKCS #12 structure. The password is not needed for that, and not asked:
// a wrong one shows up in the test.
bool IsPkcs12Container(std::string_view der);

// Reads the container file that the user chose; a refusal is logged with its reason.
ContainerFile ReadContainerFile(const std::string& path);

// The page's Browse after the file dialog: the container of `path` as base64, or nothing after an error
// box in the language `langId` that says why the file was refused.
std::optional<std::string> LoadContainerFile(const std::string& path, UserInterface& ui, std::int32_t langId);

}  // namespace halden
