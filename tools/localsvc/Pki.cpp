/*
 * Builds a two-level certificate authority in memory, a self-signed root with an intermediate
 * below it, and issues end-entity and HTTPS server certificates from the intermediate. Create
 * makes both authority certificates and lets the root key go when it returns, so later issuing
 * rests on the intermediate key in the shared Keys. Both issuing methods parse names and generate
 * the key first, then hold the Keys mutex while the certificate is filled, extended and signed.
 * That order is fixed, because the signature covers what was set before it. Unusable caller input
 * raises std::invalid_argument, a failed OpenSSL call std::runtime_error.
 */
#include "tools/localsvc/Pki.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/Hex.h"
#include "base/OpenSslPtr.h"
#include "base/OpenSslText.h"
#include "base/Text.h"
#include "base/Utf8.h"

namespace halden::localsvc {
namespace {

using NamePtr = std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslFree<GENERAL_NAMES_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, OpenSslFree<GENERAL_NAME_free>>;
using Ia5StringPtr = std::unique_ptr<ASN1_IA5STRING, OpenSslFree<ASN1_IA5STRING_free>>;
using OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, OpenSslFree<ASN1_OCTET_STRING_free>>;

// Within the 20 octets that RFC 5280 allows. SetRandomSerialNumber fixes two bits, which leaves
// 126 random ones.
constexpr std::size_t kSerialNumberBytes = 16;
constexpr std::time_t kAuthorityNotBefore = 946684800;  // 2000-01-01 00:00:00 UTC
// The last second that ASN1_TIME_set writes as UTCTime; from 2050 on X.509 uses GeneralizedTime.
constexpr std::time_t kAuthorityNotAfter = 2524607999;  // 2049-12-31 23:59:59 UTC
// Goes through MakeName like any other subject, so it is written most specific first and encoded
// as C, O, CN.
constexpr char kServerSubject[] = "CN=Halden Local Service,O=Halden Local Service,C=VN";

// The first queued OpenSSL error explains the failure; the rest of the queue is noise by then.
std::string WithOpensslReason(std::string_view what) {
    std::string message(what);
    // Zero means an empty queue; the message is then `what` alone.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> reason{};
        ERR_error_string_n(code, reason.data(), reason.size());
        message += ": ";
        message += reason.data();
    }
    // The queue belongs to the thread and outlives this call. Entries left here would be reported
    // as the reason of a later, unrelated failure.
    ERR_clear_error();
    return message;
}

// Being noreturn, it can end a failed check in a function that returns a value. Call it right
// after the failing OpenSSL call, before anything else touches the error queue.
[[noreturn]] void ThrowOpensslFailure(std::string_view what) {
    throw std::runtime_error(WithOpensslReason(what));
}

PkeyPtr GenerateKey(KeyKind kind) {
    // EVP_PKEY_Q_keygen is variadic, so the RSA size must be passed as exactly a size_t; a plain
    // int literal would not be converted. A kind other than kRsa2048 gives a P-256 key.
    PkeyPtr key(kind == KeyKind::kRsa2048 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})
                                          : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        ThrowOpensslFailure("key generation failed");
    }
    return key;
}

// One "type=value" pair with the escapes in the value already resolved to raw bytes.
struct NameAttribute {
    std::string type;
    std::string value;
};

