#include "platform/CertStore.h"

#include <cpprest/json.h>
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"
#include "base/SafeFile.h"
#include "platform/MachineSettings.h"

namespace halden::platform {
namespace {

using web::json::value;

constexpr int kEntryFormatVersion = 1;
constexpr std::string_view kEntryExtension = ".json";
constexpr std::string_view kStagedSuffix = ".staged";
constexpr std::size_t kThumbprintLength = 40;
// A certificate with its properties is a few kilobytes; a file far larger than that is not an entry.
constexpr std::size_t kMaxEntryFileSize = std::size_t{1} * 1024 * 1024;

// The current user's stores are private to the user; the local machine's are read by the provider module
// of every user, and hold no secret (certificates and key-container names only).
mode_t FolderMode(StoreLocation location) {
    return location == StoreLocation::kCurrentUser ? 0700 : 0755;
}
mode_t FileMode(StoreLocation location) {
    return location == StoreLocation::kCurrentUser ? 0600 : 0644;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
}

std::string UserRoot() {
    if (auto root = ReadMachineSetting("CertStoreUserRoot"); root && !root->empty()) {
        return *root;
    }
    // A relative $XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base = data != nullptr && *data == '/' ? data : HomeFolder() + "/.local/share";
    return base + "/halden-manager/certstores";
}

std::string MachineRoot() {
    if (auto root = ReadMachineSetting("CertStoreMachineRoot"); root && !root->empty()) {
        return *root;
    }
    return "/var/lib/halden-manager/certstores";
}

std::optional<std::string> StoreFolderName(const std::string& name) {
    if (name.empty() || name == "." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    for (const char* system : {"My", "CA", "ROOT"}) {
        if (::strcasecmp(name.c_str(), system) == 0) {
            return system;
        }
    }
    return name;
}

// Creates every missing folder of `path` with `mode` (whatever the umask); 0 or the errno value.
int CreateFolders(const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), mode) == 0) {
            ::chmod(part.c_str(), mode);
        } else if (errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Readers of other users must be able to open the lock file to take it shared, so it gets the entries'
// mode rather than FileLock's private one.
int CreateLockFile(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::fchmod(fd, mode);
        ::close(fd);
        return 0;
    }
    return errno == EEXIST ? 0 : errno;
}

std::string LockPath(const std::string& folder) {
    return folder + "/.lock";
}

std::string EntryPath(const std::string& folder, const std::string& thumbprint) {
    return folder + "/" + thumbprint + std::string(kEntryExtension);
}

bool IsThumbprint(std::string_view text) {
    return text.size() == kThumbprintLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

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

std::string IssuerNameDer(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509_NAME(X509_get_issuer_name(certificate), &bytes);
    if (length <= 0) {
        return {};
    }
    std::string name(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return name;
}

bool SameIssuerAndSerial(X509* first, X509* second) {
    const std::string issuer = IssuerNameDer(first);
    return !issuer.empty() && issuer == IssuerNameDer(second) &&
           ASN1_INTEGER_cmp(X509_get0_serialNumber(first), X509_get0_serialNumber(second)) == 0;
}

// --- The entry file: UTF-8 JSON, documented in docs/certificate-stores.md for the provider module. ---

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

std::optional<StoreEntry> DecodeEntry(const std::string& content, const std::string& thumbprint) {
    const value entry = value::parse(content);  // throws web::json::json_exception
    if (!entry.is_object() || NumberMember(entry, "version") != std::uint32_t{kEntryFormatVersion}) {
        return std::nullopt;
    }
    const auto base64 = StringMember(entry, "certificate");
    const auto bytes = base64 ? DecodeBase64Strict(*base64) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    StoreEntry decoded{thumbprint, std::vector<std::uint8_t>(bytes->begin(), bytes->end()), {}};
    if (ParseCertificate(decoded.der) == nullptr || Thumbprint(decoded.der) != thumbprint) {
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

// Every readable entry, in thumbprint order. The caller holds the store's lock.
std::vector<StoreEntry> ReadEntries(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<StoreEntry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kEntryExtension)) {
            continue;
        }
        const std::string thumbprint = name.substr(0, name.size() - kEntryExtension.size());
        if (!IsThumbprint(thumbprint)) {
            continue;  // temporary files of a writer, and anything else that is not ours
        }
        try {
            if (auto content = ReadEntryFile(it->path().string())) {
                if (auto entry = DecodeEntry(*content, thumbprint)) {
                    entries.push_back(std::move(*entry));
                }
            }
        } catch (const web::json::json_exception&) {
            // not JSON: skipped like any other unreadable entry
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const StoreEntry& a, const StoreEntry& b) { return a.thumbprint < b.thumbprint; });
    return entries;
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// WriteFileAtomically creates its files 0600. A local-machine entry must be readable by every user from
// the moment it has its name, so it is written under a staging name, opened up, and then renamed.
bool WriteEntryFile(const std::string& folder, const std::string& path, std::string_view content,
                    mode_t mode) {
    if (mode == 0600) {
        return WriteFileAtomically(path, content);
    }
    const std::string staged = path + std::string(kStagedSuffix);
    if (WriteFileAtomically(staged, content) && ::chmod(staged.c_str(), mode) == 0 &&
        ::rename(staged.c_str(), path.c_str()) == 0) {
        SyncFolder(folder);
        return true;
    }
    ::unlink(staged.c_str());
    return false;
}

bool IsEntryFileName(std::string_view name) {
    return name.ends_with(kEntryExtension) &&
           IsThumbprint(name.substr(0, name.size() - kEntryExtension.size()));
}

// What WriteEntryFile leaves behind when a writer dies halfway: the temporary file of an entry or of its
// staging copy, or the staging copy itself.
bool IsInterruptedWrite(std::string_view name) {
    const std::string_view target = TargetOfTemporaryFile(name).value_or(name);
    return target != name ? IsEntryFileName(target) || IsInterruptedWrite(target)
                          : name.ends_with(kStagedSuffix) &&
                                IsEntryFileName(name.substr(0, name.size() - kStagedSuffix.size()));
}

// Every writer holds the store's exclusive lock from its first temporary file to the last rename, so with
// that lock held whatever such file is in the folder is a crashed writer's.
void RemoveInterruptedWrites(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code typeError;
        if (IsInterruptedWrite(it->path().filename().string()) &&
            it->symlink_status(typeError).type() == fs::file_type::regular) {
            ::unlink(it->path().c_str());
        }
    }
}

// What matching needs of a certificate: issuer name, serial number and NotBefore.
struct MatchKey {
    std::string issuer;
    std::string serial;
    std::time_t notBefore = 0;
};

std::optional<MatchKey> KeyOf(X509* certificate) {
    std::tm notBefore{};
    unsigned char* serial = nullptr;
    const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &serial);
    if (serialLength <= 0 || ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &notBefore) != 1) {
        OPENSSL_free(serial);
        return std::nullopt;
    }
    MatchKey key{IssuerNameDer(certificate),
                 std::string(reinterpret_cast<const char*>(serial), static_cast<std::size_t>(serialLength)),
                 timegm(&notBefore)};
    OPENSSL_free(serial);
    return key;
}

