/*
 * Checks the channel credential from both ends: the signer builds one from a PKCS #12 container,
 * and the verifier judges it against the channel's account and certificate at a given time. The
 * fixture loads the built-in channel files, and both ends share the fixed clock kNow, so no result
 * depends on the day of the run. The first tests pin the form and encryption of the built-in
 * files, the next ones take a good credential apart down to its RSA padding, and the rest damage
 * one thing at a time and expect a particular verdict. SplitDecoded and Join do the taking apart
 * and putting together.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"
#include "support/TestSupport.h"
#include "tools/localsvc/ChannelAuth.h"
#include "tools/localsvc/ChannelSigner.h"

namespace halden::localsvc {

// GoogleTest finds this overload by argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stay above the one that follows. Failures then print the verdict's name.
void PrintTo(ChannelCheck check, std::ostream* out) {
    *out << ChannelCheckName(check);
}

namespace {

using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX_free>>;

// Used both as signing time and as verifying time, so a fresh credential has age zero.
constexpr std::time_t kNow = 1765000000;
// Applies in both directions, and the limits count as inside: 300 seconds early or late passes,
// 301 does not.
constexpr std::chrono::seconds kWindow{300};

std::string ReadChannelFile(const std::string& name) {
    // Binary mode keeps every byte. Nothing is trimmed, so a line feed added at the end of a
    // resource file would become part of the value and break the length and form checks.
    std::ifstream in(std::string(HALDEN_SOURCE_DIR) + "/resources/channel/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks length, alphabet and padding without decoding. "QQ==" has 4 characters with a body of 2
// and passes; "====" has a body of 0, hence 4 padding characters, and fails. With no body
// character find_last_not_of gives npos, and adding 1 wraps it to 0. An empty text passes, so
// callers check the size separately.
bool IsStandardBase64(const std::string& text) {
    const std::size_t body = text.find_last_not_of('=') + 1;
    return text.size() % 4 == 0 && text.size() - body <= 2 &&
           std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(body), [](char c) {
               // The cast matters: isalnum is undefined for a negative char, which a byte above
               // 0x7F can be.
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
           });
}

bool IsDigits(const std::string& text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The BIO reads the bytes of pem in place and takes no copy, which is fine while both live in this
// function. Text that holds no readable certificate gives a null pointer, so callers assert on the
// result.
X509Ptr CertificateFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The credential's five fields, split the way the documented rule says (user at the first ":", the rest
// from the right).
struct Fields {
    // signatureText keeps its line feeds, which the verifier insists on.
    std::string user, userpw, sig, timestamp, signatureText;
};

// Only the password may hold colons, so the last three fields are found from the right. In
// "u:1:2:s:t:x" the searches stop before x, t and s, the first colon ends u, and "1:2" is left as
// the password. The text needs at least four colons; with fewer, a search returns npos and the
// pieces are meaningless.
Fields SplitDecoded(const std::string& credential) {
    const std::string text = DecodeBase64UntilStop(credential);
    const std::size_t last = text.rfind(':');
    const std::size_t beforeLast = text.rfind(':', last - 1);
    const std::size_t sigStart = text.rfind(':', beforeLast - 1);
    const std::size_t first = text.find(':');
    return {text.substr(0, first), text.substr(first + 1, sigStart - first - 1),
            text.substr(sigStart + 1, beforeLast - sigStart - 1),
            text.substr(beforeLast + 1, last - beforeLast - 1), text.substr(last + 1)};
}

// Drops the old line feeds and ends every new line, the last included, with one. At 64 the 344
// characters of a signature become five lines of 64 and one of 24. lineLength must not be 0, or
// the loop never advances.
std::string Rewrap(std::string text, std::size_t lineLength) {
    std::erase(text, '\n');
    std::string out;
    for (std::size_t position = 0; position < text.size(); position += lineLength) {
        out += text.substr(position, lineLength) + "\n";
    }
    return out;
}

// The reverse of SplitDecoded. Nothing is signed again, so a changed field travels with the
// signature made over the old one.
std::string Join(const Fields& fields) {
    return EncodeBase64(fields.user + ":" + fields.userpw + ":" + fields.sig + ":" + fields.timestamp + ":" +
                        fields.signatureText);
}

// A container of a key the channel never registered, with a throw-away self-signed certificate.
std::string ForeignContainer(const std::string& password) {
    return halden::test::MakeThrowAwayContainer(password, "Intruder").p12Base64;
}

// The built-in channel of resources/channel, as the manager ships it and the stand-in service registers it.
class ChannelAuthTest : public ::testing::Test {
  protected:
    // The certificate belongs to the verifying side and goes into the account; the container and
    // its password belong to the signing side and are kept apart from it.
    void SetUp() override {
        m_channel.code = "EXTERNAL_RP";
        m_channel.username = "externalRP";
        m_channel.userpw = ReadChannelFile("channel_userpw.txt");
        m_channel.sig = ReadChannelFile("channel_sig.txt");
        m_channel.certificatePem = ReadChannelFile("channel_cert.pem");
        m_p12 = ReadChannelFile("channel_p12_data.txt");
        m_p12Password = ReadChannelFile("channel_p12_pw.txt");
    }

    // Takes the account as a parameter so that a test can sign for an altered one while Verify
    // still compares with m_channel.
    std::string Sign(const ChannelAccount& as, std::time_t at) const {
        return BuildTestChannelCredential(as, m_p12, m_p12Password, at);
    }
    std::string Sign() const { return Sign(m_channel, kNow); }
    ChannelCheck Verify(const std::string& credential) const {
        return VerifyChannelCredential(credential, m_channel, kNow, kWindow);
    }

    ChannelAccount m_channel;
    std::string m_p12;
    std::string m_p12Password;
};

TEST_F(ChannelAuthTest, BuiltInValuesHaveTheirFixedForms) {
    // 256 bytes, the size of an RSA-2048 signature, make 86 groups of three with the last one
    // padded, and 86 times 4 is 344.
    EXPECT_EQ(m_channel.sig.size(), 344u);
    EXPECT_TRUE(IsStandardBase64(m_channel.sig));
    EXPECT_EQ(DecodeBase64UntilStop(m_channel.sig).size(), 256u);
    EXPECT_TRUE(IsDigits(m_channel.userpw, 8)) << "channel password";
    EXPECT_EQ(m_p12.size(), 6628u);
    EXPECT_TRUE(IsStandardBase64(m_p12));
    EXPECT_TRUE(IsDigits(m_p12Password, 8)) << "container password";
}

TEST_F(ChannelAuthTest, BuiltInContainerHoldsTheRsaKeyOfTheChannelCertificate) {
    const std::string der = DecodeBase64UntilStop(m_p12);
    // d2i_PKCS12 moves the pointer it is given past what it read, so it gets a separate variable
    // and not the start of der.
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const Pkcs12Ptr container(d2i_PKCS12(nullptr, &in, static_cast<long>(der.size())));
    ASSERT_TRUE(container);
    // The length -1 tells OpenSSL to measure the password itself. The check is on the container's
    // MAC and must fail for a password that is not the real one.
    EXPECT_EQ(PKCS12_verify_mac(container.get(), "00000000", -1), 0) << "opens with a wrong password";

    // All three start as null: PKCS12_parse creates a new stack for the extra certificates only if
    // it is handed a null one.
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    ASSERT_EQ(PKCS12_parse(container.get(), m_p12Password.c_str(), &key, &certificate, &authorities), 1);
    // The results belong to the caller, so they go into owning pointers before the first check
    // that could leave the test.
    const PkeyPtr ownedKey(key);
    const X509Ptr ownedCertificate(certificate);
    const CertificateStackPtr ownedAuthorities(authorities);

    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    const X509Ptr published = CertificateFromPem(m_channel.certificatePem);
    ASSERT_TRUE(published);
    // Two separate facts: the published certificate has the public half of this key, and it is the
    // very certificate in the container, not another one issued for the same key.
    EXPECT_EQ(X509_check_private_key(published.get(), key), 1);
    EXPECT_EQ(X509_cmp(published.get(), certificate), 0);
}

// No -legacy: the key bag and the encrypted certificates use PBES2 (PBKDF2 with AES-256-CBC).
TEST_F(ChannelAuthTest, BuiltInContainerUsesModernEncryption) {
    const std::string der = DecodeBase64UntilStop(m_p12);
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const Pkcs12Ptr container(d2i_PKCS12(nullptr, &in, static_cast<long>(der.size())));
    ASSERT_TRUE(container);
    // A container is a list of parts, each either encrypted as a whole or plain data holding bags
    // that may be encrypted one by one. The loop handles the two kinds differently because the
    // algorithm sits in a different place.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(container.get());
    ASSERT_NE(safes, nullptr);
    // Counted so that the test cannot pass on a container where the loop meets nothing encrypted.
    int encryptedParts = 0;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        const int type = OBJ_obj2nid(safe->type);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        if (type == NID_pkcs7_encrypted) {
            ++encryptedParts;
            const ASN1_OBJECT* algorithm = nullptr;
            // The algorithm pointer is borrowed from the part and must not be freed.
            X509_ALGOR_get0(&algorithm, nullptr, nullptr, safe->d.encrypted->enc_data->algorithm);
            EXPECT_EQ(OBJ_obj2nid(algorithm), NID_pbes2);
        } else if (type == NID_pkcs7_data) {
            bags = PKCS12_unpack_p7data(safe);
            for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
                const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
                // A key in an unencrypted bag would be skipped here and show up as a count below
                // 2.
                if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
                    ++encryptedParts;
                    const X509_ALGOR* algorithm = nullptr;
                    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
                    const ASN1_OBJECT* oid = nullptr;
                    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
                    EXPECT_EQ(OBJ_obj2nid(oid), NID_pbes2);
                }
            }
            // The unpacked bags are the caller's, so they are freed with the stack on each pass.
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    EXPECT_EQ(encryptedParts, 2) << "one shrouded key bag and one encrypted certificate part";
}

TEST_F(ChannelAuthTest, CredentialSignedWithTheBuiltInContainerVerifies) {
    const std::string credential = Sign();
    EXPECT_EQ(Verify(credential), ChannelCheck::kOk);
    const Fields fields = SplitDecoded(credential);
    EXPECT_EQ(fields.user, "externalRP");
    EXPECT_EQ(fields.userpw, m_channel.userpw);
    EXPECT_EQ(fields.sig, m_channel.sig);
    // The credential carries whole seconds with three zeros added: 1765000000 becomes
    // "1765000000000".
    EXPECT_EQ(fields.timestamp, std::to_string(kNow) + "000");
}

TEST_F(ChannelAuthTest, SignatureTextOfA2048BitKeySpansFiveLines) {
    const std::string text = SplitDecoded(Sign()).signatureText;
    std::vector<std::size_t> lengths;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t lineFeed = text.find('\n', position);
        // Text after the last line feed would leave position short of the end, which the check
        // after the loop reports.
        if (lineFeed == std::string::npos) {
            break;
        }
        lengths.push_back(lineFeed - position);
        position = lineFeed + 1;
    }
    EXPECT_EQ(position, text.size()) << "the last line ends in a line feed";
    // Four lines of 72 and one of 56 add up to the 344 base64 characters of a 256-byte signature.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{72, 72, 72, 72, 56}));
}

// Read the signature back with the public key alone: PKCS #1 v1.5 padding around the DigestInfo of SHA-1
// over user + password + channel signature + timestamp.
TEST_F(ChannelAuthTest, SignatureIsPkcs1Sha1OverTheConcatenatedFields) {
    const Fields fields = SplitDecoded(Sign());
    std::string signatureBase64 = fields.signatureText;
    // The line feeds are layout, not part of the base64.
    std::erase(signatureBase64, '\n');
    const std::string signature = DecodeBase64UntilStop(signatureBase64);

    const X509Ptr certificate = CertificateFromPem(m_channel.certificatePem);
    ASSERT_TRUE(certificate);
    const PkeyContextPtr context(EVP_PKEY_CTX_new(X509_get0_pubkey(certificate.get()), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_recover_init(context.get()), 1);
    // No digest is set on the context on purpose: OpenSSL then returns everything inside the
    // padding, the DigestInfo included, where it would otherwise strip that down to the bare hash.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
    std::array<unsigned char, 256> recovered{};
    // Goes in as the room in the buffer and comes back as the number of bytes recovered.
    std::size_t recoveredSize = recovered.size();
    ASSERT_EQ(
        EVP_PKEY_verify_recover(context.get(), recovered.data(), &recoveredSize,
                                reinterpret_cast<const unsigned char*>(signature.data()), signature.size()),
        1);

    // The signed text has no colons between its fields, unlike the credential that carries them.
    const std::string data = fields.user + fields.userpw + fields.sig + fields.timestamp;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &digestSize, EVP_sha1(), nullptr), 1);
    // The length 15 is spelled out because the prefix contains a zero byte, at which a string
    // built from the bare literal would end.
    const std::string sha1DigestInfoPrefix("\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14",
                                           15);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(recovered.data()), recoveredSize),
              sha1DigestInfoPrefix + std::string(reinterpret_cast<const char*>(digest.data()), digestSize));
}

TEST_F(ChannelAuthTest, EveryFaultOfACredentialHasItsOwnAnswer) {
    const std::string good = Sign();
    const Fields goodFields = SplitDecoded(good);
    // Changes a field after signing, so the signature no longer fits, however valid the new value
    // may be.
    const auto with = [&](const std::function<void(Fields&)>& change) {
        Fields fields = goodFields;
        change(fields);
        return Join(fields);
    };
    // Changes the account first and then signs, so the signature fits and the verdict must come
    // from comparing the field or the time.
    const auto signedAs = [&](const std::function<void(ChannelAccount&)>& change, std::time_t at = kNow) {
        ChannelAccount account = m_channel;
        change(account);
        return Sign(account, at);
    };
    const std::time_t windowSeconds = kWindow.count();

    struct Case {
        const char* name;
        std::string credential;
        ChannelCheck expected;
    };
    // The password "00000000" appears twice: signed that way it gives kWrongPassword, put in
    // afterwards kBadSignature. So a signature that does not fit is reported ahead of a wrong
    // password. The moved timestamp is only one second off, well inside the window, so it too can
    // fail on the signature alone. Swapping 'A' for 'B', or anything else for 'A', always alters
    // the character and keeps the text valid base64. The two accepted edges sit exactly 300
    // seconds from kNow, the refused ones a second further out.
    const Case cases[] = {
        {"nothing after the scheme", "", ChannelCheck::kMissing},
        {"not base64", "externalRP:12345", ChannelCheck::kMalformed},
        {"base64 broken by a line feed", good.substr(0, 40) + "\n" + good.substr(40),
         ChannelCheck::kMalformed},
        {"base64 cut short", good.substr(0, good.size() - 1), ChannelCheck::kMalformed},
        {"three fields", EncodeBase64("externalRP:" + m_channel.userpw + ":" + m_channel.sig),
         ChannelCheck::kMalformed},
        {"four fields",
         EncodeBase64("externalRP:" + m_channel.userpw + ":" + m_channel.sig + ":" + goodFields.timestamp),
         ChannelCheck::kMalformed},
        {"timestamp in milliseconds",
         with([](Fields& f) { f.timestamp.replace(f.timestamp.size() - 3, 3, "123"); }),
         ChannelCheck::kMalformed},
        {"timestamp not a number", with([](Fields& f) { f.timestamp = "soon000"; }),
         ChannelCheck::kMalformed},
        {"signature text on one line", with([](Fields& f) { std::erase(f.signatureText, '\n'); }),
         ChannelCheck::kMalformed},
        {"signature text without its last line feed", with([](Fields& f) { f.signatureText.pop_back(); }),
         ChannelCheck::kMalformed},
        {"signature text in lines of 64",
         with([](Fields& f) { f.signatureText = Rewrap(f.signatureText, 64); }), ChannelCheck::kMalformed},
        {"another channel user", signedAs([](ChannelAccount& a) { a.username = "otherRP"; }),
         ChannelCheck::kUnknownUser},
        {"wrong channel password", signedAs([](ChannelAccount& a) { a.userpw = "00000000"; }),
         ChannelCheck::kWrongPassword},
        {"wrong channel signature value",
         signedAs([](ChannelAccount& a) { a.sig[10] = a.sig[10] == 'A' ? 'B' : 'A'; }),
         ChannelCheck::kWrongSignatureValue},
        {"stale", signedAs([](ChannelAccount&) {}, kNow - windowSeconds - 1), ChannelCheck::kStale},
        {"from the future", signedAs([](ChannelAccount&) {}, kNow + windowSeconds + 1), ChannelCheck::kStale},
        {"oldest accepted", signedAs([](ChannelAccount&) {}, kNow - windowSeconds), ChannelCheck::kOk},
        {"newest accepted", signedAs([](ChannelAccount&) {}, kNow + windowSeconds), ChannelCheck::kOk},
        {"signature tampered",
         with([](Fields& f) { f.signatureText[5] = f.signatureText[5] == 'A' ? 'B' : 'A'; }),
         ChannelCheck::kBadSignature},
        {"password changed after signing", with([](Fields& f) { f.userpw = "00000000"; }),
         ChannelCheck::kBadSignature},
        {"timestamp moved after signing",
         with([](Fields& f) { f.timestamp = std::to_string(kNow + 1) + "000"; }),
         ChannelCheck::kBadSignature},
        {"signed by another key",
         BuildTestChannelCredential(m_channel, ForeignContainer("secret"), "secret", kNow),
         ChannelCheck::kBadSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(c.credential), c.expected);
    }
}

TEST_F(ChannelAuthTest, PasswordMayHoldColons) {
    // Set before signing and verifying, so both sides agree on the password and only the splitting
    // at the colons is put to the test.
    m_channel.userpw = "12:34:56";
    EXPECT_EQ(Verify(Sign()), ChannelCheck::kOk);
}

TEST_F(ChannelAuthTest, UnreadableChannelCertificateVerifiesNothing) {
    const std::string credential = Sign();
    // The PEM frame is intact but its content is no certificate. The credential itself is good,
    // and the verdict is kBadSignature instead of an exception.
    m_channel.certificatePem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(Verify(credential), ChannelCheck::kBadSignature);
}

TEST_F(ChannelAuthTest, SignerRefusesAContainerItCannotOpen) {
    EXPECT_THROW(BuildTestChannelCredential(m_channel, m_p12, "00000000", kNow), std::runtime_error);
    EXPECT_THROW(BuildTestChannelCredential(m_channel, "", m_p12Password, kNow), std::runtime_error);
    // 1000 characters are whole groups of four, so the base64 still decodes, to 750 bytes; what is
    // broken is the PKCS #12 structure inside.
    EXPECT_THROW(BuildTestChannelCredential(m_channel, m_p12.substr(0, 1000), m_p12Password, kNow),
                 std::runtime_error);
}

}  // namespace
}  // namespace halden::localsvc