// RFC 2253 text, most specific attribute first. A value may escape a special character ("\,") or give
// a byte as two hexadecimal digits ("\C3"). Multi-valued RDNs ("+") and quoted values are not needed by
// any scenario and are refused rather than guessed at.
std::vector<NameAttribute> ParseDistinguishedName(std::string_view text) {
    // Covers the text as written. Bytes spelled as hexadecimal escapes are assembled later and get
    // checked when MakeName passes the value to OpenSSL as UTF-8.
    if (!platform::IsValidUtf8(text)) {
        throw std::invalid_argument("distinguished name is not UTF-8");
    }
    std::vector<NameAttribute> attributes;
    std::size_t i = 0;
    // Each pass reads one attribute and leaves i on the separating "," or at the end. "CN=An\,
    // B,C=VN" gives CN with "An, B", then C with "VN". After a trailing "," the next pass finds no
    // "=" and throws, as empty text does on the first pass.
    while (true) {
        const std::size_t equals = text.find('=', i);
        if (equals == std::string_view::npos) {
            throw std::invalid_argument("distinguished name attribute without \"=\"");
        }
        // Spaces around the type are dropped, so "CN=A, C=VN" works. Spaces in a value are kept:
        // "CN= A" has the value " A".
        NameAttribute attribute{std::string(Trim(text.substr(i, equals - i), " ")), {}};
        i = equals + 1;
        // Only an unescaped "," ends the value, because the escape branches below move i past the
        // characters they consume. A further "=" is ordinary value text.
        for (; i < text.size() && text[i] != ','; ++i) {
            const char c = text[i];
            if (c == '+' || c == '"') {
                throw std::invalid_argument(
                    "multi-valued or quoted distinguished name values are not supported");
            }
            if (c != '\\') {
                attribute.value += c;
                continue;
            }
            if (i + 1 >= text.size()) {
                throw std::invalid_argument("distinguished name ends in \"\\\"");
            }
            // A hexadecimal pair is tried before a single escaped character. "\C3" gives 12 * 16 +
            // 3 = 195, one byte, so "\C3\A1" becomes the two UTF-8 bytes of one letter. In "\,"
            // the first character is no hexadecimal digit, so the comma is taken literally.
            const std::optional<int> high = HexDigitValue(text[i + 1]);
            const std::optional<int> low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : std::nullopt;
            if (high && low) {
                attribute.value += static_cast<char>(*high * 16 + *low);
                // Moves to the second digit; the loop's own ++i then steps past it.
                i += 2;
            } else {
                attribute.value += text[i + 1];
                i += 1;
            }
        }
        if (attribute.type.empty() || attribute.value.empty()) {
            throw std::invalid_argument("distinguished name attribute with an empty type or value");
        }
        attributes.push_back(std::move(attribute));
        if (i >= text.size()) {
            return attributes;
        }
        ++i;  // the ","
    }
}

NamePtr MakeName(const std::string& text) {
    const std::vector<NameAttribute> attributes = ParseDistinguishedName(text);
    NamePtr name(X509_NAME_new());
    if (!name) {
        ThrowOpensslFailure("X509_NAME_new failed");
    }
    // The text starts with the most specific attribute; the encoding starts with the least specific.
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        if (OBJ_txt2nid(it->type.c_str()) == NID_undef) {
            throw std::invalid_argument("unknown distinguished name attribute " + it->type);
        }
        // The arguments -1 and 0 append the entry as an RDN of its own. OpenSSL applies its limits
        // for the type, so a C value that is not two characters long fails here. That is the
        // caller's input, hence std::invalid_argument and not std::runtime_error.
        if (it->value.size() > INT_MAX ||
            X509_NAME_add_entry_by_txt(name.get(), it->type.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(it->value.data()),
                                       static_cast<int>(it->value.size()), -1, 0) != 1) {
            throw std::invalid_argument(WithOpensslReason("unacceptable value for " + it->type));
        }
    }
    return name;
}

// Prints the most specific attribute first, which undoes the reversal in MakeName, and escapes
// special characters again.
std::string NameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The RFC 2253 flags without ESC_MSB, so that UTF-8 letters stay letters instead of "\C3\A1".
    constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~static_cast<unsigned long>(ASN1_STRFLGS_ESC_MSB);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) {
        ThrowOpensslFailure("cannot print a distinguished name");
    }
    return MemoryBioText(bio.get());
}

std::string DerOf(X509* certificate) {
    // With a null output i2d_X509 only reports the size the encoding needs.
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0) {
        ThrowOpensslFailure("cannot encode a certificate");
    }
    std::string der(static_cast<std::size_t>(size), '\0');
    // i2d_X509 advances the pointer it writes through, so it gets a separate variable.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

// Returns null instead of throwing, so that each caller can decide what bytes that are not a
// certificate mean to it.
X509Ptr ParseDer(std::string_view der) {
    // d2i_X509 takes the length as a long, which is narrower than size_t on some platforms.
    if (der.size() > LONG_MAX) {
        return nullptr;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    // A failed parse is an ordinary result here; its errors must not turn up in a later message.
    ERR_clear_error();
    // d2i_X509 moves `in` past the one certificate it read. If a single byte follows the
    // certificate, `in` stops one short of the end and the input is refused.
    if (!certificate || in != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        return nullptr;
    }
    return certificate;
}

// A positive serial number of exactly 16 bytes: top bit clear, next bit set, so DER needs no padding byte
// and never drops a leading zero byte.
std::string SetRandomSerialNumber(X509* certificate) {
    std::array<unsigned char, kSerialNumberBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        ThrowOpensslFailure("no random bytes for a serial number");
    }
    // 0x00 becomes 0x40 and 0xFF becomes 0x7F, so the first byte is between 0x40 and 0x7F.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x40);
    BignumPtr number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    // X509_get_serialNumber returns the certificate's own integer, which is overwritten in place.
    if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) == nullptr) {
        ThrowOpensslFailure("cannot set a serial number");
    }
    // The same bytes that the DER holds, as 32 digits with no leading zero.
    return EncodeHex(bytes.data(), bytes.size());
}

