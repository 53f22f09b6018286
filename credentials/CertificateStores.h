#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/ConfigRecord.h"
#include "credentials/Certificate.h"
#include "platform/CertStore.h"

namespace halden {

class UserInterface;

// The provider module's two names: RSA keys live in the first, elliptic-curve keys in the second.
inline constexpr char kCspProviderName[] = "TARNWELL PELLIN CSP v2.0";
inline constexpr char kKspProviderName[] = "TARNWELL PELLIN KSP v2.0";

// Files the certificate (base64 text) in the current user's "My" store, bound to the provider's key
// container, and in the local machine's "My" store when this user may write it. `containerName` is
// set as soon as it is known, also when a later step fails. The first registration of the process
// checks that the provider is installed; a provider whose signature the system refuses is reported to
// the user (text 241) with the update page.
bool RegisterCertificate(const std::string& base64, std::string& containerName, UserInterface& ui);

// True for a CA certificate, which is then filed in the current user's "ROOT" (self-issued) or "CA"
// store if it is not there in a newer form.
bool IsCACert(const std::string& base64);

// Certificates gathered for the stores, so that each store is written once: a synchronisation files every
// credential's chain with one lock and one sync of each store instead of one per certificate. Each
// certificate is parsed once, for the CA check, the registration and the store. What is gathered goes to
// the stores in the order given at Commit, or at the latest when the filing ends.
class CertificateFiling {
  public:
    CertificateFiling() = default;
    CertificateFiling(const CertificateFiling&) = delete;
    CertificateFiling& operator=(const CertificateFiling&) = delete;
    ~CertificateFiling();

    enum class Filed { kAuthority, kRegistered, kNotRegistered };
    // One certificate of a credential's chain (base64 text): a CA certificate is filed as IsCACert files
    // it, any other registered as RegisterCertificate registers it.
    Filed FileChainCertificate(const std::string& base64, std::string& containerName, UserInterface& ui);

    // As IsCACert and RegisterCertificate, the store writes left to Commit. Register is false when the
    // certificate cannot be registered at all.
    bool FileIfAuthority(const std::string& base64);
    bool Register(const std::string& base64, std::string& containerName, UserInterface& ui);

    // Writes what was gathered; false when a registration did not reach the user's "My" store.
    bool Commit();

  private:
    bool QueueIfAuthority(const std::string& base64, std::optional<Certificate>& endEntity);
    bool QueueRegistration(const std::string& base64, const std::optional<Certificate>& parsed,
                           std::string& containerName, UserInterface& ui);

    struct Queued {
        Certificate certificate;
        platform::CertProperties properties;
    };
    struct Authorities {
        std::vector<std::string> der;  // in the order met, each once
        std::set<std::string> seen;
    };
    Authorities m_roots;
    Authorities m_intermediates;
    std::vector<Queued> m_registrations;
    std::unique_ptr<platform::CertStore> m_user;  // the user's "My", opened at the first registration
};

// Removes the certificate (and any other certificate with its issuer and serial number) from both "My"
// stores.
void RemoveCertificate(const std::string& base64);

// Removes from both "My" stores every certificate bound to either provider name that no credential of
// `record` holds (compared by the stored base64 text).
void SweepStaleCertificates(const ConfigRecord& record);

// The provider check runs once per process; tests start over with this.
void ResetProviderCheck();

}  // namespace halden
