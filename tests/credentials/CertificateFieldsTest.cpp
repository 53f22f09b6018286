// What the certificate viewer reads from a certificate, and the certification path it builds, checked on
// chains made by the local service's authority and against the openssl command.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/OpenSslPtr.h"
#include "credentials/CertificateFields.h"
#include "support/TestSupport.h"
#include "tools/localsvc/Pki.h"

namespace halden {
namespace {

using localsvc::CertificateAuthority;
using localsvc::KeyKind;

// Fixed instants 730 days apart, not offsets from the current time, so tests can compare dates
// with literal text.
constexpr std::time_t kFrom = 1735689600;  // 2025-01-01 00:00:00 UTC
constexpr std::time_t kTo = 1798761600;    // 2027-01-01 00:00:00 UTC
// The CN part must stay byte for byte equal to kCommonName, which tests compare with issuedTo. A
// hex escape runs on over any hex digit that follows it, so a letter from a to f right after one
// would need the literal split.
const std::string kSubject = "CN=Nguy\xe1\xbb\x85n V\xc4\x83n An,O=Halden,C=VN";
const std::string kCommonName = "Nguy\xe1\xbb\x85n V\xc4\x83n An";

CertificateDer Bytes(const std::string& der) {
    return {der.begin(), der.end()};
}

// Returns a reference into fields, so the result must not outlive that object. For a missing row
// it records a non-fatal failure and hands back a placeholder, which lets the remaining checks of
// the test still run.
const std::string& Value(const CertificateFields& fields, const std::string& name) {
    const CertificateDetail* detail = fields.Find(name);
    if (detail == nullptr) {
        // Static because the function returns a reference: a local string would be gone by the
        // time the caller compares it.
        static const std::string kMissing = "(no such row)";
        ADD_FAILURE() << "no row " << name;
        return kMissing;
    }
    return detail->summary;
}

// The fingerprint as the openssl command prints it, without the colons.
std::string OpensslFingerprint(const CertificateDer& der, const std::string& digest) {
    const test::TempDir folder;
    test::WriteFileBytes(folder.file("certificate.der"), std::string(der.begin(), der.end()));
    std::string output;
    EXPECT_EQ(test::RunCommand("openssl x509 -inform DER -noout -fingerprint -" + digest + " -in " +
                                   folder.file("certificate.der"),
                               &output),
              0);
    std::string hex;
    // Only the part after '=' counts, because the label before it holds letters such as A and F
    // that would pass the hex filter. Without any '=' the npos + 1 wraps to 0, the whole output is
    // filtered, and the comparison in the test fails.
    for (const char c : output.substr(output.find('=') + 1)) {
        // The cast matters because isxdigit is undefined for negative char values.
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            hex += c;
        }
    }
    return hex;
}

// Reads one PEM block and stops, so for a chain text the result is whichever certificate comes
// first, and the rest is ignored.
CertificateDer DerOfFirstPem(const std::string& pem) {
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, which is why it is released
    // with OPENSSL_free and not with delete or free.
    const int size = i2d_X509(certificate.get(), &der);
    // A negative size means the encoding failed; clamping it to 0 gives an empty vector instead of
    // a reversed range.
    CertificateDer out(der, der + std::max(size, 0));
    OPENSSL_free(der);
    return out;
}

using KeyPtr = PkeyPtr;

// Makes a fresh key on each call, so two calls give two parties that cannot sign for each other.
KeyPtr NewEcKey() {
    return KeyPtr(EVP_EC_gen("P-256"));
}

// A bare version 3 certificate with no extensions at all: no key identifiers to tell issuers apart, so
// only the signature can.
CertificateDer BareCertificate(const std::string& subject, const std::string& issuer, EVP_PKEY* key,
                               EVP_PKEY* signer) {
    const X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    // All bare certificates carry the same serial number, so it cannot help to tell two issuers of
    // the same name apart.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    // The lambda returns a name that the caller owns; both results are freed below once the
    // certificate has them.
    const auto name = [](const std::string& commonName) {
        X509_NAME* out = X509_NAME_new();
        // The first -1 lets OpenSSL measure the text, the second appends the entry at the end, and
        // 0 puts it in a relative name of its own.
        X509_NAME_add_entry_by_txt(out, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        return out;
    };
    X509_NAME* subjectName = name(subject);
    X509_NAME* issuerName = name(issuer);
    // The setters copy the names, so freeing the originals right afterwards leaves the certificate
    // intact.
    X509_set_subject_name(certificate.get(), subjectName);
    X509_set_issuer_name(certificate.get(), issuerName);
    X509_NAME_free(subjectName);
    X509_NAME_free(issuerName);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), kFrom);
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), kTo);
    X509_set_pubkey(certificate.get(), key);
    // Signing comes last because the signature covers every field set above; a change after it
    // would make the signature invalid. X509_sign returns the signature's length, or 0 on failure.
    EXPECT_GT(X509_sign(certificate.get(), signer, EVP_sha256()), 0);
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    CertificateDer out(der, der + std::max(size, 0));
    OPENSSL_free(der);
    return out;
}