// The result is unsigned and has no extensions yet; the caller adds them and then calls Sign. The
// names and the key stay the caller's. `serialNumberHex` may be null when the number is not
// wanted.
X509Ptr NewCertificate(const X509_NAME* subject, const X509_NAME* issuer, EVP_PKEY* subjectKey,
                       std::time_t notBefore, std::time_t notAfter, std::string* serialNumberHex) {
    X509Ptr certificate(X509_new());
    // Extensions exist only in version 3 certificates.
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
        ThrowOpensslFailure("X509_new failed");
    }
    std::string serial = SetRandomSerialNumber(certificate.get());
    if (serialNumberHex != nullptr) {
        *serialNumberHex = std::move(serial);
    }
    if (X509_set_subject_name(certificate.get(), subject) != 1 ||
        X509_set_issuer_name(certificate.get(), issuer) != 1 ||
        ASN1_TIME_set(X509_getm_notBefore(certificate.get()), notBefore) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(certificate.get()), notAfter) == nullptr ||
        X509_set_pubkey(certificate.get(), subjectKey) != 1) {
        ThrowOpensslFailure("cannot fill a certificate");
    }
    return certificate;
}

// `issuer` is the certificate itself for the root; the authority key identifier needs the issuer's subject
// key identifier, so that extension goes on first.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // No configuration database stands behind the value strings, so they cannot refer to named
    // sections.
    X509V3_set_ctx_nodb(&context);
    // The issuer comes before the subject. "hash" is computed from the certificate's public key,
    // which NewCertificate has already set, and "keyid:always" copies the issuer's key identifier
    // or fails.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so `extension` is still freed here.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        ThrowOpensslFailure(std::string("cannot add extension ") + OBJ_nid2sn(nid));
    }
}

// Has to be the last change to a certificate: an extension added afterwards would not be covered
// by the signature. X509_sign returns the signature's size, so zero is a failure too.
void Sign(X509* certificate, EVP_PKEY* issuerKey) {
    if (X509_sign(certificate, issuerKey, EVP_sha256()) <= 0) {
        ThrowOpensslFailure("cannot sign a certificate");
    }
}

// Digests only the content of the public key bit string, without algorithm identifier, tag or
// length. OpenSSL's "hash" key identifier uses the same input, so the result equals the
// certificate's subject key identifier, as 40 hexadecimal digits.
std::string PublicKeySha1Hex(X509* certificate) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    if (bits == nullptr ||
        EVP_Digest(ASN1_STRING_get0_data(bits), static_cast<std::size_t>(ASN1_STRING_length(bits)),
                   digest.data(), &digestSize, EVP_sha1(), nullptr) != 1) {
        ThrowOpensslFailure("cannot digest a public key");
    }
    return EncodeHex(digest.data(), digestSize);
}

std::string PemOf(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        ThrowOpensslFailure("cannot write a certificate as PEM");
    }
    return MemoryBioText(bio.get());
}

std::string PrivateKeyPemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_secmem()));  // wiped when freed
    // The null cipher and password arguments write the key unencrypted, so it can be loaded
    // without a password.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ThrowOpensslFailure("cannot write a private key as PEM");
    }
    return MemoryBioText(bio.get());
}

// Admits visible ASCII only, since the name goes into an IA5String. Bytes from 0x80 up fail
// whether char is signed or not, so an international name must come in its "xn--" form. Labels are
// not examined: "a..b" passes.
bool IsHostName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// `value` must be the ASN.1 object that `type` calls for, an IA5String for GEN_DNS and an octet
// string for GEN_IPADD, because it arrives as an untyped pointer.
void AddGeneralName(GENERAL_NAMES* names, int type, void* value) {
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name) {
        ThrowOpensslFailure("GENERAL_NAME_new failed");
    }
    GENERAL_NAME_set0_value(name.get(), type, value);  // owns `value` from here on
    if (sk_GENERAL_NAME_push(names, name.get()) <= 0) {
        ThrowOpensslFailure("cannot collect a subject alternative name");
    }
    // After the push the list frees the entry, so the local owner must give it up, and only once
    // the push has succeeded.
    name.release();
}

