#include "platform/CertStore.h"

#include <cpprest/json.h>
#include <fcntl.h>
#include <openssl/asn1.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "base/OpenSslPtr.h"
#include "base/OpenSslText.h"
#include "base/SafeFile.h"
#include "base/Text.h"
#include "platform/CertStoreEntry.h"
#include "platform/CertStoreRoots.h"

namespace halden::platform {

using namespace certstore;

namespace {

// The current user's stores are private to the user; the local machine's are read by the provider module
// of every user, and hold no secret (certificates and key-container names only).
mode_t FolderMode(StoreLocation location) {
    return location == StoreLocation::kCurrentUser ? 0700 : 0755;
}
mode_t FileMode(StoreLocation location) {
    return location == StoreLocation::kCurrentUser ? 0600 : 0644;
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

std::string IssuerNameDer(X509* certificate) {
    return NameDer(X509_get_issuer_name(certificate));
}

bool SameIssuerAndSerial(X509* first, X509* second) {
    const std::string issuer = IssuerNameDer(first);
    return !issuer.empty() && issuer == IssuerNameDer(second) &&
           ASN1_INTEGER_cmp(X509_get0_serialNumber(first), X509_get0_serialNumber(second)) == 0;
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

// The match keys of certificates by thumbprint, for the process. A thumbprint names one certificate for
// good (an entry whose content does not have its name is not read at all), so a key never goes stale;
// without this every add parsed every certificate of the store, and a store of a few hundred credentials
// took minutes to fill. Certificates added are remembered too: a synchronisation adds the same CA
// certificates for every credential, and each parse costs more than the rest of the add.
struct KnownKeys {
    std::mutex mutex;
    std::unordered_map<std::string, MatchKey> keys;
};

KnownKeys& Known() {
    static KnownKeys known;
    return known;
}

std::optional<MatchKey> KnownKey(const std::string& thumbprint) {
    KnownKeys& known = Known();
    const std::lock_guard lock(known.mutex);
    if (const auto it = known.keys.find(thumbprint); it != known.keys.end()) {
        return it->second;
    }
    return std::nullopt;
}

void RememberKey(const std::string& thumbprint, const MatchKey& key) {
    KnownKeys& known = Known();
    const std::lock_guard lock(known.mutex);
    known.keys.emplace(thumbprint, key);
}

std::optional<MatchKey> EntryKey(const std::string& folder, const std::string& thumbprint) {
    if (std::optional<MatchKey> known = KnownKey(thumbprint)) {
        return known;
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
        RememberKey(thumbprint, *key);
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

// The entries with the issuer and serial number of the added certificate (`addedKey`; without one there
// are none). None at all when `newerOnly` and one of them has a NotBefore no earlier than the added
// certificate's.
std::optional<std::vector<StoreEntry>> MatchingEntries(const std::string& folder,
                                                       const std::optional<MatchKey>& addedKey,
                                                       bool newerOnly) {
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
    return Root(location) + "/" + *folderName;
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
    try {
        const std::string thumbprint = Thumbprint(der);
        // A certificate seen before in this process parsed then, and its key is known.
        std::optional<MatchKey> addedKey = KnownKey(thumbprint);
        if (!addedKey) {
            const X509Ptr added = ParseCertificate(der);
            if (added == nullptr) {
                return AddResult::kInvalidCertificate;
            }
            addedKey = KeyOf(added.get());
            if (addedKey) {
                RememberKey(thumbprint, *addedKey);
            }
        }
        // Held from reading the matches to removing them, so that two writers cannot both see no match
        // and both add.
        FileLock lock(LockPath(m_folder), FileLock::Mode::kExclusive);
        if (!lock.held()) {
            return AddResult::kWriteFailed;
        }
        RemoveInterruptedWrites(m_folder);
        const auto matches =
            MatchingEntries(m_folder, addedKey, disposition == AddDisposition::kAddNewerInheritProperties);
        if (!matches) {
            return AddResult::kNotNewer;
        }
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
    const std::string name = ToUpperAscii(thumbprint);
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

bool SameIssuerAndSerial(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
    const X509Ptr a = ParseCertificate(first);
    const X509Ptr b = ParseCertificate(second);
    return a != nullptr && b != nullptr && SameIssuerAndSerial(a.get(), b.get());
}

}  // namespace halden::platform
