/*
 * Turns a DER certificate into rows of readable text for a viewer, and links certificates into an
 * issuer path. ReadCertificateFields parses the bytes, fills the names and dates, then appends
 * rows in viewing order; the rows for issuer, subject and validity reuse the fields set before
 * them. Small helpers turn OpenSSL objects into text, and Row derives the one-line summary from
 * the full value. BuildCertificateChain parses the candidates once and climbs from issuer to
 * issuer, checking signatures on the way. Both entry points accept the same input, exactly one
 * certificate without trailing bytes, and neither keeps state between calls.
 */
#include "credentials/CertificateFields.h"

#include <openssl/asn1.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

#include "base/Hex.h"
#include "base/OpenSslPtr.h"
#include "base/OpenSslText.h"

namespace halden {

namespace {

using ExtendedKeyUsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, OpenSslFree<EXTENDED_KEY_USAGE_free>>;
using BasicConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, OpenSslFree<BASIC_CONSTRAINTS_free>>;

// A certificate keeps at most this many issuers above it; deeper paths are not met in practice, and the
// bound keeps a crafted set of candidates from running on.
constexpr std::size_t kMaxPathLength = 16;

// HexBlock breaks the line before byte 16, 32 and so on, counted from zero; 20 bytes give one line
// of 16 pairs and one of 4.
constexpr int kHexBytesPerLine = 16;

// Returns null unless the DER fills the whole vector. The size test comes first because d2i_X509
// takes a long, and a larger size would not survive the cast.
X509Ptr ParseExactly(const CertificateDer& der) {
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return {};
    }
    const unsigned char* in = der.data();
    // d2i_X509 advances `in` to the end of what it parsed, so comparing it with the end of the
    // vector reveals trailing bytes.
    X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    if (!certificate || in != der.data() + der.size()) {
        return {};
    }
    return certificate;
}

// Serves serial numbers as well as octet strings, since OpenSSL stores both as ASN1_STRING. For an
// integer it holds the magnitude, so a padding zero of the DER is not shown: content 00 9A 01
// gives 9A01.
std::string Hex(const ASN1_STRING* bytes) {
    return EncodeHex(ASN1_STRING_get0_data(bytes), static_cast<std::size_t>(ASN1_STRING_length(bytes)));
}

// Byte pairs apart, a fixed number a line: long binary values stay readable in the value box.
std::string HexBlock(const unsigned char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) {
            out += i % kHexBytesPerLine == 0 ? '\n' : ' ';
        }
        out += EncodeHex(bytes + i, 1);
    }
    return out;
}

// With `numeric` the result is the dotted identifier; without it, OpenSSL's name for the object,
// or the dotted identifier when it knows no name.
std::string ObjectText(const ASN1_OBJECT* object, bool numeric) {
    std::array<char, 128> text{};
    const int size = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, numeric ? 1 : 0);
    // `size` is the length the full text needs and can exceed the buffer, so the string is taken
    // up to the terminator; a longer text is cut at 127 characters.
    return size > 0 ? std::string(text.data()) : std::string();
}

// Our own escapes are RFC 2253's; letters beyond ASCII stay UTF-8 rather than becoming \XX escapes.
std::string NameText(const X509_NAME* name) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    // With these flags a negative result means failure. An empty name prints nothing and returns
    // 0, which is a valid empty text.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return {};
    }
    return MemoryBioText(bio.get());
}

// One "CN = value" a line, most specific first like the RFC 2253 text.
std::string NameLines(const X509_NAME* name) {
    std::string out;
    // Names are encoded from the general to the specific, so counting down puts the specific
    // first: C, O, CN in the certificate become the lines CN, O, C.
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(entry);
        const int nid = OBJ_obj2nid(type);
        // Attribute types that OpenSSL does not know have no short name and are shown by their
        // dotted identifier.
        const std::string typeName = nid != NID_undef ? OBJ_nid2sn(nid) : ObjectText(type, true);
        if (!out.empty()) {
            out += '\n';
        }
        out += typeName + " = " + Asn1StringUtf8(X509_NAME_ENTRY_get_data(entry));
    }
    return out;
}