// Built entry by entry rather than from "DNS:…,IP:…" configuration text, where a comma in a name would
// be read as a separator.
GeneralNamesPtr SubjectAltNames(const std::vector<std::string>& dnsNames,
                                const std::vector<std::string>& ipAddresses) {
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names) {
        ThrowOpensslFailure("sk_GENERAL_NAME_new_null failed");
    }
    for (const std::string& dnsName : dnsNames) {
        if (!IsHostName(dnsName) || dnsName.size() > INT_MAX) {
            throw std::invalid_argument("not a DNS name: \"" + dnsName + "\"");
        }
        Ia5StringPtr text(ASN1_IA5STRING_new());
        if (!text || ASN1_STRING_set(text.get(), dnsName.data(), static_cast<int>(dnsName.size())) != 1) {
            ThrowOpensslFailure("cannot hold a DNS name");
        }
        AddGeneralName(names.get(), GEN_DNS, text.release());
    }
    for (const std::string& ipAddress : ipAddresses) {
        OctetStringPtr octets(a2i_IPADDRESS(ipAddress.c_str()));
        ERR_clear_error();
        // c_str() ends at the first NUL for OpenSSL, so an address followed by a NUL and more text
        // would parse; the search refuses it.
        if (!octets || ipAddress.find('\0') != std::string::npos) {
            throw std::invalid_argument("not an IP address: \"" + ipAddress + "\"");
        }
        AddGeneralName(names.get(), GEN_IPADD, octets.release());
    }
    return names;
}

}  // namespace

// Filled by Create and afterwards reached only through a pointer to const, which is why the mutex
// is mutable. The root's private key is not part of it.
struct CertificateAuthority::Keys {
    std::string rootDer;
    std::string intermediateDer;
    PkeyPtr intermediateKey;
    X509Ptr intermediate;  // read back from intermediateDer, so its cached encodings are final
    // Issue copies the intermediate's name and key identifier and signs with its key; OpenSSL keeps lazy
    // caches inside those objects, so concurrent requests take turns for that short part.
    mutable std::mutex signing;
};

CertificateAuthority::CertificateAuthority(std::shared_ptr<const Keys> keys) : m_keys(std::move(keys)) {}

CertificateAuthority CertificateAuthority::Create(KeyKind caKeys) {
    return Create(caKeys, AuthorityNames{});
}