// The match keys of entries by thumbprint. A thumbprint names one certificate for good (an entry whose
// content does not have its name is not read at all), so a key never goes stale; without this every add
// parsed every certificate of the store, and a store of a few hundred credentials took minutes to fill.
std::optional<MatchKey> EntryKey(const std::string& folder, const std::string& thumbprint) {
    static std::mutex mutex;
    static std::unordered_map<std::string, MatchKey> keys;
    {
        const std::lock_guard lock(mutex);
        if (const auto known = keys.find(thumbprint); known != keys.end()) {
            return known->second;
        }
    }
    const auto content = ReadEntryFile(EntryPath(folder, thumbprint));
    if (!content) {
        return std::nullopt;
    }
    std::optional<StoreEntry> entry;
    try {
        entry = DecodeEntry(*content, thumbprint);
    } catch (const web::json::json_exception&) {
        return std::nullopt;
    }
    const X509Ptr certificate = entry ? ParseCertificate(entry->der) : nullptr;
    const std::optional<MatchKey> key = certificate ? KeyOf(certificate.get()) : std::nullopt;
    if (key) {
        const std::lock_guard lock(mutex);
        keys.emplace(thumbprint, *key);
    }
    return key;
}

// The thumbprints of the entry files of `folder`. The caller holds the store's lock.
std::vector<std::string> EntryThumbprints(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> thumbprints;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(kEntryExtension)) {
            std::string thumbprint = name.substr(0, name.size() - kEntryExtension.size());
            if (IsThumbprint(thumbprint)) {
                thumbprints.push_back(std::move(thumbprint));
            }
        }
    }
    return thumbprints;
}

// The entries with the issuer and serial number of `added`. None at all when `newerOnly` and one of
// them has a NotBefore no earlier than the added certificate's.
std::optional<std::vector<StoreEntry>> MatchingEntries(const std::string& folder, X509* added,
                                                       bool newerOnly) {
    const std::optional<MatchKey> addedKey = KeyOf(added);
    std::vector<StoreEntry> matches;
    if (!addedKey) {
        return matches;
    }
    for (const std::string& thumbprint : EntryThumbprints(folder)) {
        const std::optional<MatchKey> key = EntryKey(folder, thumbprint);
        if (!key || key->issuer.empty() || key->issuer != addedKey->issuer ||
            key->serial != addedKey->serial) {
            continue;
        }
        if (newerOnly && addedKey->notBefore <= key->notBefore) {
            return std::nullopt;
        }
        const auto content = ReadEntryFile(EntryPath(folder, thumbprint));
        try {
            if (auto entry = content ? DecodeEntry(*content, thumbprint) : std::nullopt) {
                matches.push_back(std::move(*entry));
            }
        } catch (const web::json::json_exception&) {
        }
    }
    std::sort(matches.begin(), matches.end(),
              [](const StoreEntry& a, const StoreEntry& b) { return a.thumbprint < b.thumbprint; });
    return matches;
}