// Shares three authorities among the tests through static pointers. They are null until
// SetUpTestSuite has run, so case tables that use them have to be built inside a test body and not
// at namespace scope.
class CertificateFieldsTest : public ::testing::Test {
  protected:
    // RSA keys take a while to make: one set of authorities serves every test.
    static void SetUpTestSuite() {
        s_rsa = new CertificateAuthority(CertificateAuthority::Create(KeyKind::kRsa2048));
        s_ec = new CertificateAuthority(CertificateAuthority::Create(KeyKind::kEcP256));
        s_lookAlike = new CertificateAuthority(CertificateAuthority::Create(KeyKind::kEcP256));  // same names
    }
    static void TearDownTestSuite() {
        delete s_rsa;
        delete s_ec;
        delete s_lookAlike;
    }

    static CertificateAuthority* s_rsa;
    static CertificateAuthority* s_ec;
    static CertificateAuthority* s_lookAlike;
};

CertificateAuthority* CertificateFieldsTest::s_rsa = nullptr;
CertificateAuthority* CertificateFieldsTest::s_ec = nullptr;
CertificateAuthority* CertificateFieldsTest::s_lookAlike = nullptr;

TEST_F(CertificateFieldsTest, ReadsTheFieldsOfSigningCertificates) {
    struct Case {
        const char* name;
        const CertificateAuthority* authority;
        KeyKind key;
        std::string publicKey;
        std::string signatureAlgorithm;
    };
    // The third row crosses the key kinds: the public key row must follow the certificate's own
    // key, while the signature algorithm must follow the key of the issuer.
    const Case cases[] = {
        {"RSA under RSA", s_rsa, KeyKind::kRsa2048, "RSA (2048 bits)", "sha256WithRSAEncryption"},
        {"EC under EC", s_ec, KeyKind::kEcP256, "EC (prime256v1)", "ecdsa-with-SHA256"},
        {"EC under RSA", s_rsa, KeyKind::kEcP256, "EC (prime256v1)", "sha256WithRSAEncryption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const localsvc::IssuedCertificate issued = c.authority->Issue(c.key, kSubject, kFrom, kTo);
        const CertificateDer der = Bytes(issued.der);
        const std::optional<CertificateFields> fields = ReadCertificateFields(der);
        ASSERT_TRUE(fields);
        // The issuer's certificate is read as well, because the leaf's authority key identifier
        // has to equal the issuer's own subject key identifier.
        const std::optional<CertificateFields> intermediate =
            ReadCertificateFields(Bytes(c.authority->intermediateDer()));
        ASSERT_TRUE(intermediate);

        EXPECT_EQ(fields->issuedTo, kCommonName);
        EXPECT_EQ(fields->issuedBy, "Halden Local Service Signing CA");
        EXPECT_EQ(fields->subject, issued.subjectDN);
        EXPECT_EQ(fields->issuer, issued.issuerDN);
        EXPECT_EQ(fields->notBefore, issued.notBefore);
        EXPECT_EQ(fields->notAfter, issued.notAfter);

        // The names are compared as one ordered list, so an added, missing or moved row fails here
        // even when its contents are right.
        std::vector<std::string> names;
        for (const CertificateDetail& detail : fields->details) {
            names.push_back(detail.name);
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{
                      "Version", "Serial number", "Signature algorithm", "Issuer", "Valid from", "Valid to",
                      "Subject", "Public key", "Key usage", "Basic constraints", "Subject key identifier",
                      "Authority key identifier", "SHA-1 thumbprint", "SHA-256 thumbprint"}));
        EXPECT_EQ(Value(*fields, "Version"), "V3");
        EXPECT_EQ(Value(*fields, "Serial number"), issued.serialNumberHex);
        EXPECT_EQ(Value(*fields, "Signature algorithm"), c.signatureAlgorithm);
        EXPECT_EQ(Value(*fields, "Public key"), c.publicKey);
        EXPECT_EQ(Value(*fields, "Key usage"), "Digital signature, Non-repudiation");
        // A row has two forms: summary joins the items with commas on one line, while value puts
        // one item on each line and adds the criticality after a blank line.
        EXPECT_EQ(fields->Find("Key usage")->value,
                  "Digital signature\nNon-repudiation\n\nCritical extension");
        EXPECT_EQ(Value(*fields, "Basic constraints"), "Subject type: End entity");
        EXPECT_EQ(Value(*fields, "Authority key identifier"), Value(*intermediate, "Subject key identifier"));
        EXPECT_EQ(Value(*intermediate, "Basic constraints"),
                  "Subject type: Certification authority, Path length: 0");
        EXPECT_EQ(Value(*fields, "Issuer"), issued.issuerDN);
        // The long form of a name has one attribute per line with spaces around '=', in the same
        // order as the one-line form: "CN=X,O=Y" becomes "CN = X" and then "O = Y".
        EXPECT_EQ(fields->Find("Issuer")->value,
                  "CN = Halden Local Service Signing CA\nO = Halden Local Service\nC = VN");
        EXPECT_EQ(fields->Find("Subject")->value, "CN = " + kCommonName + "\nO = Halden\nC = VN");
        // The expected hex keeps the letter case that openssl prints, so the summary has to match
        // in case too, and without separators.
        EXPECT_EQ(Value(*fields, "SHA-1 thumbprint"), OpensslFingerprint(der, "sha1"));
        EXPECT_EQ(Value(*fields, "SHA-256 thumbprint"), OpensslFingerprint(der, "sha256"));
        // The hex flag is set on rows whose value is a run of bytes and must stay clear on
        // readable text such as the subject.
        for (const char* hex : {"Serial number", "Public key", "SHA-1 thumbprint", "SHA-256 thumbprint"}) {
            EXPECT_TRUE(fields->Find(hex)->hex) << hex;
        }
        EXPECT_FALSE(fields->Find("Subject")->hex);
    }
}

