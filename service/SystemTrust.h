#pragma once

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <ctime>

namespace halden {

// What OpenSSL's X509_STORE_set_default_paths gives a store: the certificates and revocation lists of the
// system's CA file (the one SSL_CERT_FILE names, or OpenSSL's default, some 140 certificates on a
// desktop), then the lookups of the system's CA folder and default store, which read only what a check
// asks for. The CA file is parsed once per version of it in the process, not once per store: a stat tells
// a changed file, which the next store gets. A file that is missing or does not parse adds nothing, as
// with OpenSSL. 1 when the lookups could be added (OpenSSL's answer), 0 otherwise. Safe from any thread.
int SetSystemTrust(X509_STORE* store);

// The same, with `now` standing for the time of the call, for the tests.
int SetSystemTrustAt(X509_STORE* store, const timespec& now);

// How many times this process has parsed a system CA file.
std::size_t SystemTrustParses();

}  // namespace halden
