/*
 * Gathers certificates in memory, writes them to the "ROOT", "CA" and "My" stores in batches, and
 * takes certificates out of the "My" stores again. Text from a chain is first tested for being a
 * CA certificate; the rest goes on to registration, which binds it to a key container of the
 * provider. Nothing queued reaches a store before Commit, which the destructor also calls, so
 * RegisterCertificate and IsCACert are simply a filing used for one certificate. The flag of the
 * provider check and the small cache of known CA certificates are shared by the whole process. The
 * removals work on the stores directly.
 */
#include "credentials/CertificateStores.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/Base64.h"
#include "base/Text.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "credentials/Certificate.h"
#include "platform/CertStore.h"
#include "platform/MachineSettings.h"
#include "platform/ProviderRegistry.h"
#include "session/Reports.h"

namespace halden {

namespace {

using platform::AddDisposition;
using platform::AddResult;
using platform::CertStore;
using platform::StoreLocation;

// These two object identifiers name the kind of public key, not the algorithm the certificate was
// signed with. An elliptic-curve certificate issued by an RSA authority therefore still belongs to
// the elliptic-curve provider.
constexpr char kRsaAlgorithm[] = "1.2.840.113549.1.1.1";
constexpr char kEcAlgorithm[] = "1.2.840.10045.2.1";
constexpr std::uint32_t kRsaFullType = 1;
constexpr std::uint32_t kKspType = 16;
constexpr std::uint32_t kSignatureKeySpec = 2;
constexpr std::uint32_t kNcryptKeySpec = 0xFFFFFFFF;
constexpr int kTextProviderRefused = 241;
constexpr char kDefaultUpdatePage[] = "https://tarnwell.example/provider-update";

std::atomic<bool> g_providerTested{false};

// The key-provider property for the certificate's key algorithm.
platform::KeyProviderInfo KeyProviderFor(const Certificate& certificate, const std::string& containerName) {
    const std::string algorithm = certificate.KeyAlgorithmOid();
    if (EqualsIgnoringCase(algorithm, kRsaAlgorithm)) {
        WriteLog("RSA");
        return {containerName, kCspProviderName, kRsaFullType, 0, kSignatureKeySpec};
    }
    if (EqualsIgnoringCase(algorithm, kEcAlgorithm)) {
        WriteLog("ECC");
        // A key storage provider has no separate signature slot as a CSP has, so the key spec here
        // is the value that marks a CNG key.
        return {containerName, kKspProviderName, kKspType, 0, kNcryptKeySpec};
    }
    return {};
}

// The provider check of the first registration of the process. False when the provider is missing or
// refused.
bool ProviderAvailable(UserInterface& ui) {
    // The exchange sets the flag and returns its old value in one step, so of several threads
    // arriving together only one sees false and runs the check.
    if (g_providerTested.exchange(true)) {
        return true;
    }
    const platform::ProviderCheck check = platform::CheckProvider(kCspProviderName, kRsaFullType);
    if (check.error == 0) {
        return true;
    }
    // Only a refused signature is brought before the user, first as a message box and then with
    // the update page. Any other error is just logged below.
    if (check.error == platform::kBadSignature) {
        const std::int32_t langId = ui.SavedLanguage();
        ShowMessageBox(ui, LookupText(langId, kTextProviderRefused), LookupText(langId, texts::kErrorCaption),
                       MessageIcon::kError);
        ui.OpenWebPage(platform::ReadMachineSetting("ProviderUpdatePage").value_or(kDefaultUpdatePage));
    }
    WriteLog("WIN32 error: \"%s\"\n", check.message.c_str());
    WriteLog("CryptAcquireContext failed. ErrorCode: %i.\n", static_cast<int>(check.error));
    return false;
}

// An existing store, opened for writing. Removals never create a store that is not there.
std::unique_ptr<CertStore> OpenExisting(StoreLocation location, const std::string& name) {
    std::error_code error;
    // The overload with an error code does not throw: a folder that cannot be examined counts as
    // absent and gives a null store.
    if (!std::filesystem::is_directory(CertStore::Folder(location, name), error)) {
        return nullptr;
    }
    return CertStore::Open(location, name);
}

// Deletes from one "My" store every entry that `keep` says no to.
template <typename Keep>
void SweepStore(StoreLocation location, Keep keep) {
    std::unique_ptr<CertStore> store = OpenExisting(location, "My");
    if (!store) {
        return;
    }
    for (const platform::StoreEntry& entry : store->Entries()) {
        if (!keep(entry)) {
            store->Delete(entry.thumbprint);
        }
    }
}

// CA certificates seen by IsCACert in this process, by their DER: whether each is self-issued. Bounded:
// a synchronisation meets a handful; past the bound the oldest is forgotten.
struct KnownAuthorities {
    std::mutex mutex;
    std::deque<std::pair<std::string, bool>> authorities;
};

// The static is built on the first call, and only once even when two threads arrive together. Its
// contents are guarded by the mutex inside it.
KnownAuthorities& Authorities() {
    static KnownAuthorities known;
    return known;
}

// Looks a certificate up by its complete DER bytes. An empty result means "not seen yet" and must
// not be confused with a stored false, which means a known CA certificate that is not self-issued.
std::optional<bool> KnownAuthority(const std::string& der) {
    KnownAuthorities& known = Authorities();
    const std::lock_guard lock(known.mutex);
    for (const auto& [certificate, selfIssued] : known.authorities) {
        if (certificate == der) {
            return selfIssued;
        }
    }
    return std::nullopt;
}

// Only certificates already proven to be CA certificates may be passed in. QueueIfAuthority takes
// a hit in this cache as proof and queues the certificate without looking at its basic constraints
// again.
void RememberAuthority(const std::string& der, bool selfIssued) {
    constexpr std::size_t kMaxAuthorities = 32;
    KnownAuthorities& known = Authorities();
    const std::lock_guard lock(known.mutex);
    // With 32 entries held, the next one pushes out the first, so the size never passes 32. A
    // forgotten certificate costs no more than another parse.
    if (known.authorities.size() >= kMaxAuthorities) {
        known.authorities.pop_front();
    }
    known.authorities.emplace_back(der, selfIssued);
}

// Files CA certificates with disposition 7, so that one there in a newer form stays. Best effort: a CA
// certificate is a CA certificate whether or not it could be filed.
void FileAuthorities(const char* storeName, const std::vector<std::string>& certificates) {
    // Returning before the store is opened leaves "ROOT" and "CA" untouched by a filing that met
    // no CA certificates.
    if (certificates.empty()) {
        return;
    }
    if (std::unique_ptr<CertStore> store = CertStore::Open(StoreLocation::kCurrentUser, storeName)) {
        std::vector<platform::StoreAddition> additions;
        additions.reserve(certificates.size());
        for (const std::string& der : certificates) {
            // The properties stay empty, because a CA certificate is filed without a key container
            // or friendly name.
            additions.push_back({{der.begin(), der.end()}, {}, AddDisposition::kAddNewerInheritProperties});
        }
        store->AddAll(additions);
    }
}

}  // namespace

void ResetProviderCheck() {
    g_providerTested = false;
}

// Writes whatever is still queued. After an explicit Commit the queues are empty, so nothing is
// written twice. The result is lost here, so a caller who needs to know whether a registration
// arrived has to call Commit itself.
CertificateFiling::~CertificateFiling() {
    Commit();
}

// Prepares one registration without writing it. `parsed` saves a second decoding when the CA test
// has already parsed the certificate; otherwise the text is decoded here. True means queued, and
// only Commit can tell whether the certificate reached the store.
bool CertificateFiling::QueueRegistration(const std::string& base64, const std::optional<Certificate>& parsed,
                                          std::string& containerName, UserInterface& ui) {
    try {
        // The store is opened once and kept for later registrations, also across a Commit. After a
        // failed open m_user is still null, so the next registration tries again.
        if (!m_user) {
            int error = 0;
            m_user = CertStore::Open(StoreLocation::kCurrentUser, "My", &error);
            if (!m_user) {
                WriteLog("Error opening system store. ErrorCode: %i.\n", error);
                return false;
            }
        }
        WriteLog("opening system store.\n");
        const std::optional<Certificate> certificate = parsed ? parsed : Certificate::FromBase64(base64);
        if (!certificate) {
            WriteLog("A new certificate could not be created. ErrorCode: %i\n", EINVAL);
            return false;
        }
        // Set before the provider check, so that the caller has the name even when the
        // registration stops there.
        containerName = MakeContainerName(*certificate);
        if (!ProviderAvailable(ui)) {
            return false;
        }

        platform::CertProperties properties;
        properties.keyProvider = KeyProviderFor(*certificate, containerName);
        WriteLog("Key info set.\n");
        properties.friendlyName = certificate->SubjectCommonName();
        WriteLog("FriendlyName set.\n");
        m_registrations.push_back({*certificate, std::move(properties)});
        return true;
    } catch (const std::exception& error) {
        WriteLog("Exception : %s\n", error.what());
        return false;
    }
}

// Decides whether the text is a CA certificate and queues it if so. A certificate that parses but
// is not one is moved into `endEntity`, ready to be registered without another parse. When
// decoding or parsing fails, `endEntity` stays empty.
bool CertificateFiling::QueueIfAuthority(const std::string& base64, std::optional<Certificate>& endEntity) {
    try {
        std::optional<std::string> der = DecodeCertificateBase64(base64);
        if (!der) {
            WriteLog("DEREncode is Invalid {Can not base64 decode} \n");
            return false;
        }
        // The CA certificates of every credential's chain are mostly the same few: one parse each.
        std::optional<bool> selfIssued = KnownAuthority(*der);
        if (!selfIssued) {
            std::optional<Certificate> certificate = Certificate::FromDer(*der);
            if (!certificate) {
                WriteLog("Cert is NULL \n");
                return false;
            }
            switch (certificate->BasicConstraints()) {
                // Only an extension that was decoded and marks a CA leads to the authority queues.
                // A missing or undecodable one makes the certificate an end entity, so a CA
                // certificate without basic constraints is never filed in "ROOT" or "CA" from
                // here.
                case Certificate::CaStatus::kNoBasicConstraints:
                    WriteLog("No BASIC_CONSTRAINT extension.");
                    endEntity = std::move(certificate);
                    return false;
                case Certificate::CaStatus::kUndecodable:
                    WriteLog("IsCACert CryptDecodeObject failed! error 0x%lx \n",
                             static_cast<unsigned long>(EINVAL));
                    endEntity = std::move(certificate);
                    return false;
                case Certificate::CaStatus::kEndEntity:
                    endEntity = std::move(certificate);
                    return false;
                case Certificate::CaStatus::kAuthority:
                    break;
            }
            selfIssued = certificate->SelfIssued();
            RememberAuthority(*der, *selfIssued);
        }
        // Inside the class, Authorities means the nested struct, which hides the free function of
        // the same name. The reference selects the queue, and with it the store Commit will write
        // to.
        Authorities& queue = *selfIssued ? m_roots : m_intermediates;
        // The insertion copies the bytes and tells whether they were new; only then are they moved
        // into the vector. In the opposite order the set would receive a moved-from string. A
        // repeated CA certificate is not queued again but still counts as one.
        if (queue.seen.insert(*der).second) {
            queue.der.push_back(std::move(*der));
        }
        return true;
    } catch (const std::exception&) {
        WriteLog("Exception! error 0x%lx \n", static_cast<unsigned long>(errno));
        return false;
    }
}

// The CA test comes first. For a CA certificate `containerName` is left as it was and the provider
// is not checked; everything else goes on to QueueRegistration.
CertificateFiling::Filed CertificateFiling::FileChainCertificate(const std::string& base64,
                                                                 std::string& containerName,
                                                                 UserInterface& ui) {
    std::optional<Certificate> endEntity;
    if (QueueIfAuthority(base64, endEntity)) {
        return Filed::kAuthority;
    }
    return QueueRegistration(base64, endEntity, containerName, ui) ? Filed::kRegistered
                                                                   : Filed::kNotRegistered;
}

// A parsed certificate that is not a CA certificate ends in the local variable and is dropped, so
// false means that nothing was queued.
bool CertificateFiling::FileIfAuthority(const std::string& base64) {
    std::optional<Certificate> endEntity;
    return QueueIfAuthority(base64, endEntity);
}

// Makes no CA test: a CA certificate given here is queued for the "My" store like any other.
bool CertificateFiling::Register(const std::string& base64, std::string& containerName, UserInterface& ui) {
    return QueueRegistration(base64, std::nullopt, containerName, ui);
}

// Writes "ROOT", "CA", the user's "My" and the machine's "My" in this order. The result speaks for
// the user's "My": additions that fail in the other stores do not change it, though an exception
// from any step makes it false. With nothing queued it is true.
bool CertificateFiling::Commit() {
    bool allAdded = true;
    try {
        FileAuthorities("ROOT", m_roots.der);
        FileAuthorities("CA", m_intermediates.der);
        if (!m_registrations.empty() && m_user) {
            std::vector<platform::StoreAddition> additions;
            additions.reserve(m_registrations.size());
            for (const Queued& queued : m_registrations) {
                additions.push_back({queued.certificate.derBytes(), queued.properties,
                                     AddDisposition::kReplaceExistingInheritProperties,
                                     queued.certificate.x509()});
            }
            const std::vector<AddResult> results = m_user->AddAll(additions);
            std::vector<platform::StoreAddition> forMachine;
            // The result at i belongs to the addition at i, so the order must stay the same in
            // both. If the second of three additions fails, `forMachine` receives the first and
            // the third, and Commit returns false.
            for (std::size_t i = 0; i < results.size(); ++i) {
                if (results[i] != AddResult::kAdded) {
                    WriteLog("The addition of the certificate failed.\n");
                    allAdded = false;
                } else {
                    WriteLog("The certificate has been add. Continue.\n");
                    forMachine.push_back(std::move(additions[i]));
                }
            }
            // The machine's store is optional: an ordinary user may not write it.
            std::unique_ptr<CertStore> machine =
                forMachine.empty() ? nullptr : CertStore::Open(StoreLocation::kLocalMachine, "My");
            if (!machine) {
                // Logs one line for each certificate that misses the machine's store. When
                // `forMachine` is empty the store was not even opened, and nothing is logged.
                for (std::size_t i = 0; i < forMachine.size(); ++i) {
                    WriteLog("Access denie. Can not open system store as LOCAL_MACHINE\n");
                }
            } else {
                for (const AddResult result : machine->AddAll(forMachine)) {
                    if (result != AddResult::kAdded) {
                        WriteLog("The addition of the certificate into LOCAL_MACHINE failed.\n");
                    }
                }
            }
        }
    } catch (const std::exception& error) {
        WriteLog("Exception : %s\n", error.what());
        allAdded = false;
    }
    // Emptied after a failure too, so a failed batch is not tried again by a later Commit or by
    // the destructor.
    m_roots = {};
    m_intermediates = {};
    m_registrations.clear();
    return allAdded;
}

// Commit runs only when the certificate could be queued. True therefore means that it is in the
// user's "My" store, whatever happened with the machine's.
bool RegisterCertificate(const std::string& base64, std::string& containerName, UserInterface& ui) {
    CertificateFiling filing;
    return filing.Register(base64, containerName, ui) && filing.Commit();
}

bool IsCACert(const std::string& base64) {
    CertificateFiling filing;
    const bool authority = filing.FileIfAuthority(base64);
    // The result is ignored on purpose: the answer is about the certificate, not about whether it
    // could be stored.
    filing.Commit();
    return authority;
}

void RemoveCertificate(const std::string& base64) {
    const struct {
        StoreLocation location;
        const char* opening;
        int number;  // of the "Exception" log line
    } stores[] = {
        {StoreLocation::kCurrentUser, "opening HKCU store\n", 1},
        {StoreLocation::kLocalMachine, "opening HKLM store\n", 2},
    };
    for (const auto& place : stores) {
        // Each store has its own try block, so an exception from the user's store does not keep
        // the machine's from being handled.
        try {
            std::unique_ptr<CertStore> store = OpenExisting(place.location, "My");
            if (!store) {
                continue;
            }
            WriteLog("%s", place.opening);
            const std::optional<Certificate> certificate = Certificate::FromBase64(base64);
            if (!certificate) {
                WriteLog("WIN32 error: \"%s\"\n", "The certificate could not be decoded.");
                continue;
            }
            const std::vector<std::uint8_t> der = certificate->derBytes();
            for (const platform::StoreEntry& entry : store->Entries()) {
                // Delete is called only for a match, because && stops at the first false. A failed
                // deletion is logged and the loop goes on to the next entry.
                if (platform::SameIssuerAndSerial(entry.der, der) && !store->Delete(entry.thumbprint)) {
                    WriteLog("WIN32 error: \"%s\"\n", std::strerror(errno));
                }
            }
        } catch (const std::exception& error) {
            WriteLog("Exception %d: %s\n", place.number, error.what());
        }
    }
}

void SweepStaleCertificates(const ConfigRecord& record) {
    const auto keep = [&record](const platform::StoreEntry& entry) {
        const auto& provider = entry.properties.keyProvider;
        // The test for a missing provider must stay in front, since the name comparisons
        // dereference it.
        if (!provider ||
            (provider->providerName != kCspProviderName && provider->providerName != kKspProviderName)) {
            return true;  // not ours
        }
        // The store gives DER bytes and the record holds base64 text, so the entry is encoded and
        // compared as text. The comparison is exact: a stored text that differs by so much as a
        // line break does not protect its certificate.
        const std::string encoded = EncodeBase64(std::string(entry.der.begin(), entry.der.end()));
        // For an empty certStorage this is false for each entry, and every certificate bound to
        // the provider's names is deleted. The record must therefore be completely loaded before
        // the sweep.
        return std::any_of(
            record.certStorage.begin(), record.certStorage.end(),
            [&encoded](const CredentialEntry& credential) { return credential.derEncode == encoded; });
    };
    const struct {
        StoreLocation location;
        int number;  // of the "Exception" log line
    } stores[] = {{StoreLocation::kCurrentUser, 1}, {StoreLocation::kLocalMachine, 2}};
    for (const auto& place : stores) {
        try {
            SweepStore(place.location, keep);
        } catch (const std::exception& error) {
            WriteLog("Exception %d: %s\n", place.number, error.what());
        }
    }
}

}  // namespace halden