// Falls back to `whole` when there is no common name or its text is empty. With several common
// names this takes the last, whereas Certificate::SubjectCommonName takes the first.
std::string CommonNameOr(const X509_NAME* name, const std::string& whole) {
    int found = -1;
    // The search starts after the index it is given: -1 begins at entry 0, and passing the last
    // hit moves on to the next.
    for (int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1); at >= 0;
         at = X509_NAME_get_index_by_NID(name, NID_commonName, at)) {
        found = at;  // the last one is the most specific
    }
    if (found < 0) {
        return whole;
    }
    std::string common = Asn1StringUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, found)));
    return common.empty() ? whole : common;
}

std::optional<std::time_t> ToTime(const ASN1_TIME* time) {
    std::tm broken{};
    // The null test must come first: ASN1_TIME_to_tm takes a null time to mean the current time,
    // which would pass for a date from the certificate.
    if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1) {
        return std::nullopt;
    }
    // The broken-down time is UTC. mktime would read it as local time and shift the validity
    // period by the zone's offset.
    return timegm(&broken);
}

std::string JoinLines(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : "\n") + item;
    }
    return out;
}

// Joins lines with ", ". A break is remembered and written only when another character follows, so
// leading and trailing breaks vanish and a run counts once: "a\n\nb\n" becomes "a, b".
std::string OneLine(const std::string& value) {
    std::string out;
    bool lineBreak = false;
    for (const char c : value) {
        if (c == '\n') {
            lineBreak = true;
            continue;
        }
        if (lineBreak && !out.empty()) {
            out += ", ";
        }
        lineBreak = false;
        out += c;
    }
    return out;
}

CertificateDetail Row(std::string name, std::string value, bool hex = false) {
    // Members in braces are initialized from left to right, so OneLine reads `value` before it is
    // moved into the row. Swapping summary and value in the struct would make the summary come
    // from a moved-from string.
    CertificateDetail row{std::move(name), OneLine(value), std::move(value), hex};
    return row;
}

std::string PublicKeyDescription(X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    // No key object means OpenSSL could not decode the key or does not support its algorithm. The
    // algorithm identifier may still be readable, so the row names that instead.
    if (key == nullptr) {
        ASN1_OBJECT* algorithm = nullptr;
        X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(certificate));
        return algorithm != nullptr ? ObjectText(algorithm, false) : "Unknown";
    }
    const char* type = EVP_PKEY_get0_type_name(key);
    const std::string typeName = type != nullptr ? type : "Unknown";
    // For elliptic curves the group says more than the size, as in "EC (prime256v1)". When no
    // group name is available the size is used, as for other keys: "RSA (2048 bits)".
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        std::array<char, 80> group{};
        std::size_t size = 0;
        if (EVP_PKEY_get_group_name(key, group.data(), group.size(), &size) == 1) {
            return typeName + " (" + std::string(group.data(), size) + ")";
        }
    }
    return typeName + " (" + std::to_string(EVP_PKEY_get_bits(key)) + " bits)";
}

CertificateDetail PublicKeyRow(X509* certificate) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate);
    // Filled by hand rather than through Row, which would flatten the whole hex block into the
    // summary.
    CertificateDetail row{"Public key", PublicKeyDescription(certificate), {}, true};
    row.value = row.summary;
    if (bits != nullptr) {
        row.value += "\n\n" + HexBlock(ASN1_STRING_get0_data(bits),
                                       static_cast<std::size_t>(ASN1_STRING_length(bits)));
    }
    return row;
}