TEST_F(CertificateFieldsTest, ShowsPurposesAndOtherExtensionsOfAServerCertificate) {
    const CertificateDer der = DerOfFirstPem(
        s_ec->IssueServerCertificate({"localhost"}, {"127.0.0.1"}, kFrom, kTo).certificateChainPem);
    const std::optional<CertificateFields> fields = ReadCertificateFields(der);
    ASSERT_TRUE(fields);
    // The common name is what issuedTo shows; the host name and address appear only in the
    // alternative name row checked below.
    EXPECT_EQ(fields->issuedTo, "Halden Local Service");
    // A purpose is shown by its name followed by its object identifier in brackets.
    EXPECT_EQ(Value(*fields, "Extended key usage"), "Server authentication (1.3.6.1.5.5.7.3.1)");
    EXPECT_EQ(Value(*fields, "Key usage"), "Digital signature");
    EXPECT_EQ(Value(*fields, "Subject alternative name"), "DNS:localhost, IP Address:127.0.0.1");
}

TEST_F(CertificateFieldsTest, ValidityIsShownInTheLocalTimeZone) {
    struct Case {
        const char* zone;
        std::string from;
        std::string to;
    };
    // POSIX zone strings count the offset westwards, so "<+07>-7" is seven hours ahead of UTC and
    // midnight becomes 07:00. "<-0530>5:30" is behind, so midnight on 1 January 2025 becomes 18:30
    // on 31 December 2024, which also moves the day and the year.
    const Case cases[] = {
        {"UTC0", "1 January 2025 00:00:00", "1 January 2027 00:00:00"},
        {"<+07>-7", "1 January 2025 07:00:00", "1 January 2027 07:00:00"},
        {"<-0530>5:30", "31 December 2024 18:30:00", "31 December 2026 18:30:00"},
    };
    // One certificate serves all zones: the encoded times stay the same, and only their display
    // may differ.
    const CertificateDer der = Bytes(s_ec->Issue(KeyKind::kEcP256, kSubject, kFrom, kTo).der);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const test::EnvironmentScope zone({}, {{"TZ", c.zone}});
        // The C library keeps the zone it has already loaded, so a changed TZ needs tzset before
        // the fields are read.
        tzset();
        const std::optional<CertificateFields> fields = ReadCertificateFields(der);
        ASSERT_TRUE(fields);
        EXPECT_EQ(Value(*fields, "Valid from"), c.from);
        EXPECT_EQ(Value(*fields, "Valid to"), c.to);
    }
    // The last scope object has ended with the loop body; this makes the library load TZ again, so
    // that the last test zone does not linger for later tests.
    tzset();
}

