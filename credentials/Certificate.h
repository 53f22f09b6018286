#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/OpenSslPtr.h"

namespace halden {

// One X.509 certificate, parsed once, and what the stores and the credentials page read from it.
class Certificate {
  public:
    static std::optional<Certificate> FromDer(std::string der);
    // The certificate's base64 text, decoded as certificates are (DecodeCertificateBase64).
    static std::optional<Certificate> FromBase64(std::string_view text);

    const std::string& der() const { return m_der; }
    std::vector<std::uint8_t> derBytes() const { return {m_der.begin(), m_der.end()}; }
    // The parsed certificate, for the certificate stores, which would otherwise parse `der` again.
    const X509* x509() const { return m_x509.get(); }

    // The dotted identifier of the public key's algorithm ("1.2.840.113549.1.1.1" for RSA).
    std::string KeyAlgorithmOid() const;
    // The first common name (2.5.4.3) of the subject or the issuer, UTF-8; empty when there is none.
    std::string SubjectCommonName() const;
    std::string IssuerCommonName() const;
    std::time_t NotAfter() const;

    enum class CaStatus { kNoBasicConstraints, kUndecodable, kEndEntity, kAuthority };
    // What the basic-constraints extension (2.5.29.19) says.
    CaStatus BasicConstraints() const;
    // The issuer name is the subject name, byte for byte.
    bool SelfIssued() const;

    // The contents of the subjectPublicKey BIT STRING, without its unused-bits octet.
    std::string PublicKeyBits() const;

  private:
    Certificate(std::string der, X509Ptr x509) : m_der(std::move(der)), m_x509(std::move(x509)) {}

    std::string m_der;
    std::shared_ptr<X509> m_x509;  // shared: a Certificate is copied freely
};

// The key container of a certificate: SHA-1 of its public key as upper-case hexadecimal in groups of
// 8-4-4-4-20 digits joined by "-" (44 characters). It joins a store entry, its credential and the
// provider module's container.
std::string MakeContainerName(const Certificate& certificate);

}  // namespace halden