void MarkCritical(CertificateDetail& row, const X509_EXTENSION* extension) {
    if (X509_EXTENSION_get_critical(extension) != 0) {
        // Goes into the value alone, after the summary has been taken, so the one-line text in the
        // list stays free of the note.
        row.value += "\n\nCritical extension";
    }
}

std::string KeyUsageText(X509* certificate) {
    static constexpr std::pair<std::uint32_t, const char*> kUsages[] = {
        {KU_DIGITAL_SIGNATURE, "Digital signature"},
        {KU_NON_REPUDIATION, "Non-repudiation"},
        {KU_KEY_ENCIPHERMENT, "Key encipherment"},
        {KU_DATA_ENCIPHERMENT, "Data encipherment"},
        {KU_KEY_AGREEMENT, "Key agreement"},
        {KU_KEY_CERT_SIGN, "Certificate signing"},
        {KU_CRL_SIGN, "CRL signing"},
        {KU_ENCIPHER_ONLY, "Encipher only"},
        {KU_DECIPHER_ONLY, "Decipher only"},
    };
    // X509_get_key_usage returns a value with all bits set when the extension is absent, which
    // would list every usage. AddExtensionRows therefore calls this only after finding the
    // extension. For a usage of 0x06, the bits 0x04 and 0x02 give "Certificate signing" and "CRL
    // signing".
    const std::uint32_t usage = X509_get_key_usage(certificate);
    std::vector<std::string> names;
    for (const auto& [bit, name] : kUsages) {
        if ((usage & bit) != 0) {
            names.emplace_back(name);
        }
    }
    return JoinLines(names);
}

std::string ExtendedKeyUsageText(X509_EXTENSION* extension) {
    static constexpr std::pair<int, const char*> kPurposes[] = {
        {NID_server_auth, "Server authentication"},
        {NID_client_auth, "Client authentication"},
        {NID_code_sign, "Code signing"},
        {NID_email_protect, "Secure email"},
        {NID_time_stamp, "Time stamping"},
        {NID_OCSP_sign, "OCSP signing"},
        {NID_anyExtendedKeyUsage, "Any purpose"},
        {NID_ms_smartcard_login, "Smart card logon"},
        {NID_ms_efs, "Encrypting file system"},
        {NID_ms_code_com, "Commercial code signing"},
    };
    // X509V3_EXT_d2i hands over a new object, which the smart pointer frees on each return. If
    // decoding fails the text is empty, but the caller still adds the row.
    const ExtendedKeyUsagePtr purposes(static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(extension)));
    if (!purposes) {
        return {};
    }
    std::vector<std::string> names;
    for (int i = 0; i < sk_ASN1_OBJECT_num(purposes.get()); ++i) {
        const ASN1_OBJECT* purpose = sk_ASN1_OBJECT_value(purposes.get(), i);
        const int nid = OBJ_obj2nid(purpose);
        std::string name = ObjectText(purpose, false);
        for (const auto& [known, text] : kPurposes) {
            if (nid == known) {
                name = text;
            }
        }
        const std::string oid = ObjectText(purpose, true);
        // A purpose without a name has its dotted identifier as `name` too, and is shown once
        // instead of as "oid (oid)". A known one reads "Server authentication
        // (1.3.6.1.5.5.7.3.1)".
        names.push_back(name == oid ? oid : name + " (" + oid + ")");
    }
    return JoinLines(names);
}

std::string BasicConstraintsText(X509_EXTENSION* extension) {
    const BasicConstraintsPtr constraints(static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(extension)));
    if (!constraints) {
        return {};
    }
    // The CA flag defaults to false in the standard, so an extension with an empty sequence also
    // describes an end entity.
    if (constraints->ca == 0) {
        return "Subject type: End entity";
    }
    // A path length of 0 is a real limit, allowing no further authority below this one; it differs
    // from an absent field, which sets no limit.
    std::int64_t pathLength = 0;
    if (constraints->pathlen == nullptr || ASN1_INTEGER_get_int64(&pathLength, constraints->pathlen) != 1) {
        return "Subject type: Certification authority\nPath length: no limit";
    }
    return "Subject type: Certification authority\nPath length: " + std::to_string(pathLength);
}