TEST_F(CertificateFieldsTest, AnythingButOneCertificateIsNotRead) {
    const CertificateDer leaf = Bytes(s_ec->Issue(KeyKind::kEcP256, kSubject, kFrom, kTo).der);
    // A DER parser can stop at the end of the outer sequence and ignore what follows. The extra
    // zero byte checks that the reader demands that the certificate fill the whole input.
    CertificateDer trailing = leaf;
    trailing.push_back(0);
    const struct {
        const char* name;
        CertificateDer der;
    } cases[] = {
        {"empty", {}},
        {"not DER", {'h', 'e', 'l', 'l', 'o'}},
        {"cut short", CertificateDer(leaf.begin(), leaf.end() - 10)},
        {"a byte too many", trailing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadCertificateFields(c.der));
        // Even with a good intermediate on offer, an unreadable starting certificate must give an
        // empty path, not a path holding the unreadable bytes.
        const CertificateChain chain = BuildCertificateChain(c.der, {Bytes(s_ec->intermediateDer())});
        EXPECT_TRUE(chain.certificates.empty());
        EXPECT_FALSE(chain.endsAtSelfSigned);
    }
}

TEST_F(CertificateFieldsTest, PathGoesUpThroughTheIssuersThatSignedIt) {
    const CertificateDer ecRoot = Bytes(s_ec->rootDer());
    const CertificateDer ecMiddle = Bytes(s_ec->intermediateDer());
    const CertificateDer ecLeaf = Bytes(s_ec->Issue(KeyKind::kEcP256, kSubject, kFrom, kTo).der);
    const CertificateDer rsaRoot = Bytes(s_rsa->rootDer());
    const CertificateDer rsaMiddle = Bytes(s_rsa->intermediateDer());
    const CertificateDer rsaLeaf = Bytes(s_rsa->Issue(KeyKind::kRsa2048, kSubject, kFrom, kTo).der);
    // Same names as the EC authority, other keys.
    const CertificateDer otherRoot = Bytes(s_lookAlike->rootDer());
    const CertificateDer otherMiddle = Bytes(s_lookAlike->intermediateDer());
    // Stands first among the candidates in one case below: a candidate that cannot be read has to
    // be skipped, not end the search.
    const CertificateDer junk = {0x30, 0x03, 0x02, 0x01, 0x00};

    // Without key identifiers, the signature is all that tells the genuine issuer from an impostor.
    const PkeyPtr genuineKey = NewEcKey();
    const PkeyPtr impostorKey = NewEcKey();
    const CertificateDer bareRoot = BareCertificate("Bare CA", "Bare CA", genuineKey.get(), genuineKey.get());
    // Agrees with bareRoot in names, serial number and validity, and is properly self-signed; only
    // the key differs. An issuer search that compared names alone would accept it for bareLeaf.
    const CertificateDer impostor =
        BareCertificate("Bare CA", "Bare CA", impostorKey.get(), impostorKey.get());
    // The temporary key lives until the end of this statement, which is long enough because the
    // certificate keeps its own hold on the public key. Nothing is ever signed with it.
    const CertificateDer bareLeaf =
        BareCertificate("Bare Signer", "Bare CA", NewEcKey().get(), genuineKey.get());

    struct Case {
        const char* name;
        CertificateDer viewed;
        std::vector<CertificateDer> candidates;
        std::vector<CertificateDer> path;
        bool complete;
    };
    // Each expected path starts with the viewed certificate and goes upwards, whatever the order
    // of the candidates. When an issuer is missing or only a look-alike is offered, the part found
    // so far is kept and the chain is reported as not ending at a self-signed certificate.
    const Case cases[] = {
        {"EC, root first", ecLeaf, {ecRoot, ecMiddle}, {ecLeaf, ecMiddle, ecRoot}, true},
        {"EC, intermediate first", ecLeaf, {ecMiddle, ecRoot}, {ecLeaf, ecMiddle, ecRoot}, true},
        {"RSA", rsaLeaf, {rsaRoot, ecMiddle, rsaMiddle}, {rsaLeaf, rsaMiddle, rsaRoot}, true},
        {"look-alikes and junk passed over",
         ecLeaf,
         {junk, otherMiddle, otherRoot, ecRoot, ecMiddle},
         {ecLeaf, ecMiddle, ecRoot},
         true},
        {"intermediate missing", ecLeaf, {ecRoot, rsaMiddle}, {ecLeaf}, false},
        {"root missing", ecLeaf, {ecMiddle, rsaRoot}, {ecLeaf, ecMiddle}, false},
        {"only a look-alike intermediate", ecLeaf, {otherMiddle, ecRoot}, {ecLeaf}, false},
        {"look-alike root", ecLeaf, {ecMiddle, otherRoot}, {ecLeaf, ecMiddle}, false},
        {"no candidates", ecLeaf, {}, {ecLeaf}, false},
        {"a root on its own", ecRoot, {ecMiddle}, {ecRoot}, true},
        {"an intermediate", ecMiddle, {ecRoot}, {ecMiddle, ecRoot}, true},
        {"bare, impostor first", bareLeaf, {impostor, bareRoot}, {bareLeaf, bareRoot}, true},
        {"bare, impostor only", bareLeaf, {impostor}, {bareLeaf}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CertificateChain chain = BuildCertificateChain(c.viewed, c.candidates);
        // The size is compared on its own so that a wrong length shows up as two numbers; the full
        // comparison below only reports true or false, not the certificate bytes.
        EXPECT_EQ(chain.certificates.size(), c.path.size());
        EXPECT_TRUE(chain.certificates == c.path);
        EXPECT_EQ(chain.endsAtSelfSigned, c.complete);
    }
}

}  // namespace
}  // namespace halden
