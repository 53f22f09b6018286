/*
 * Issues certificates from a small certificate authority and checks them by parsing the DER again
 * with OpenSSL, comparing what it finds with the fields returned beside the DER. Two authorities,
 * one with EC keys and one with RSA keys, are created once for the suite and shared by the tests.
 * A test issues an end-entity certificate from one of them, then either runs it through
 * VerifyChain at a chosen moment or takes it apart with Parse and the OpenSSL getters. The last
 * tests turn to input that must be refused: malformed subjects, a reversed validity and bytes that
 * are not exactly one certificate.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/OpenSslPtr.h"
#include "tools/localsvc/Pki.h"

namespace halden::localsvc {
namespace {

using TimePtr = std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>>;

// The window from kFrom to kTo is 730 days long and kInside lies 365 days into it, so the moment
// used for success is far from both ends.
constexpr std::time_t kFrom = 1735689600;       // 2025-01-01 00:00:00 UTC
constexpr std::time_t kTo = 1798761600;         // 2027-01-01 00:00:00 UTC
constexpr std::time_t kInside = 1767225600;     // 2026-01-01
// X.509 writes dates through 2049 as UTCTime and later ones as GeneralizedTime, so a certificate
// from kFrom to this date carries both forms.
constexpr std::time_t kAfter2050 = 2840140800;  // 2060-01-01, written as GeneralizedTime
// The text names the most specific attribute first, while the encoded name runs the other way
// round.
const std::string kSubject = "CN=Test Signer,O=Halden,C=VN";

// d2i_X509 moves the pointer it is given, so it gets a local one. A function that returns a value
// cannot use ASSERT, so a failed parse is recorded and null is returned; callers must check before
// they use the result.
X509Ptr Parse(const std::string& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    EXPECT_TRUE(certificate) << "not a DER certificate";
    return certificate;
}

// Gives two upper-case digits for each byte, high half first, and keeps leading zeros: 0x0A
// becomes "0A". The tests compare this text exactly, so the letter case matters.
std::string Hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// The chain as a relying party builds it: the root as the only trust anchor, the intermediate offered as
// an untrusted helper. Returns the verification error (X509_V_OK when the chain holds).
int VerifyChain(const CertificateAuthority& authority, const std::string& leafDer, std::time_t at,
                bool offerIntermediate = true) {
    const X509Ptr root = Parse(authority.rootDer());
    const X509Ptr intermediate = Parse(authority.intermediateDer());
    const X509Ptr leaf = Parse(leafDer);
    const X509StorePtr store(X509_STORE_new());
    const CertificateStackPtr untrusted(sk_X509_new_null());
    // The context only borrows the store, the stack and the leaf. Locals are destroyed in reverse
    // order, so declaring it last means it is freed before the things it points to.
    const X509StoreContextPtr context(X509_STORE_CTX_new());
    // X509_STORE_add_cert takes a reference of its own, so the root needs no extra up-ref, unlike
    // the intermediate that goes into the stack.
    if (!root || !intermediate || !leaf || !store || !untrusted || !context ||
        X509_STORE_add_cert(store.get(), root.get()) != 1) {
        // The failure is recorded here because -1 also differs from X509_V_OK: a test that merely
        // expects some error would otherwise pass on a broken setup.
        ADD_FAILURE() << "cannot set up the verification";
        return -1;
    }
    if (offerIntermediate) {
        X509_up_ref(intermediate.get());  // the stack frees what it holds
        sk_X509_push(untrusted.get(), intermediate.get());
    }
    X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get());
    X509_STORE_CTX_set_time(context.get(), 0, at);
    // These flags are added to the ones already set, so the check time chosen just before stays in
    // force.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_X509_STRICT);
    // The return value only says whether the chain holds; the reason stays in the context, and
    // that is what the callers compare.
    X509_verify_cert(context.get());
    return X509_STORE_CTX_get_error(context.get());
}

// The certificate's time equals `expected` to the second.
bool SameTime(const ASN1_TIME* actual, std::time_t expected) {
    // ASN1_TIME_diff compares moments and not encodings, so UTCTime and GeneralizedTime need no
    // separate handling. It splits the difference into days and seconds: one second off leaves
    // days at 0, and exactly one day off leaves seconds at 0, so both must be tested.
    const TimePtr wanted(ASN1_TIME_set(nullptr, expected));
    int days = -1;
    int seconds = -1;
    return wanted && ASN1_TIME_diff(&days, &seconds, actual, wanted.get()) == 1 && days == 0 && seconds == 0;
}

// SHA-1 of the public key's own encoding (RSAPublicKey, or the EC point), reached without the BIT STRING.
std::string PublicKeyDigest(EVP_PKEY* key) {
    unsigned char* encoded = nullptr;
    // Given a null pointer, i2d_PublicKey allocates the buffer and stores its address there, which
    // is why it is released with OPENSSL_free. SHA-1 then fills 20 bytes of the larger array, and
    // digestSize limits the result to 40 digits.
    const int size = i2d_PublicKey(key, &encoded);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    EVP_Digest(encoded, static_cast<std::size_t>(size), digest.data(), &digestSize, EVP_sha1(), nullptr);
    OPENSSL_free(encoded);
    return Hex(digest.data(), digestSize);
}

// One authority for each kind of CA key, both filled together in SetUpTestSuite. Reading a member
// requires that it holds a value.
struct AuthorityPair {
    std::optional<CertificateAuthority> ec;
    std::optional<CertificateAuthority> rsa;
};

// gtest calls SetUpTestSuite once before the first test and TearDownTestSuite once after the last,
// so the authorities are not created again for each test. Because the tests share them, they are
// handed out as const references only.
class PkiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_authorities = new AuthorityPair{CertificateAuthority::Create(KeyKind::kEcP256),
                                          CertificateAuthority::Create(KeyKind::kRsa2048)};
    }
    static void TearDownTestSuite() {
        delete s_authorities;
        s_authorities = nullptr;
    }
    static const CertificateAuthority& Authority(KeyKind caKeys) {
        return caKeys == KeyKind::kEcP256 ? *s_authorities->ec : *s_authorities->rsa;
    }

    // Null before SetUpTestSuite and again after TearDownTestSuite, so Authority may be called
    // only while a test of this suite runs.
    static AuthorityPair* s_authorities;
};
AuthorityPair* PkiTest::s_authorities = nullptr;

const char* KindName(KeyKind kind) {
    return kind == KeyKind::kEcP256 ? "EC P-256" : "RSA 2048";
}

// Covers the four pairings of CA key and leaf key, since the signature algorithm follows the CA
// key while the certified key is chosen separately.
TEST_F(PkiTest, ChainOfEveryKeyKindVerifiesFromTheRootThroughTheIntermediate) {
    for (const KeyKind caKeys : {KeyKind::kEcP256, KeyKind::kRsa2048}) {
        for (const KeyKind leafKey : {KeyKind::kEcP256, KeyKind::kRsa2048}) {
            SCOPED_TRACE(std::string("CA ") + KindName(caKeys) + ", end entity " + KindName(leafKey));
            const CertificateAuthority& authority = Authority(caKeys);
            const IssuedCertificate issued = authority.Issue(leafKey, kSubject, kFrom, kTo);
            EXPECT_EQ(VerifyChain(authority, issued.der, kInside), X509_V_OK);
            // With the intermediate held back, no path leads from the leaf to the root. This error
            // therefore shows that the leaf is not signed by the root directly.
            EXPECT_EQ(VerifyChain(authority, issued.der, kInside, false),
                      X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
            // 86400 seconds are one day, so these two checks fall on 2027-01-02 and 2024-12-31,
            // just outside either end of the window.
            EXPECT_EQ(VerifyChain(authority, issued.der, kTo + 86400), X509_V_ERR_CERT_HAS_EXPIRED);
            EXPECT_EQ(VerifyChain(authority, issued.der, kFrom - 86400), X509_V_ERR_CERT_NOT_YET_VALID);
        }
    }
}

TEST_F(PkiTest, ChainFromAnotherAuthorityDoesNotVerify) {
    const IssuedCertificate issued =
        Authority(KeyKind::kEcP256).Issue(KeyKind::kEcP256, kSubject, kFrom, kTo);
    // The leaf comes from the EC authority, root and intermediate from the RSA one. The exact
    // error is left open; only a chain that holds fails the test.
    EXPECT_NE(VerifyChain(Authority(KeyKind::kRsa2048), issued.der, kInside), X509_V_OK);
}

// The EC authority signs both certificates, so the two rounds differ only in the requested leaf
// key.
TEST_F(PkiTest, EndEntityHasTheRequestedKeyUsageValidityAndSerial) {
    for (const KeyKind kind : {KeyKind::kEcP256, KeyKind::kRsa2048}) {
        SCOPED_TRACE(KindName(kind));
        const IssuedCertificate issued = Authority(KeyKind::kEcP256).Issue(kind, kSubject, kFrom, kAfter2050);
        const X509Ptr certificate = Parse(issued.der);
        ASSERT_TRUE(certificate);

        EVP_PKEY* key = X509_get0_pubkey(certificate.get());
        ASSERT_NE(key, nullptr);
        if (kind == KeyKind::kRsa2048) {
            EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
            EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
        } else {
            EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
            std::array<char, 64> curve{};
            ASSERT_EQ(EVP_PKEY_get_group_name(key, curve.data(), curve.size(), nullptr), 1);
            // OpenSSL's name for the curve P-256.
            EXPECT_STREQ(curve.data(), "prime256v1");
        }
        // The digest is computed from the key inside the parsed certificate, so a match ties the
        // returned text to the key that was really certified.
        EXPECT_EQ(issued.publicKeySha1Hex, PublicKeyDigest(key));

        EXPECT_EQ(X509_check_ca(certificate.get()), 0);
        // X509_check_ca can also return 0 when the extension is missing, so its presence is
        // checked separately.
        EXPECT_TRUE(X509_get_extension_flags(certificate.get()) & EXFLAG_BCONS) << "basicConstraints missing";
        // Equality instead of a bit test makes an additional usage fail too. A missing extension
        // fails as well, because OpenSSL then reports all bits as set.
        EXPECT_EQ(X509_get_key_usage(certificate.get()),
                  static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));

        EXPECT_TRUE(SameTime(X509_get0_notBefore(certificate.get()), kFrom));
        EXPECT_TRUE(SameTime(X509_get0_notAfter(certificate.get()), kAfter2050));
        EXPECT_EQ(issued.notBefore, kFrom);
        EXPECT_EQ(issued.notAfter, kAfter2050);

        const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.get());
        EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER) << "serial number must be positive";
        // One tag byte, one length byte and 16 content bytes make 18. A 16-byte value with its top
        // bit set would need a zero byte in front to stay positive and would give 19.
        EXPECT_EQ(i2d_ASN1_INTEGER(serial, nullptr), 2 + 16) << "16 content bytes, no sign byte";
        const BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
        std::array<unsigned char, 16> bytes{};
        // Padding to 16 bytes keeps leading zeros, so the text to match has 32 digits whatever the
        // value is.
        ASSERT_EQ(BN_bn2binpad(number.get(), bytes.data(), static_cast<int>(bytes.size())), 16);
        EXPECT_EQ(issued.serialNumberHex, Hex(bytes.data(), bytes.size()));
    }
}

TEST_F(PkiTest, EveryIssueHasItsOwnKeyAndSerial) {
    const CertificateAuthority& authority = Authority(KeyKind::kEcP256);
    const IssuedCertificate first = authority.Issue(KeyKind::kEcP256, kSubject, kFrom, kTo);
    // The arguments are the same as in the first call, so any difference comes from what Issue
    // generates by itself.
    const IssuedCertificate second = authority.Issue(KeyKind::kEcP256, kSubject, kFrom, kTo);
    EXPECT_NE(first.serialNumberHex, second.serialNumberHex);
    EXPECT_NE(first.publicKeySha1Hex, second.publicKeySha1Hex);
}

TEST_F(PkiTest, AuthoritiesAreCasWithTheirOwnKeyUsage) {
    const CertificateAuthority& authority = Authority(KeyKind::kRsa2048);
    const X509Ptr root = Parse(authority.rootDer());
    const X509Ptr intermediate = Parse(authority.intermediateDer());
    ASSERT_TRUE(root && intermediate);
    for (X509* ca : {root.get(), intermediate.get()}) {
        // X509_check_ca returns 1 for a CA marked by basicConstraints and larger values for
        // certificates it takes for a CA on other grounds; the bound admits both.
        EXPECT_GE(X509_check_ca(ca), 1);
        EXPECT_EQ(X509_get_key_usage(ca), static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    }
    // Zero means equal names. Together the three comparisons say that the root names itself as
    // issuer, that the intermediate names the root, and that the intermediate has a name of its
    // own.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(root.get()), X509_get_issuer_name(root.get())), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(root.get()), X509_get_issuer_name(intermediate.get())), 0);
    EXPECT_NE(X509_NAME_cmp(X509_get_subject_name(root.get()), X509_get_subject_name(intermediate.get())), 0);
    // A path length of 0 allows end entities below the intermediate but no further CA. Without the
    // constraint OpenSSL would report -1.
    EXPECT_EQ(X509_get_pathlen(intermediate.get()), 0);
}

TEST_F(PkiTest, SubjectTextRoundTripsThroughTheCertificate) {
    // A hex escape swallows every hex digit that follows it, so the second literal is broken after
    // \xAD to keep the letter c out of the escape.
    const std::string subjects[] = {
        // Nguyễn Văn An, Công ty Cổ phần Hà Nội
        "CN=Nguy\xE1\xBB\x85n V\xC4\x83n An,O=C\xC3\xB4ng ty C\xE1\xBB\x95 ph\xE1\xBA\xA7n H\xC3\xA0 "
        "N\xE1\xBB\x99i,C=VN",
        // Trần, Thị Bích (an escaped comma), with an e-mail address and a locality
        "CN=Tr\xE1\xBA\xA7n\\, Th\xE1\xBB\x8B B\xC3\xAD"
        "ch,emailAddress=bich@example.vn,L=\xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng,C=VN",
        "CN=Plain ASCII,OU=Signing,O=Halden,ST=Ha Noi,C=VN",
        "UID=CMND:012345678,CN=L\xC3\xAA Th\xE1\xBB\x8B Hoa,C=VN",
    };
    const CertificateAuthority& authority = Authority(KeyKind::kEcP256);
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject);
        const IssuedCertificate issued = authority.Issue(KeyKind::kEcP256, subject, kFrom, kTo);
        // The text must come back byte for byte, with the same attribute order and the same
        // escaped comma, both in the returned field and when read from the DER.
        EXPECT_EQ(issued.subjectDN, subject);
        EXPECT_EQ(CertificateSubjectDN(issued.der), subject);
        EXPECT_EQ(issued.issuerDN, CertificateSubjectDN(authority.intermediateDer()));
        EXPECT_EQ(CertificateIssuerDN(issued.der), issued.issuerDN);

        // The letters are stored as UTF8String, and the encoding starts with the least specific attribute.
        const X509Ptr certificate = Parse(issued.der);
        ASSERT_TRUE(certificate);
        const X509_NAME* name = X509_get_subject_name(certificate.get());
        // The search begins after the given index, so -1 includes entry 0.
        const int cnIndex = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
        ASSERT_GE(cnIndex, 0);
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, cnIndex))),
                  V_ASN1_UTF8STRING);
        // The subjects above all end in C=VN, so the reversed encoding puts the country at entry
        // 0.
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, 0))), NID_countryName);
    }
}

TEST_F(PkiTest, IssuerNamesTheIntermediate) {
    const IssuedCertificate issued =
        Authority(KeyKind::kEcP256).Issue(KeyKind::kEcP256, kSubject, kFrom, kTo);
    // The round-trip test compares this name only with the intermediate's own subject; here the
    // literal text is pinned.
    EXPECT_EQ(issued.issuerDN, "CN=Halden Local Service Signing CA,O=Halden Local Service,C=VN");
}

TEST_F(PkiTest, UnreadableSubjectsAndValiditiesAreRefused) {
    // In the UTF-8 case, C3 announces a second byte between 80 and BF, and 28 is not one.
    const std::string subjects[] = {
        "",                  // no attribute at all
        "CN",                // no "="
        "CN=",               // empty value
        "CN=a,,C=VN",        // empty attribute
        "CN=a,",             // trailing separator
        "XYZ=a,C=VN",        // unknown attribute type
        "CN=a+OU=b,C=VN",    // multi-valued RDN
        "C=Viet Nam",        // a country is two letters
        "CN=\xC3\x28,C=VN",  // not UTF-8
        "CN=a\\",            // dangling escape
    };
    const CertificateAuthority& authority = Authority(KeyKind::kEcP256);
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject);
        EXPECT_THROW(authority.Issue(KeyKind::kEcP256, subject, kFrom, kTo), std::invalid_argument);
    }
    // The subject is a good one and only the two times are swapped, so the refusal can come only
    // from the validity.
    EXPECT_THROW(authority.Issue(KeyKind::kEcP256, kSubject, kTo, kFrom), std::invalid_argument);
}

TEST_F(PkiTest, NamesOfSomethingElseThanOneCertificateAreAbsent) {
    const std::string der = Authority(KeyKind::kEcP256).rootDer();
    EXPECT_EQ(CertificateSubjectDN(""), std::nullopt);
    EXPECT_EQ(CertificateSubjectDN("not a certificate"), std::nullopt);
    // With the last byte cut off, the outer DER length promises more than is there. With a byte
    // appended, the certificate still parses but does not use up the input, so the reader has to
    // compare the sizes.
    EXPECT_EQ(CertificateSubjectDN(der.substr(0, der.size() - 1)), std::nullopt);
    EXPECT_EQ(CertificateIssuerDN(der + "x"), std::nullopt);
    EXPECT_EQ(CertificateIssuerDN(der), CertificateSubjectDN(der));
}

}  // namespace
}  // namespace halden::localsvc