// How OpenSSL prints an extension we give no text of our own; the raw bytes when it cannot.
CertificateDetail OtherExtensionRow(X509_EXTENSION* extension) {
    static constexpr std::pair<int, const char*> kNames[] = {
        {NID_subject_alt_name, "Subject alternative name"},
        {NID_issuer_alt_name, "Issuer alternative name"},
        {NID_crl_distribution_points, "CRL distribution points"},
        {NID_info_access, "Authority information access"},
        {NID_certificate_policies, "Certificate policies"},
        {NID_name_constraints, "Name constraints"},
        {NID_policy_constraints, "Policy constraints"},
        {NID_ct_precert_scts, "Signed certificate timestamps"},
    };
    const ASN1_OBJECT* type = X509_EXTENSION_get_object(extension);
    const int nid = OBJ_obj2nid(type);
    std::string name = ObjectText(type, false);
    for (const auto& [known, text] : kNames) {
        if (nid == known) {
            name = text;
        }
    }
    const BioPtr bio(BIO_new(BIO_s_mem()));
    CertificateDetail row;
    // With flags 0, an extension OpenSSL has no printer for makes the call fail instead of writing
    // a placeholder, which leads to the raw bytes below.
    if (bio && X509V3_EXT_print(bio.get(), extension, 0, 0) == 1) {
        std::string text = MemoryBioText(bio.get());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        row = Row(std::move(name), std::move(text));
    } else {
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
        row = Row(std::move(name),
                  HexBlock(ASN1_STRING_get0_data(data), static_cast<std::size_t>(ASN1_STRING_length(data))),
                  true);
        // Row would have turned the line breaks of the hex block into ", " every 16 bytes, so the
        // summary is replaced by the plain digits.
        row.summary = Hex(data);
    }
    MarkCritical(row, extension);
    return row;
}

// First adds the five extensions with wording of their own in a fixed order, then the others in
// certificate order. The returned extension pointers belong to the certificate and are not freed
// here.
void AddExtensionRows(X509* certificate, std::vector<CertificateDetail>& rows) {
    const auto extensionOf = [certificate](int nid) -> X509_EXTENSION* {
        const int at = X509_get_ext_by_NID(certificate, nid, -1);
        return at >= 0 ? X509_get_ext(certificate, at) : nullptr;
    };
    const auto add = [&rows](std::string name, std::string value, X509_EXTENSION* extension,
                             bool hex = false) {
        CertificateDetail row = Row(std::move(name), std::move(value), hex);
        MarkCritical(row, extension);
        rows.push_back(std::move(row));
    };
    if (X509_EXTENSION* extension = extensionOf(NID_key_usage)) {
        add("Key usage", KeyUsageText(certificate), extension);
    }
    if (X509_EXTENSION* extension = extensionOf(NID_ext_key_usage)) {
        add("Extended key usage", ExtendedKeyUsageText(extension), extension);
    }
    if (X509_EXTENSION* extension = extensionOf(NID_basic_constraints)) {
        add("Basic constraints", BasicConstraintsText(extension), extension);
    }
    if (X509_EXTENSION* extension = extensionOf(NID_subject_key_identifier)) {
        const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(certificate);
        add("Subject key identifier", id != nullptr ? Hex(id) : std::string(), extension, true);
    }
    if (X509_EXTENSION* extension = extensionOf(NID_authority_key_identifier)) {
        const ASN1_OCTET_STRING* id = X509_get0_authority_key_id(certificate);
        // The key identifier is optional inside this extension. Without it the row falls back to
        // OpenSSL's own print, and is pushed directly because OtherExtensionRow has already added
        // the critical note.
        if (id != nullptr) {
            add("Authority key identifier", Hex(id), extension, true);
        } else {  // names the issuer by name and serial number only
            CertificateDetail row = OtherExtensionRow(extension);
            row.name = "Authority key identifier";
            rows.push_back(std::move(row));
        }
    }
    // Must match the extensions handled above: one missing here would appear twice, and one listed
    // without a row above would not appear at all. Types unknown to OpenSSL have NID_undef, which
    // is not listed, so they are shown.
    static constexpr int kShownAbove[] = {NID_key_usage, NID_ext_key_usage, NID_basic_constraints,
                                          NID_subject_key_identifier, NID_authority_key_identifier};
    for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate, i);
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
        if (std::find(std::begin(kShownAbove), std::end(kShownAbove), nid) == std::end(kShownAbove)) {
            rows.push_back(OtherExtensionRow(extension));
        }
    }
}

