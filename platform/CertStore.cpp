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
#include <map>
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

std::string IssuerNameDer(const X509* certificate) {
    return NameDer(X509_get_issuer_name(certificate));
}

bool SameIssuerAndSerial(const X509* first, const X509* second) {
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

// What matching needs of a certificate: issuer name, serial number and NotBefore.
struct MatchKey {
    std::string issuer;
    std::string serial;
    std::time_t notBefore = 0;
};

std::optional<MatchKey> KeyOf(const X509* certificate) {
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

// What a replacing certificate inherits: the properties of its own entry when it is there already, else
// those of the first match. `matches` are in thumbprint order.
CertProperties InheritedProperties(const std::vector<const StoreEntry*>& matches,
                                   const std::string& thumbprint) {
    const auto own = std::find_if(matches.begin(), matches.end(),
                                  [&](const StoreEntry* match) { return match->thumbprint == thumbprint; });
    if (own != matches.end()) {
        return (*own)->properties;
    }
    return matches.empty() ? CertProperties{} : matches.front()->properties;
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

// The thumbprints of the folder's entry files; the files a writer that died halfway left behind are
// removed on the way. Every writer holds the store's lock exclusive from its first temporary file to its
// last rename, and so does the caller, so whatever such file is there is a crashed writer's.
std::vector<std::string> ListForWriting(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> thumbprints;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (IsInterruptedWrite(name)) {
            if (it->symlink_status(typeError).type() == fs::file_type::regular) {
                ::unlink(it->path().c_str());
            }
        } else if (name.ends_with(kEntryExtension)) {
            std::string thumbprint = name.substr(0, name.size() - kEntryExtension.size());
            if (IsThumbprint(thumbprint)) {
                thumbprints.push_back(std::move(thumbprint));
            }
        }
    }
    return thumbprints;
}

// A certificate to add, as far as it is known before the store is locked.
struct Prepared {
    std::string thumbprint;
    bool valid = false;
    std::optional<MatchKey> key;  // none: it never matches
};

Prepared Prepare(const StoreAddition& addition) {
    Prepared prepared;
    prepared.thumbprint = Thumbprint(addition.der);
    // A certificate seen before in this process parsed then, and its key is known.
    prepared.key = KnownKey(prepared.thumbprint);
    if (prepared.key) {
        prepared.valid = true;
        return prepared;
    }
    X509Ptr parsed;
    const X509* certificate = addition.certificate;
    if (certificate == nullptr) {
        parsed = ParseCertificate(addition.der);
        certificate = parsed.get();
    }
    if (certificate == nullptr) {
        return prepared;
    }
    prepared.valid = true;
    prepared.key = KeyOf(certificate);
    if (prepared.key) {
        RememberKey(prepared.thumbprint, *prepared.key);
    }
    return prepared;
}

// The store as a batch of adds leaves it, worked out in memory from one listing of the folder before
// anything is written. The caller holds the store's lock.
class AddPlan {
  public:
    struct Slot {
        std::optional<MatchKey> key;
        bool onDisk = false;
        bool present = true;
        bool write = false;
        bool unreadable = false;  // on disk, and not an entry that can be matched
        std::optional<StoreEntry> entry;
    };

    AddPlan(std::string folder, const std::vector<std::string>& thumbprints) : m_folder(std::move(folder)) {
        for (const std::string& thumbprint : thumbprints) {
            Slot& slot = m_slots[thumbprint];
            slot.onDisk = true;
            slot.key = KnownKey(thumbprint);
            if (!slot.key) {
                // Read once now: its key is needed for every add, and its properties when it matches.
                Load(thumbprint, slot);
            }
            Index(thumbprint, slot);
        }
    }

    // As Add would answer; `changed` when the store is to be written.
    AddResult Add(const StoreAddition& addition, const Prepared& prepared, bool& changed) {
        changed = false;
        const std::string& thumbprint = prepared.thumbprint;
        std::vector<const StoreEntry*> matches;
        if (prepared.key && !prepared.key->issuer.empty()) {
            const bool newerOnly = addition.disposition == AddDisposition::kAddNewerInheritProperties;
            const auto [first, last] = m_bySerial.equal_range(IndexKey(*prepared.key));
            for (auto it = first; it != last; ++it) {
                Slot& slot = m_slots.at(it->second);
                if (!slot.present) {
                    continue;
                }
                if (newerOnly && prepared.key->notBefore <= slot.key->notBefore) {
                    return AddResult::kNotNewer;
                }
                if (slot.onDisk && !slot.entry && !slot.unreadable) {
                    Load(it->second, slot);
                }
                if (slot.entry) {
                    matches.push_back(&*slot.entry);
                }
            }
        }
        std::sort(matches.begin(), matches.end(),
                  [](const StoreEntry* a, const StoreEntry* b) { return a->thumbprint < b->thumbprint; });
        CertProperties merged = Overlay(InheritedProperties(matches, thumbprint), addition.properties);
        // Already there just so: nothing to write.
        if (matches.size() == 1 && matches.front()->thumbprint == thumbprint &&
            matches.front()->properties == merged) {
            return AddResult::kAdded;
        }
        std::vector<std::string> replaced;
        for (const StoreEntry* match : matches) {
            if (match->thumbprint != thumbprint) {
                replaced.push_back(match->thumbprint);
            }
        }
        for (const std::string& gone : replaced) {
            Slot& slot = m_slots.at(gone);
            slot.present = false;
            slot.write = false;
        }
        Slot& slot = m_slots[thumbprint];
        const bool indexed = slot.key.has_value();
        slot.key = prepared.key;
        slot.present = true;
        slot.write = true;
        slot.unreadable = false;
        slot.entry = StoreEntry{thumbprint, addition.der, std::move(merged)};
        if (!indexed) {
            Index(thumbprint, slot);
        }
        changed = true;
        return AddResult::kAdded;
    }

    const std::map<std::string, Slot>& slots() const { return m_slots; }

  private:
    static std::string IndexKey(const MatchKey& key) {
        return std::to_string(key.issuer.size()) + ":" + key.issuer + key.serial;
    }

    void Index(const std::string& thumbprint, const Slot& slot) {
        if (slot.key && !slot.key->issuer.empty()) {
            m_bySerial.emplace(IndexKey(*slot.key), thumbprint);
        }
    }

    void Load(const std::string& thumbprint, Slot& slot) {
        slot.unreadable = true;
        const auto content = ReadEntryFile(EntryPath(m_folder, thumbprint));
        if (!content) {
            return;
        }
        X509Ptr certificate;
        try {
            slot.entry = DecodeEntry(*content, thumbprint, &certificate);
        } catch (const web::json::json_exception&) {
            return;
        }
        if (!slot.entry) {
            return;
        }
        slot.unreadable = false;
        if (!slot.key) {
            slot.key = KeyOf(certificate.get());
            if (slot.key) {
                RememberKey(thumbprint, *slot.key);
            }
        }
    }

    std::string m_folder;
    std::map<std::string, Slot> m_slots;                 // by thumbprint, so matches come in that order
    std::multimap<std::string, std::string> m_bySerial;  // issuer and serial number to thumbprints
};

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
    return AddAll({StoreAddition{der, properties, disposition}}).front();
}

std::vector<AddResult> CertStore::AddAll(const std::vector<StoreAddition>& additions) {
    std::vector<AddResult> results(additions.size(), AddResult::kWriteFailed);
    try {
        // Bytes that are not a certificate are refused before anything is touched.
        std::vector<Prepared> prepared;
        prepared.reserve(additions.size());
        for (std::size_t i = 0; i < additions.size(); ++i) {
            prepared.push_back(Prepare(additions[i]));
            if (!prepared.back().valid) {
                results[i] = AddResult::kInvalidCertificate;
            }
        }
        // Held from reading the matches to removing them, so that two writers cannot both see no match
        // and both add.
        FileLock lock(LockPath(m_folder), FileLock::Mode::kExclusive);
        if (!lock.held()) {
            return results;
        }
        AddPlan plan(m_folder, ListForWriting(m_folder));
        std::vector<bool> changed(additions.size(), false);
        for (std::size_t i = 0; i < additions.size(); ++i) {
            if (prepared[i].valid) {
                bool change = false;
                results[i] = plan.Add(additions[i], prepared[i], change);
                changed[i] = change;
            }
        }

        // Every new entry is written, on the disk and renamed before any entry it replaces goes: a batch
        // that fails (a full disk, for example) loses nothing.
        std::vector<std::pair<std::string, std::string>> staged;  // temporary name, entry file
        bool written = true;
        for (const auto& [thumbprint, slot] : plan.slots()) {
            if (!slot.present || !slot.write) {
                continue;
            }
            const std::string path = EntryPath(m_folder, thumbprint);
            const std::optional<std::string> temporary = StageEntryFile(
                path, EncodeEntry(slot.entry->der, slot.entry->properties), FileMode(m_location));
            if (!temporary) {
                written = false;
                break;
            }
            staged.emplace_back(*temporary, path);
        }
        for (std::size_t i = 0; written && i < staged.size(); ++i) {
            written = SettleStagedFile(staged[i].first);
        }
        std::size_t renamed = 0;
        for (; written && renamed < staged.size(); ++renamed) {
            written = ::rename(staged[renamed].first.c_str(), staged[renamed].second.c_str()) == 0;
            if (!written) {
                break;
            }
        }
        for (std::size_t i = renamed; i < staged.size(); ++i) {
            ::unlink(staged[i].first.c_str());
        }
        bool removed = false;
        if (written) {
            for (const auto& [thumbprint, slot] : plan.slots()) {
                if (slot.onDisk && !slot.present) {
                    removed = ::unlink(EntryPath(m_folder, thumbprint).c_str()) == 0 || removed;
                }
            }
        }
        // One sync of the folder for the whole batch: the names, and with the journal the files' sizes.
        if (renamed > 0 || removed) {
            SyncFolder(m_folder);
        }
        if (!written) {
            for (std::size_t i = 0; i < additions.size(); ++i) {
                if (changed[i]) {
                    results[i] = AddResult::kWriteFailed;
                }
            }
        }
    } catch (const std::exception&) {
        std::fill(results.begin(), results.end(), AddResult::kWriteFailed);
    }
    return results;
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
