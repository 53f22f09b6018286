#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halden::localsvc {

// The certificates behind the stand-in service's credentials: a self-signed root CA, an intermediate CA
// signed by it, and end-entity signing certificates signed by the intermediate, all made at start-up.
// Only the certificates leave this unit; the end-entity keys are dropped, since nothing here signs with them.
// The one exception is the TLS server credential of the HTTPS mode, whose key the listener needs.

enum class KeyKind { kRsa2048, kEcP256 };

struct IssuedCertificate {
    std::string der;
    std::string subjectDN;        // as CertificateSubjectDN reads it back from `der`
    std::string issuerDN;         // the intermediate's subject
    std::string serialNumberHex;  // 32 upper-case hexadecimal digits: 16 bytes, positive
    std::time_t notBefore = 0;
    std::time_t notAfter = 0;
    // SHA-1 of the contents of the subjectPublicKey BIT STRING (unused-bits octet left out), 40 upper-case
    // hexadecimal digits: the digest behind the manager's container names.
    std::string publicKeySha1Hex;
};

// Subjects of a root and its intermediate, RFC 2253 text as for Issue.
struct AuthorityNames {
    std::string rootSubjectDN = "CN=Halden Local Service Root CA,O=Halden Local Service,C=VN";
    std::string intermediateSubjectDN = "CN=Halden Local Service Signing CA,O=Halden Local Service,C=VN";
};

// A TLS server certificate with its key. The key never goes to disk: it stays in memory with the listener.
struct ServerCredential {
    std::string certificateChainPem;  // the server certificate, then the intermediate
    std::string privateKeyPem;        // unencrypted PKCS #8 "PRIVATE KEY"
};

class CertificateAuthority {
  public:
    // Makes the root and the intermediate with keys of `caKeys`. EC keys start the service in about a
    // millisecond; RSA keys take a few hundred. Both CAs are valid from 2000-01-01 to 2049-12-31, so every
    // validity a scenario names, and every shift of the service's clock, lies inside them.
    // Throws std::runtime_error when OpenSSL fails.
    static CertificateAuthority Create(KeyKind caKeys = KeyKind::kEcP256);
    // The same with other subjects, so that a second authority in the process is told apart by name.
    // Throws std::invalid_argument for a DN it cannot read.
    static CertificateAuthority Create(KeyKind caKeys, const AuthorityNames& names);

    // A new key of `kind` and its certificate: subject `subjectDN` (RFC 2253 text, UTF-8, most specific
    // attribute first, for example "CN=Nguyễn Văn An,O=Halden,C=VN"; "\" escapes a special character),
    // a random serial number, digitalSignature and nonRepudiation, CA:FALSE, signed with SHA-256.
    // Throws std::invalid_argument for a DN it cannot read and std::runtime_error when OpenSSL fails.
    // Safe to call from several threads at once.
    IssuedCertificate Issue(KeyKind kind, const std::string& subjectDN, std::time_t notBefore,
                            std::time_t notAfter) const;

    // A TLS server certificate for these names with a new EC P-256 key, signed by the intermediate:
    // subjectAltName with every DNS name and IP address (IPv4 or IPv6 text), extendedKeyUsage serverAuth,
    // keyUsage digitalSignature, CA:FALSE. Throws std::invalid_argument when there is no name, a DNS name
    // is empty or not printable ASCII, an IP address does not parse or the validity is reversed;
    // std::runtime_error when OpenSSL fails. Safe to call from several threads at once.
    ServerCredential IssueServerCertificate(const std::vector<std::string>& dnsNames,
                                            const std::vector<std::string>& ipAddresses,
                                            std::time_t notBefore, std::time_t notAfter) const;

    const std::string& rootDer() const;
    const std::string& intermediateDer() const;

  private:
    struct Keys;
    explicit CertificateAuthority(std::shared_ptr<const Keys> keys);

    std::shared_ptr<const Keys> m_keys;  // shared by copies; never changed after Create
};

// RFC 2253 text of a certificate's subject or issuer as the service reports it: most specific attribute
// first, short attribute names ("CN", "O", "C", "emailAddress"), special characters escaped with "\",
// letters beyond ASCII kept as UTF-8. No value when `certificateDer` is not exactly one DER certificate.
std::optional<std::string> CertificateSubjectDN(std::string_view certificateDer);
std::optional<std::string> CertificateIssuerDN(std::string_view certificateDer);

// "-----BEGIN CERTIFICATE-----" text of one DER certificate. Throws std::invalid_argument when
// `certificateDer` is not exactly one certificate.
std::string CertificatePem(std::string_view certificateDer);

}  // namespace halden::localsvc