// Hashes the DER as it was given, signature included, not a re-encoding. `size` tells how much of
// the buffer is used: 20 bytes or 40 digits for SHA-1, 32 bytes or 64 digits for SHA-256.
std::string Thumbprint(const CertificateDer& der, const EVP_MD* digest) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
    unsigned int size = 0;
    if (EVP_Digest(der.data(), der.size(), sum.data(), &size, digest, nullptr) != 1) {
        return {};
    }
    return EncodeHex(sum.data(), size);
}

bool IssuedBy(X509* certificate, X509* candidate) {
    // X509_check_issued compares the names, the key identifiers and the issuer's key usage, but not the
    // signature: only the key can tell a look-alike issuer apart.
    if (X509_check_issued(candidate, certificate) != X509_V_OK) {
        return false;
    }
    EVP_PKEY* key = X509_get0_pubkey(candidate);
    // X509_verify returns 0 for a wrong signature and a negative number for an error, so testing
    // for nonzero would accept errors. Validity dates play no part in this match.
    return key != nullptr && X509_verify(certificate, key) == 1;
}

}  // namespace

// Both ends belong to the period: with notBefore 100 and notAfter 200, the times 100 and 200 are
// valid, 99 is too early and 201 is expired.
CertificateValidity CertificateFields::ValidityAt(std::time_t now) const {
    if (now < notBefore) {
        return CertificateValidity::kNotYetValid;
    }
    return now > notAfter ? CertificateValidity::kExpired : CertificateValidity::kValid;
}

// The pointer refers into `details`, so it lasts only as long as this object and until rows are
// added or removed. A row that was found can still have an empty value.
const CertificateDetail* CertificateFields::Find(std::string_view name) const {
    const auto found = std::find_if(details.begin(), details.end(),
                                    [name](const CertificateDetail& detail) { return detail.name == name; });
    return found != details.end() ? &*found : nullptr;
}

