#include "platform/CertStoreEntry.h"

#include <cpprest/json.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "base/Base64.h"
#include "base/Hex.h"
#include "base/SafeFile.h"

namespace halden::platform::certstore {
namespace {

using web::json::value;

constexpr int kEntryFormatVersion = 1;
constexpr std::string_view kStagedSuffix = ".staged";
constexpr std::size_t kThumbprintLength = 40;
// A certificate with its properties is a few kilobytes; a file far larger than that is not an entry.
constexpr std::size_t kMaxEntryFileSize = std::size_t{1} * 1024 * 1024;

const value* Member(const value& object, const char* name) {
    const auto& members = object.as_object();
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &found->second;
}

std::optional<std::string> StringMember(const value& object, const char* name) {
    const value* member = Member(object, name);
    return member != nullptr && member->is_string() ? std::optional(member->as_string()) : std::nullopt;
}

std::optional<std::uint32_t> NumberMember(const value& object, const char* name) {
    const value* member = Member(object, name);
    if (member == nullptr || !member->is_integer() || !member->as_number().is_uint32()) {
        return std::nullopt;
    }
    return member->as_number().to_uint32();
}

// A known member of the wrong type makes the whole entry unreadable; unknown members are left alone, so
// that a later manager may add some without breaking this one.
std::optional<KeyProviderInfo> DecodeKeyProvider(const value& member) {
    if (!member.is_object()) {
        return std::nullopt;
    }
    auto containerName = StringMember(member, "containerName");
    auto providerName = StringMember(member, "providerName");
    const auto providerType = NumberMember(member, "providerType");
    const auto flags = NumberMember(member, "flags");
    const auto keySpec = NumberMember(member, "keySpec");
    if (!containerName || !providerName || !providerType || !flags || !keySpec) {
        return std::nullopt;
    }
    return KeyProviderInfo{std::move(*containerName), std::move(*providerName), *providerType, *flags,
                           *keySpec};
}

}  // namespace

std::string EntryPath(const std::string& folder, const std::string& thumbprint) {
    return folder + "/" + thumbprint + std::string(kEntryExtension);
}

bool IsThumbprint(std::string_view text) {
    return text.size() == kThumbprintLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

namespace {

bool IsEntryFileName(std::string_view name) {
    return name.ends_with(kEntryExtension) &&
           IsThumbprint(name.substr(0, name.size() - kEntryExtension.size()));
}

}  // namespace

// Exactly one DER certificate: trailing bytes would give the entry a thumbprint the certificate does not
// have.
X509Ptr ParseCertificate(const std::vector<std::uint8_t>& der) {
    const unsigned char* next = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
    if (certificate == nullptr || next != der.data() + der.size()) {
        return nullptr;
    }
    return certificate;
}

std::string EncodeEntry(const std::vector<std::uint8_t>& der, const CertProperties& properties) {
    value entry = value::object();
    entry["version"] = value::number(kEntryFormatVersion);
    entry["certificate"] =
        value::string(EncodeBase64(std::string_view(reinterpret_cast<const char*>(der.data()), der.size())));
    if (properties.keyProvider) {
        const KeyProviderInfo& info = *properties.keyProvider;
        value keyProvider = value::object();
        keyProvider["containerName"] = value::string(info.containerName);
        keyProvider["providerName"] = value::string(info.providerName);
        keyProvider["providerType"] = value::number(info.providerType);
        keyProvider["flags"] = value::number(info.flags);
        keyProvider["keySpec"] = value::number(info.keySpec);
        entry["keyProvider"] = keyProvider;
    }
    if (properties.friendlyName) {
        entry["friendlyName"] = value::string(*properties.friendlyName);
    }
    return entry.serialize() + "\n";
}

namespace {

// The JSON library throws std::range_error for a surrogate escape without its pair ("\ud800\ud800"):
// text it cannot read, like any other that is not JSON.
value ParseEntry(const std::string& content) {
    try {
        return value::parse(content);  // throws web::json::json_exception
    } catch (const std::range_error& error) {
        throw web::json::json_exception(error.what());
    }
}

}  // namespace

std::optional<StoreEntry> DecodeEntry(const std::string& content, const std::string& thumbprint,
                                      X509Ptr* certificate) {
    const value entry = ParseEntry(content);
    if (!entry.is_object() || NumberMember(entry, "version") != std::uint32_t{kEntryFormatVersion}) {
        return std::nullopt;
    }
    const auto base64 = StringMember(entry, "certificate");
    const auto bytes = base64 ? DecodeBase64Strict(*base64) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    StoreEntry decoded{thumbprint, std::vector<std::uint8_t>(bytes->begin(), bytes->end()), {}};
    X509Ptr parsed = ParseCertificate(decoded.der);
    if (parsed == nullptr || Thumbprint(decoded.der) != thumbprint) {
        return std::nullopt;
    }
    if (const value* keyProvider = Member(entry, "keyProvider")) {
        decoded.properties.keyProvider = DecodeKeyProvider(*keyProvider);
        if (!decoded.properties.keyProvider) {
            return std::nullopt;
        }
    }
    if (Member(entry, "friendlyName") != nullptr) {
        decoded.properties.friendlyName = StringMember(entry, "friendlyName");
        if (!decoded.properties.friendlyName) {
            return std::nullopt;
        }
    }
    if (certificate != nullptr) {
        *certificate = std::move(parsed);
    }
    return decoded;
}

// The manager writes entries as regular files and never as links; anything else under an entry's name is
// skipped, and must not block a reader that holds the store's lock.
std::optional<std::string> ReadEntryFile(const std::string& path) {
    FileContent file = ReadRegularFile(path, kMaxEntryFileSize, Symlinks::kRefuse);
    if (file.read()) {
        return std::move(file.bytes);
    }
    if (const std::string reason = RefusalReason(file, kMaxEntryFileSize); !reason.empty()) {
        ReportRefusedFile("Certificate store entry", path, reason);
    }
    return std::nullopt;
}

std::optional<std::string> StageEntryFile(const std::string& path, std::string_view content, mode_t mode) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // mkostemp makes the file 0600; a local-machine entry must be readable by every user from the moment
    // it has its name.
    bool written = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // Only starts the write-out: the batch waits for all its files together in SettleStagedFile.
    written = written && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return temporary;
}

bool SettleStagedFile(const std::string& temporary) {
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool settled =
        ::sync_file_range(
            fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    ::close(fd);
    return settled;
}

// What a writer that dies halfway leaves behind: the temporary file of an entry, or the staging copy (and
// its temporary file) that earlier writers of local-machine entries made.
bool IsInterruptedWrite(std::string_view name) {
    const std::string_view target = TargetOfTemporaryFile(name).value_or(name);
    return target != name ? IsEntryFileName(target) || IsInterruptedWrite(target)
                          : name.ends_with(kStagedSuffix) &&
                                IsEntryFileName(name.substr(0, name.size() - kStagedSuffix.size()));
}

}  // namespace halden::platform::certstore

namespace halden::platform {

std::string Thumbprint(const std::vector<std::uint8_t>& der) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        return {};
    }
    return EncodeHex(digest.data(), length);
}

}  // namespace halden::platform
