#pragma once

#include <string>

#include "config/ConfigRecord.h"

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

// Removes the certificate (and any other certificate with its issuer and serial number) from both "My"
// stores.
void RemoveCertificate(const std::string& base64);

// Removes from both "My" stores every certificate bound to either provider name that no credential of
// `record` holds (compared by the stored base64 text).
void SweepStaleCertificates(const ConfigRecord& record);

// The provider check runs once per process; tests start over with this.
void ResetProviderCheck();

}  // namespace halden