std::optional<CertificateFields> ReadCertificateFields(const CertificateDer& der) {
    const X509Ptr certificate = ParseExactly(der);
    if (!certificate) {
        return std::nullopt;
    }
    const std::optional<std::time_t> notBefore = ToTime(X509_get0_notBefore(certificate.get()));
    const std::optional<std::time_t> notAfter = ToTime(X509_get0_notAfter(certificate.get()));
    // Dates are required because ValidityAt has no way to express an unknown one; text that cannot
    // be read merely becomes an empty row.
    if (!notBefore || !notAfter) {
        return std::nullopt;
    }
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    const X509_NAME* issuer = X509_get_issuer_name(certificate.get());

    CertificateFields fields;
    fields.subject = NameText(subject);
    fields.issuer = NameText(issuer);
    fields.issuedTo = CommonNameOr(subject, fields.subject);
    fields.issuedBy = CommonNameOr(issuer, fields.issuer);
    fields.notBefore = *notBefore;
    fields.notAfter = *notAfter;

    std::vector<CertificateDetail>& rows = fields.details;
    // The encoded version counts from zero, so the stored value 2 is shown as "V3".
    rows.push_back(Row("Version", "V" + std::to_string(X509_get_version(certificate.get()) + 1)));
    rows.push_back(Row("Serial number", Hex(X509_get0_serialNumber(certificate.get())), true));
    const X509_ALGOR* signature = nullptr;
    // The get0 calls lend pointers into `certificate`, which must outlive their use and remains
    // their owner.
    X509_get0_signature(nullptr, &signature, certificate.get());
    const ASN1_OBJECT* signatureType = nullptr;
    X509_ALGOR_get0(&signatureType, nullptr, nullptr, signature);
    rows.push_back(Row("Signature algorithm", ObjectText(signatureType, false)));
    // Built without Row because the two texts differ: the summary is the RFC 2253 line, the value
    // has one attribute a line.
    rows.push_back({"Issuer", fields.issuer, NameLines(issuer), false});
    rows.push_back(Row("Valid from", ReadableLocalTime(fields.notBefore)));
    rows.push_back(Row("Valid to", ReadableLocalTime(fields.notAfter)));
    rows.push_back({"Subject", fields.subject, NameLines(subject), false});
    rows.push_back(PublicKeyRow(certificate.get()));
    AddExtensionRows(certificate.get(), rows);
    rows.push_back(Row("SHA-1 thumbprint", Thumbprint(der, EVP_sha1()), true));
    rows.push_back(Row("SHA-256 thumbprint", Thumbprint(der, EVP_sha256()), true));
    return fields;
}

std::string ReadableLocalTime(std::time_t time) {
    static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) {
        return {};
    }
    std::array<char, 64> text{};
    // tm_mon runs from 0 to 11 and indexes the table directly; tm_year counts from 1900, so 125
    // becomes 2025.
    std::snprintf(text.data(), text.size(), "%d %s %d %02d:%02d:%02d", local.tm_mday, kMonths[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text.data();
}

// Takes the first matching candidate at each step and never goes back to try another. For a leaf
// with candidates {root, intermediate}, the first pass picks index 1, the second index 0, and the
// third finds the root self-signed: three certificates, endsAtSelfSigned true.
CertificateChain BuildCertificateChain(const CertificateDer& der,
                                       const std::vector<CertificateDer>& candidates) {
    CertificateChain chain;
    X509Ptr current = ParseExactly(der);
    if (!current) {
        return chain;
    }
    chain.certificates.push_back(der);

    // Runs parallel to `candidates`: one that does not parse leaves a null in its place, so index
    // i means the same certificate in `parsed`, `used` and `candidates`.
    std::vector<X509Ptr> parsed(candidates.size());
    std::transform(candidates.begin(), candidates.end(), parsed.begin(), ParseExactly);
    std::vector<bool> used(candidates.size(), false);

    // Borrowed from `current` at first and from `parsed` later; both live until the function
    // returns, and `parsed` is not resized.
    X509* certificate = current.get();
    // The count includes the certificate itself, so at most 16 issuers are added to it, 17 entries
    // in all.
    while (chain.certificates.size() <= kMaxPathLength) {
        // The argument 1 also verifies the signature with the certificate's own key, so equal
        // subject and issuer names alone do not end the path.
        if (X509_self_signed(certificate, 1) == 1) {
            chain.endsAtSelfSigned = true;
            break;
        }
        X509* issuer = nullptr;
        for (std::size_t i = 0; i < parsed.size() && issuer == nullptr; ++i) {
            if (parsed[i] && !used[i] && IssuedBy(certificate, parsed[i].get())) {
                // A candidate is used once, so authorities that certified each other cannot be
                // added in turns until the length limit.
                used[i] = true;
                issuer = parsed[i].get();
                chain.certificates.push_back(candidates[i]);
            }
        }
        if (issuer == nullptr) {
            break;
        }
        certificate = issuer;
    }
    return chain;
}

}  // namespace halden
