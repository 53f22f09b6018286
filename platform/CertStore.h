#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/OpenSslPtr.h"

namespace halden::platform {

// Certificate stores as the provider module sees them: one store per location and name ("My", "CA",
// "ROOT"), holding certificates keyed by their SHA-1 thumbprint, each with its properties. On Windows
// these are the system stores; here they are folders of entry files (docs/certificate-stores.md), one
// folder per location and store name:
//   current user:   <CertStoreUserRoot>/<name>     (default $XDG_DATA_HOME/halden-manager/certstores)
//   local machine:  <CertStoreMachineRoot>/<name>  (default /var/lib/halden-manager/certstores)
// The two roots are machine settings. Every entry file is replaced atomically, under an exclusive lock of
// the store that other processes honour too.

enum class StoreLocation { kCurrentUser, kLocalMachine };

// The key-provider property: which provider, and which key container in it, holds the private key.
struct KeyProviderInfo {
    std::string containerName;
    std::string providerName;
    std::uint32_t providerType = 0;
    std::uint32_t flags = 0;
    std::uint32_t keySpec = 0;

    bool operator==(const KeyProviderInfo&) const = default;
};

// The properties an entry may carry.
struct CertProperties {
    std::optional<KeyProviderInfo> keyProvider;
    std::optional<std::string> friendlyName;  // UTF-8

    bool operator==(const CertProperties&) const = default;
};

struct StoreEntry {
    std::string thumbprint;         // SHA-1 of the DER, 40 upper-case hexadecimal digits
    std::vector<std::uint8_t> der;  // the certificate
    CertProperties properties;
};

// How Add treats a certificate that matches one already in the store (same issuer and serial number).
enum class AddDisposition {
    // 5: the existing entry goes; the new one keeps the existing properties it does not set itself.
    kReplaceExistingInheritProperties = 5,
    // 7: added only when no match exists or the new certificate's NotBefore is later than the match's;
    // then the existing properties are inherited as for 5.
    kAddNewerInheritProperties = 7,
};

enum class AddResult { kAdded, kNotNewer, kInvalidCertificate, kWriteFailed };

// One certificate for CertStore::AddAll.
struct StoreAddition {
    std::vector<std::uint8_t> der;
    CertProperties properties;
    AddDisposition disposition = AddDisposition::kReplaceExistingInheritProperties;
    // The caller's parse of `der` when it has one, so that the store need not parse it again; it must be
    // exactly `der`.
    const X509* certificate = nullptr;
};

class CertStore {
  public:
    // The store `name` of `location`; created when missing and its location is writable. Null when it
    // cannot be opened for writing (an ordinary user and the local machine's stores); `error` then holds
    // the errno value.
    static std::unique_ptr<CertStore> Open(StoreLocation location, const std::string& name,
                                           int* error = nullptr);

    // The folder of the store `name` of `location`; empty when `name` is empty or holds "/" or "..". The
    // names of the system stores are matched regardless of case, as Windows does ("my" is "My").
    static std::string Folder(StoreLocation location, const std::string& name);

    // Adds the DER certificate with `properties` as `disposition` says.
    AddResult Add(const std::vector<std::uint8_t>& der, const CertProperties& properties,
                  AddDisposition disposition);

    // Adds every certificate in order, each as Add would after the ones before it (a later one may replace
    // an earlier one), under one lock, with one listing of the folder and one sync of it. A kill at any
    // moment leaves every entry whole or absent. When the files cannot all be written, every add that
    // would have changed the store answers kWriteFailed and none of its entries is removed.
    std::vector<AddResult> AddAll(const std::vector<StoreAddition>& additions);

    // Every entry of the store, in thumbprint order. Unreadable entry files are left out.
    std::vector<StoreEntry> Entries() const;

    // Deletes the entry with this thumbprint (either case of hexadecimal digits); false when it could not
    // be deleted (a missing one is deleted already) or `thumbprint` is not 40 hexadecimal digits.
    bool Delete(const std::string& thumbprint);

    const std::string& folder() const { return m_folder; }

  private:
    CertStore(std::string folder, StoreLocation location)
        : m_folder(std::move(folder)), m_location(location) {}

    std::string m_folder;
    StoreLocation m_location;  // decides who may read the entry files
};

// The SHA-1 thumbprint of DER bytes, as entry files are named: 40 upper-case hexadecimal digits.
std::string Thumbprint(const std::vector<std::uint8_t>& der);

// True when both DER certificates have the same issuer name and serial number (the system's comparison
// of certificates). False when either does not parse.
bool SameIssuerAndSerial(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second);

}  // namespace halden::platform