CertificateAuthority CertificateAuthority::Create(KeyKind caKeys, const AuthorityNames& names) {
    auto keys = std::make_shared<Keys>();

    // Both names are parsed before any key is generated, so an unusable one fails early.
    const NamePtr rootName = MakeName(names.rootSubjectDN);
    const NamePtr intermediateName = MakeName(names.intermediateSubjectDN);
    const PkeyPtr rootKey = GenerateKey(caKeys);
    // The same name as subject and issuer, and below a signature by its own key, make this the
    // self-signed root.
    const X509Ptr root = NewCertificate(rootName.get(), rootName.get(), rootKey.get(), kAuthorityNotBefore,
                                        kAuthorityNotAfter, nullptr);
    AddExtension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed before the intermediate is built, whose authority key identifier is copied from it.
    AddExtension(root.get(), root.get(), NID_subject_key_identifier, "hash");
    Sign(root.get(), rootKey.get());
    keys->rootDer = DerOf(root.get());

    keys->intermediateKey = GenerateKey(caKeys);
    const X509Ptr intermediate =
        NewCertificate(intermediateName.get(), rootName.get(), keys->intermediateKey.get(),
                       kAuthorityNotBefore, kAuthorityNotAfter, nullptr);
    // A path length of 0 lets the intermediate issue end-entity certificates but no further
    // authority.
    AddExtension(intermediate.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(intermediate.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(intermediate.get(), root.get(), NID_subject_key_identifier, "hash");
    AddExtension(intermediate.get(), root.get(), NID_authority_key_identifier, "keyid:always");
    // The last use of the root key, which is freed when Create returns.
    Sign(intermediate.get(), rootKey.get());
    keys->intermediateDer = DerOf(intermediate.get());
    keys->intermediate = ParseDer(keys->intermediateDer);
    if (!keys->intermediate) {
        throw std::runtime_error("cannot read back the intermediate certificate");
    }
    return CertificateAuthority(std::move(keys));
}

IssuedCertificate CertificateAuthority::Issue(KeyKind kind, const std::string& subjectDN,
                                              std::time_t notBefore, std::time_t notAfter) const {
    // Equal times are accepted, because a certificate's validity includes both of its ends.
    if (notAfter < notBefore) {
        throw std::invalid_argument("certificate validity ends before it starts");
    }
    const NamePtr subject = MakeName(subjectDN);
    // Freed when Issue returns; the result carries the certificate and facts about it, not this
    // key.
    const PkeyPtr key = GenerateKey(kind);  // the slow part, outside the lock

    IssuedCertificate issued;
    X509Ptr certificate;
    {
        const std::lock_guard lock(m_keys->signing);
        X509* issuer = m_keys->intermediate.get();
        certificate = NewCertificate(subject.get(), X509_get_subject_name(issuer), key.get(), notBefore,
                                     notAfter, &issued.serialNumberHex);
        AddExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        // Both bits mark a key for signing data; the server certificate below has only the first.
        AddExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
        AddExtension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
        AddExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
        Sign(certificate.get(), m_keys->intermediateKey.get());
    }
    issued.der = DerOf(certificate.get());
    // Read from the certificate and not copied from `subjectDN`, so the text is in normal form:
    // "CN=A, C=VN" comes back as "CN=A,C=VN".
    issued.subjectDN = NameText(X509_get_subject_name(certificate.get()));
    issued.issuerDN = NameText(X509_get_issuer_name(certificate.get()));
    issued.notBefore = notBefore;
    issued.notAfter = notAfter;
    issued.publicKeySha1Hex = PublicKeySha1Hex(certificate.get());
    return issued;
}

ServerCredential CertificateAuthority::IssueServerCertificate(const std::vector<std::string>& dnsNames,
                                                              const std::vector<std::string>& ipAddresses,
                                                              std::time_t notBefore,
                                                              std::time_t notAfter) const {
    // TLS clients match the host against the subject alternative names, so a certificate without
    // one would fit no address.
    if (dnsNames.empty() && ipAddresses.empty()) {
        throw std::invalid_argument("a server certificate needs a DNS name or an IP address");
    }
    if (notAfter < notBefore) {
        throw std::invalid_argument("certificate validity ends before it starts");
    }
    // Names and addresses are checked here, before the key is generated and the lock taken.
    const GeneralNamesPtr altNames = SubjectAltNames(dnsNames, ipAddresses);
    const NamePtr subject = MakeName(kServerSubject);
    // P-256 whatever kind of key the authority itself uses.
    const PkeyPtr key = GenerateKey(KeyKind::kEcP256);

    X509Ptr certificate;
    {
        const std::lock_guard lock(m_keys->signing);
        X509* issuer = m_keys->intermediate.get();
        certificate = NewCertificate(subject.get(), X509_get_subject_name(issuer), key.get(), notBefore,
                                     notAfter, nullptr);
        AddExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
        AddExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
        // Encodes the prepared list directly instead of parsing text. The 0 marks the extension as
        // not critical, as is usual when the subject is not empty, and X509V3_ADD_DEFAULT fails if
        // the extension is already there. `altNames` is only read.
        if (X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, altNames.get(), 0,
                              X509V3_ADD_DEFAULT) != 1) {
            ThrowOpensslFailure("cannot add extension subjectAltName");
        }
        AddExtension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
        AddExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
        Sign(certificate.get(), m_keys->intermediateKey.get());
    }
    ServerCredential credential;
    // TLS expects the server's own certificate first and its issuer next. The root is left out,
    // since a client must already hold it to trust the chain.
    credential.certificateChainPem = PemOf(certificate.get()) + PemOf(m_keys->intermediate.get());
    credential.privateKeyPem = PrivateKeyPemOf(key.get());
    return credential;
}

// The reference points into the shared Keys and is valid only as long as they are.
const std::string& CertificateAuthority::rootDer() const {
    return m_keys->rootDer;
}
const std::string& CertificateAuthority::intermediateDer() const {
    return m_keys->intermediateDer;
}

// Gives no value unless the bytes are exactly one certificate. The text has the same form as
// IssuedCertificate's subjectDN, so the two can be compared as strings.
std::optional<std::string> CertificateSubjectDN(std::string_view certificateDer) {
    const X509Ptr certificate = ParseDer(certificateDer);
    if (!certificate) {
        return std::nullopt;
    }
    return NameText(X509_get_subject_name(certificate.get()));
}

std::optional<std::string> CertificateIssuerDN(std::string_view certificateDer) {
    const X509Ptr certificate = ParseDer(certificateDer);
    if (!certificate) {
        return std::nullopt;
    }
    return NameText(X509_get_issuer_name(certificate.get()));
}

// Unlike the two functions above, it throws on bytes that are not exactly one certificate.
std::string CertificatePem(std::string_view certificateDer) {
    const X509Ptr certificate = ParseDer(certificateDer);
    if (!certificate) {
        throw std::invalid_argument("not one DER certificate");
    }
    return PemOf(certificate.get());
}

}  // namespace halden::localsvc
