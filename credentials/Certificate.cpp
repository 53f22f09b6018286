/*
 * Parses one X.509 certificate with OpenSSL and reads single facts from the parsed form, keeping
 * the original DER beside it. Base64 input is decoded and then takes the same route as DER, so
 * both forms meet the same check for trailing bytes. A field that is absent or cannot be read
 * comes back as an empty string, zero or a status value, not as an exception. The container name
 * is derived from the public key bits alone, so two certificates for the same key share it.
 */
#include "credentials/Certificate.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <array>

#include "base/Base64.h"
#include "base/Hex.h"
#include "base/OpenSslText.h"

namespace halden {

namespace {

std::string CommonName(const X509_NAME* name) {
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    return Asn1StringUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

}  // namespace

std::optional<Certificate> Certificate::FromDer(std::string der) {
    const auto* data = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves `data` past what it consumed, and the check below compares that end with the
    // end of the input. `der` itself stays put, so it can be moved into the result.
    X509Ptr x509(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
    // Trailing bytes after the certificate make it another text than the one stored: refuse them.
    if (!x509 || data != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        return std::nullopt;
    }
    return Certificate(std::move(der), std::move(x509));
}

std::optional<Certificate> Certificate::FromBase64(std::string_view text) {
    std::optional<std::string> der = DecodeCertificateBase64(text);
    if (!der) {
        return std::nullopt;
    }
    return FromDer(std::move(*der));
}

std::string Certificate::KeyAlgorithmOid() const {
    const X509_PUBKEY* key = X509_get_X509_PUBKEY(m_x509.get());
    ASN1_OBJECT* algorithm = nullptr;
    if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, key) != 1 || algorithm == nullptr) {
        return {};
    }
    char text[128];
    // The result is the length the full text needs, even when the buffer is too small, hence the
    // cap at the 127 characters that fit before the terminator.
    const int length = OBJ_obj2txt(text, sizeof text, algorithm, 1);
    return length > 0 ? std::string(text, static_cast<std::size_t>(std::min<int>(length, sizeof text - 1)))
                      : "";
}

std::string Certificate::SubjectCommonName() const {
    return CommonName(X509_get_subject_name(m_x509.get()));
}

std::string Certificate::IssuerCommonName() const {
    return CommonName(X509_get_issuer_name(m_x509.get()));
}

std::time_t Certificate::NotAfter() const {
    std::tm utc{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(m_x509.get()), &utc) != 1) {
        return 0;
    }
    return timegm(&utc);
}

Certificate::CaStatus Certificate::BasicConstraints() const {
    int critical = 0;
    // X509_get_ext_d2i returns null for an absent extension as well as a broken one, so presence
    // is settled first. An extension that occurs twice also gives null and counts as undecodable.
    const int index = X509_get_ext_by_NID(m_x509.get(), NID_basic_constraints, -1);
    if (index < 0) {
        return CaStatus::kNoBasicConstraints;
    }
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(m_x509.get(), NID_basic_constraints, &critical, nullptr));
    if (constraints == nullptr) {
        return CaStatus::kUndecodable;
    }
    const bool authority = constraints->ca != 0;
    BASIC_CONSTRAINTS_free(constraints);
    return authority ? CaStatus::kAuthority : CaStatus::kEndEntity;
}

bool Certificate::SelfIssued() const {
    return NameDer(X509_get_issuer_name(m_x509.get())) == NameDer(X509_get_subject_name(m_x509.get()));
}

std::string Certificate::PublicKeyBits() const {
    const unsigned char* bits = nullptr;
    int length = 0;
    if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, X509_get_X509_PUBKEY(m_x509.get())) != 1 ||
        bits == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(bits), static_cast<std::size_t>(length));
}

std::string MakeContainerName(const Certificate& certificate) {
    const std::string key = certificate.PublicKeyBits();
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
    std::string name;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        name += EncodeHex(&digest[i], 1);
        // Counted from zero: dashes follow the 4th, 6th, 8th and 10th of 20 bytes, giving 8, 4, 4,
        // 4 and 20 digits.
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            name += '-';
        }
    }
    return name;
}

}  // namespace halden