// What a replacing certificate inherits: the properties of its own entry when it is there already, else
// those of the first match.
CertProperties InheritedProperties(const std::vector<StoreEntry>& matches, const std::string& thumbprint) {
    const auto own = std::find_if(matches.begin(), matches.end(),
                                  [&](const StoreEntry& match) { return match.thumbprint == thumbprint; });
    if (own != matches.end()) {
        return own->properties;
    }
    return matches.empty() ? CertProperties{} : matches.front().properties;
}

CertProperties Overlay(const CertProperties& existing, const CertProperties& added) {
    CertProperties merged = existing;
    if (added.keyProvider) {
        merged.keyProvider = added.keyProvider;
    }
    if (added.friendlyName) {
        merged.friendlyName = added.friendlyName;
    }
    return merged;
}

}  // namespace

std::string CertStore::Folder(StoreLocation location, const std::string& name) {
    const auto folderName = StoreFolderName(name);
    if (!folderName) {
        return {};
    }
    return (location == StoreLocation::kCurrentUser ? UserRoot() : MachineRoot()) + "/" + *folderName;
}

std::unique_ptr<CertStore> CertStore::Open(StoreLocation location, const std::string& name, int* error) {
    int failure = 0;
    std::unique_ptr<CertStore> store;
    try {
        std::string storeFolder = Folder(location, name);
        if (storeFolder.empty()) {
            failure = EINVAL;
        } else if ((failure = CreateFolders(storeFolder, FolderMode(location))) == 0) {
            if (::access(storeFolder.c_str(), W_OK) != 0) {
                failure = errno;
            } else {
                failure = CreateLockFile(LockPath(storeFolder), FileMode(location));
            }
        }
        if (failure == 0) {
            store.reset(new CertStore(std::move(storeFolder), location));
        }
    } catch (const std::bad_alloc&) {
        failure = ENOMEM;
    }
    if (error != nullptr) {
        *error = failure;
    }
    return store;
}

AddResult CertStore::Add(const std::vector<std::uint8_t>& der, const CertProperties& properties,
                         AddDisposition disposition) {
    const X509Ptr added = ParseCertificate(der);
    if (added == nullptr) {
        return AddResult::kInvalidCertificate;
    }
    try {
        // Held from reading the matches to removing them, so that two writers cannot both see no match
        // and both add.
        FileLock lock(LockPath(m_folder), FileLock::Mode::kExclusive);
        if (!lock.held()) {
            return AddResult::kWriteFailed;
        }
        RemoveInterruptedWrites(m_folder);
        const auto matches =
            MatchingEntries(m_folder, added.get(), disposition == AddDisposition::kAddNewerInheritProperties);
        if (!matches) {
            return AddResult::kNotNewer;
        }
        const std::string thumbprint = Thumbprint(der);
        const CertProperties merged = Overlay(InheritedProperties(*matches, thumbprint), properties);
        // Already there just so: nothing to write.
        if (matches->size() == 1 && matches->front().thumbprint == thumbprint &&
            matches->front().properties == merged) {
            return AddResult::kAdded;
        }
        // The new entry is in place before the old ones go: a failed write leaves the store as it was.
        if (!WriteEntryFile(m_folder, EntryPath(m_folder, thumbprint), EncodeEntry(der, merged),
                            FileMode(m_location))) {
            return AddResult::kWriteFailed;
        }
        for (const StoreEntry& match : *matches) {
            if (match.thumbprint != thumbprint) {
                ::unlink(EntryPath(m_folder, match.thumbprint).c_str());
            }
        }
        if (!matches->empty()) {
            SyncFolder(m_folder);
        }
        return AddResult::kAdded;
    } catch (const std::exception&) {
        return AddResult::kWriteFailed;
    }
}

std::vector<StoreEntry> CertStore::Entries() const {
    try {
        // Shared: readers run together, and never see a writer halfway, the new entry there and the
        // one it replaces not yet gone.
        FileLock lock(LockPath(m_folder), FileLock::Mode::kShared);
        return ReadEntries(m_folder);
    } catch (const std::exception&) {
        return {};
    }
}

bool CertStore::Delete(const std::string& thumbprint) {
    std::string name = thumbprint;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!IsThumbprint(name)) {
        return false;
    }
    FileLock lock(LockPath(m_folder), FileLock::Mode::kExclusive);
    if (!lock.held()) {
        return false;
    }
    if (::unlink(EntryPath(m_folder, name).c_str()) != 0) {
        return errno == ENOENT;
    }
    SyncFolder(m_folder);
    return true;
}

std::string Thumbprint(const std::vector<std::uint8_t>& der) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

bool SameIssuerAndSerial(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
    const X509Ptr a = ParseCertificate(first);
    const X509Ptr b = ParseCertificate(second);
    return a != nullptr && b != nullptr && SameIssuerAndSerial(a.get(), b.get());
}

}  // namespace halden::platform
