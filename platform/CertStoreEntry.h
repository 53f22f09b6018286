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
// `certificate`, when given, receives the parsed certificate. Throws web::json::json_exception when
// `content` is not JSON.
std::optional<StoreEntry> DecodeEntry(const std::string& content, const std::string& thumbprint,
                                      X509Ptr* certificate = nullptr);

// The content of the entry file at `path`; nullopt (reported when suspicious) when it is not a regular
// file of a plausible size.
std::optional<std::string> ReadEntryFile(const std::string& path);

// Writes `content` under a temporary name beside the entry file `path`, with `mode`, and starts sending
// it to the disk; the temporary name, or nullopt (nothing left behind) when it could not be written.
std::optional<std::string> StageEntryFile(const std::string& path, std::string_view content, mode_t mode);

// Waits until the bytes of a staged file are on the disk; the folder's sync after the renames then
// commits the file system's journal with the new names and the files' sizes together.
bool SettleStagedFile(const std::string& temporary);

// True for a file name that a writer which died halfway leaves behind.
bool IsInterruptedWrite(std::string_view name);

}  // namespace halden::platform::certstore
