#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halden {

using CertificateDer = std::vector<std::uint8_t>;

// One row of a certificate's details: what the list shows, and the whole value for the box below it.
struct CertificateDetail {
    std::string name;     // "Serial number"
    std::string summary;  // one line
    std::string value;    // may span lines (one name attribute, usage or extension entry a line)
    bool hex = false;     // hexadecimal digits, best read in a fixed-width font
};

enum class CertificateValidity { kNotYetValid, kValid, kExpired };

// What a certificate viewer shows about one certificate, read with OpenSSL.
struct CertificateFields {
    std::string issuedTo;  // the subject's common name; the whole subject when it has none
    std::string issuedBy;  // the same for the issuer
    std::string subject;   // RFC 2253 text, most specific attribute first
    std::string issuer;
    std::time_t notBefore = 0;
    std::time_t notAfter = 0;
    // In viewing order: version, serial number, signature algorithm, issuer, validity, subject, public
    // key, the extensions the certificate has (key usage, extended key usage, basic constraints, key
    // identifiers, then any others), and the two thumbprints. Serial number, key identifiers and
    // thumbprints are upper-case hexadecimal digits without separators, as the certificate store names
    // its entries.
    std::vector<CertificateDetail> details;

    CertificateValidity ValidityAt(std::time_t now) const;
    // The row named `name`, or nullptr when the certificate has no such field.
    const CertificateDetail* Find(std::string_view name) const;
};

// The fields of `der`, which must be exactly one DER certificate; no value otherwise.
std::optional<CertificateFields> ReadCertificateFields(const CertificateDer& der);

// `time` in the local time zone, for people: "1 January 2025 07:00:00". Month names are English whatever
// the C locale says, like the rest of the viewer's texts.
std::string ReadableLocalTime(std::time_t time);

// The certification path of a certificate, as far as the candidates reach.
struct CertificateChain {
    std::vector<CertificateDer> certificates;  // the certificate itself first, then its issuer, and so on
    bool endsAtSelfSigned = false;  // false: the issuer of the last one was not among the candidates
};

// Follows issuers up from `der` through `candidates` (DER certificates in any order; ones that do not
// parse are ignored). A candidate is the issuer only when its subject is the certificate's issuer name,
// its key identifier and key usage allow it, and its public key verifies the certificate's signature: a
// look-alike with the same name and another key is passed over. Stops at a self-signed certificate, or
// when no candidate issued the last one. Empty when `der` itself is not a certificate.
CertificateChain BuildCertificateChain(const CertificateDer& der,
                                       const std::vector<CertificateDer>& candidates);

}  // namespace halden
