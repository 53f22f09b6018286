#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/OpenSslPtr.h"
#include "platform/CertStore.h"

// One entry of a certificate store: its file name, its content (UTF-8 JSON, documented in
// docs/certificate-stores.md for the provider module) and how one entry file is read and written. Only
// the store itself (CertStore.cpp) uses this.
namespace halden::platform::certstore {

inline constexpr std::string_view kEntryExtension = ".json";

std::string EntryPath(const std::string& folder, const std::string& thumbprint);

// 40 upper-case hexadecimal digits, as entry files are named.
bool IsThumbprint(std::string_view text);

// Exactly one DER certificate; null for anything else.
X509Ptr ParseCertificate(const std::vector<std::uint8_t>& der);

std::string EncodeEntry(const std::vector<std::uint8_t>& der, const CertProperties& properties);

// The entry read from the file named `thumbprint`; nullopt when it is not a valid entry of that name.
// Throws web::json::json_exception when `content` is not JSON.
std::optional<StoreEntry> DecodeEntry(const std::string& content, const std::string& thumbprint);

// The content of the entry file at `path`; nullopt (reported when suspicious) when it is not a regular
// file of a plausible size.
std::optional<std::string> ReadEntryFile(const std::string& path);

// Replaces the entry file `path` in `folder` atomically, readable with `mode` from the moment it has its
// name.
bool WriteEntryFile(const std::string& folder, const std::string& path, std::string_view content,
                    mode_t mode);

// True for a file name that a writer which died halfway through WriteEntryFile leaves behind.
bool IsInterruptedWrite(std::string_view name);

}  // namespace halden::platform::certstore
