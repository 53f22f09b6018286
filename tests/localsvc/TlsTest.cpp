// The HTTPS mode: the server certificate the CA issues for it, and what a client that trusts only the
// written ca.pem, or not even that, meets over loopback.
#include <cpprest/http_client.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/OpenSslPtr.h"
#include "support/LocalServiceClient.h"
#include "support/TestSupport.h"
#include "tools/localsvc/Pki.h"

namespace halden::localsvc {
namespace {

using test::LocalServiceClient;
using web::http::client::http_client;
using web::http::client::http_client_config;

// The two bounds are passed in when a certificate is issued, and kInside lies halfway between
// them, so the chain checks give the same answer whatever the clock says when the tests run.
constexpr std::time_t kFrom = 1735689600;    // 2025-01-01 00:00:00 UTC
constexpr std::time_t kTo = 1798761600;      // 2027-01-01 00:00:00 UTC
constexpr std::time_t kInside = 1767225600;  // 2026-01-01

// Reads certificates in file order until PEM_read_bio_X509 returns null. That happens at the end
// of the text and also at a block it can't parse, so callers check how many came back before they
// index the result.
std::vector<X509Ptr> ReadPemCertificates(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::vector<X509Ptr> certificates;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    return certificates;
}

std::string Der(X509* certificate) {
    // With a null output i2d_X509 only measures. The second call writes into the string and moves
    // `out` past the last byte, which is why it gets a pointer of its own.
    const int size = i2d_X509(certificate, nullptr);
    std::string der(static_cast<std::size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

// X509_V_OK when `leaf`, with `untrusted` beside it, chains up to `rootDer` for `purpose` at kInside.
int VerifyChain(X509* leaf, const std::vector<X509Ptr>& untrusted, const std::string& rootDer, int purpose) {
    // d2i_X509 advances the pointer it is given, so it works on this local copy.
    const auto* in = reinterpret_cast<const unsigned char*>(rootDer.data());
    X509Ptr root(d2i_X509(nullptr, &in, static_cast<long>(rootDer.size())));
    X509StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), root.get());
    CertificateStackPtr chain(sk_X509_new_null());
    for (const auto& certificate : untrusted) {
        // sk_X509_push stores the pointer without raising the reference count. The extra reference
        // is the stack's own share, beside the one that `untrusted` keeps.
        X509_up_ref(certificate.get());
        sk_X509_push(chain.get(), certificate.get());
    }
    X509StoreContextPtr context(X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), leaf, chain.get());
    X509_STORE_CTX_set_purpose(context.get(), purpose);
    // Replaces the current time in the check. Without it the result would change once the real
    // date left the certificate's validity.
    X509_STORE_CTX_set_time(context.get(), 0, kInside);
    X509_verify_cert(context.get());
    // The verdict is read from the context rather than from X509_verify_cert's return value, so a
    // failed comparison prints the X509_V_ERR code.
    return X509_STORE_CTX_get_error(context.get());
}

class ServerCertificateTest : public ::testing::Test {
  protected:
    const CertificateAuthority m_authority = CertificateAuthority::Create();
};

// Parses the issued PEM back with OpenSSL and judges it as a client would: chain, purpose, key
// usage, private key and names.
TEST_F(ServerCertificateTest, IsAServerCertificateForExactlyItsNamesWithAMatchingKey) {
    const ServerCredential credential = m_authority.IssueServerCertificate({"localhost", "svc.example.test"},
                                                                           {"127.0.0.1", "::1"}, kFrom, kTo);

    const auto chain = ReadPemCertificates(credential.certificateChainPem);
    // The server certificate comes first and the intermediate second. The root is not sent, so
    // VerifyChain gets it separately as the trust anchor.
    ASSERT_EQ(chain.size(), 2u);
    X509* server = chain[0].get();
    EXPECT_EQ(Der(chain[1].get()), m_authority.intermediateDer());
    EXPECT_EQ(VerifyChain(server, chain, m_authority.rootDer(), X509_PURPOSE_SSL_SERVER), X509_V_OK);
    // The chain, root and time are the ones that just passed. Just the purpose differs, so a
    // failure here comes from the certificate's extended key usage.
    EXPECT_NE(VerifyChain(server, chain, m_authority.rootDer(), X509_PURPOSE_SSL_CLIENT), X509_V_OK)
        << "serverAuth only";
    EXPECT_EQ(X509_check_ca(server), 0);
    // X509_get_key_usage returns UINT32_MAX when the extension is absent, so equality proves both
    // that it is there and that no other usage is set.
    EXPECT_EQ(X509_get_key_usage(server), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));

    BioPtr keyBio(
        BIO_new_mem_buf(credential.privateKeyPem.data(), static_cast<int>(credential.privateKeyPem.size())));
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(server, key.get()), 1);

    struct Name {
        const char* text;
        bool isAddress;
        bool listed;
    };
    // The names left out are close to the listed ones: a sibling and the parent of
    // svc.example.test, and another loopback address. A wildcard or a whole address range in the
    // certificate would show up here.
    const Name names[] = {
        {"localhost", false, true},
        {"svc.example.test", false, true},
        {"other.example.test", false, false},
        {"example.test", false, false},
        {"127.0.0.1", true, true},
        {"::1", true, true},
        {"127.0.0.2", true, false},
        {"10.0.0.1", true, false},
    };
    for (const Name& name : names) {
        // Length 0 makes X509_check_host measure the text itself. Both functions return 1 for a
        // match, 0 for none and a negative value on error, so comparing with 1 counts an error as
        // no match.
        const int match = name.isAddress ? X509_check_ip_asc(server, name.text, 0)
                                         : X509_check_host(server, name.text, 0, 0, nullptr);
        EXPECT_EQ(match == 1, name.listed) << name.text;
    }
}

TEST_F(ServerCertificateTest, RefusesNamesItCannotCertify) {
    struct Case {
        const char* name;
        std::vector<std::string> dnsNames;
        std::vector<std::string> ipAddresses;
        std::time_t notBefore = kFrom;
        std::time_t notAfter = kTo;
    };
    // Cases that give no times use kFrom to kTo, so their names alone are at fault; the last has a
    // good name and swapped times. The trailing NUL case needs its explicit length of 11, nine
    // characters plus the NUL and the x: without it the string would end at the NUL and be a valid
    // address.
    const Case cases[] = {
        {"no name at all", {}, {}},
        {"empty DNS name", {""}, {}},
        {"DNS name with a space", {"my host"}, {}},
        {"DNS name beyond ASCII", {"h\xC3\xA0.example"}, {}},
        {"short IPv4 form", {}, {"127.1"}},
        {"name given as an address", {}, {"localhost"}},
        {"address with a trailing NUL", {}, {std::string("127.0.0.1\0x", 11)}},
        {"reversed validity", {"localhost"}, {}, kTo, kFrom},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(m_authority.IssueServerCertificate(c.dnsNames, c.ipAddresses, c.notBefore, c.notAfter),
                     std::invalid_argument)
            << c.name;
    }
}

// The root names itself as issuer, and the intermediate names the root, so three of the four
// comparisons expect the root's subject.
TEST(CertificateAuthorityNamesTest, AuthorityTakesTheSubjectsItIsGiven) {
    AuthorityNames names;
    names.rootSubjectDN = "CN=Other Root,O=Halden,C=VN";
    names.intermediateSubjectDN = "CN=Other Intermediate,O=Halden,C=VN";
    const CertificateAuthority authority = CertificateAuthority::Create(KeyKind::kEcP256, names);
    EXPECT_EQ(CertificateSubjectDN(authority.rootDer()), names.rootSubjectDN);
    EXPECT_EQ(CertificateIssuerDN(authority.rootDer()), names.rootSubjectDN);
    EXPECT_EQ(CertificateSubjectDN(authority.intermediateDer()), names.intermediateSubjectDN);
    EXPECT_EQ(CertificateIssuerDN(authority.intermediateDer()), names.rootSubjectDN);
}

class HttpsServiceTest : public ::testing::Test {
  protected:
    // A folder that does not exist yet: the service makes it.
    std::string tlsDir() const { return m_dir.file("tls"); }

    // The origin with another host name in it, same port.
    std::string OriginNamed(const std::string& host) {
        // The port is read back from the running service, so the new origin reaches the same
        // listener under another name.
        const web::uri origin(m_client.service().origin());
        return "https://" + host + ":" + std::to_string(origin.port());
    }

    // A preLogin sent as the manager sends it; throws http_exception when the connection is refused.
    int PreLoginError(const std::string& origin, const http_client_config& config) {
        http_client client(origin + "/pellin/v1/", config);
        web::http::http_request request(web::http::methods::POST);
        request.set_request_uri("auth/preLogin");
        request.set_body(test::bodies::PreLogin("an.nguyen").serialize(), "application/json");
        request.headers().add("Authorization", m_client.Channel());
        // A failed handshake surfaces as an exception from the first get(), before there is a
        // reply to read. RefusesClientsThatCannotCheckItsCertificate relies on that.
        const auto reply = client.request(request).get().extract_json().get();
        return reply.at("error").as_integer();
    }

    // Must stay declared before m_client, whose initializer calls tlsDir() and so reads m_dir.
    // Destruction runs the other way round, so the client goes before the folder does.
    test::TempDir m_dir;
    LocalServiceClient m_client{LocalServiceClient::DemoScenarioPath(), tlsDir()};
};

TEST_F(HttpsServiceTest, ServesTheApiAndControlToAClientTrustingOnlyItsCa) {
    // rfind with position 0 can match at the start alone, so this is a "starts with" test.
    EXPECT_EQ(m_client.service().serviceUrl().rfind("https://127.0.0.1:", 0), 0u)
        << m_client.service().serviceUrl();
    EXPECT_EQ(m_client.service().origin().rfind("https://", 0), 0u);
    EXPECT_EQ(m_client.service().caFile(), tlsDir() + "/ca.pem");

    const auto answer =
        m_client.Post("auth/preLogin", test::bodies::PreLogin("an.nguyen"), m_client.Channel());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.error(), 0) << answer.body;
    EXPECT_EQ(m_client.Control("GET", "/requests").status, 200);

    // Both loopback names are in the certificate; a client held to TLS 1.2 is served too.
    http_client_config tls12Only;
    // The config holds one context callback, and setting another replaces it. The lambda therefore
    // keeps the callback that installs the trusted CA and calls it before it caps the version;
    // otherwise the client would not know the CA.
    tls12Only.set_ssl_context_callback(
        [trust = test::TrustingOnly(m_client.service().caFile()).get_ssl_context_callback()](
            boost::asio::ssl::context& context) {
            trust(context);
            SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
        });
    EXPECT_EQ(PreLoginError(OriginNamed("localhost"), test::TrustingOnly(m_client.service().caFile())), 0);
    EXPECT_EQ(PreLoginError(m_client.service().origin(), tls12Only), 0);
}

TEST_F(HttpsServiceTest, WritesOnlyTheSelfSignedRootToAFolderOfItsOwn) {
    struct stat folder {};
    ASSERT_EQ(::stat(tlsDir().c_str(), &folder), 0);
    // The mask drops the file type bits and leaves the permissions: the owner has full access,
    // group and others have none.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(tlsDir())) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::set<std::string>{"ca.pem"}) << "no key file, no temporary file left behind";

    const std::string pem = test::ReadFileBytes(m_client.service().caFile());
    EXPECT_EQ(pem.find("PRIVATE KEY"), std::string::npos);
    const auto certificates = ReadPemCertificates(pem);
    ASSERT_EQ(certificates.size(), 1u);
    X509* root = certificates[0].get();
    EXPECT_EQ(X509_check_issued(root, root), X509_V_OK) << "self-signed";
    // X509_check_ca has other non-zero answers for certificates that merely might be a CA. 1 means
    // that the basic constraints say so.
    EXPECT_EQ(X509_check_ca(root), 1);
    X509StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), root);
    // No time is set here, unlike in VerifyChain, so the root has to be valid at the moment the
    // test runs.
    X509StoreContextPtr context(X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), root, nullptr);
    EXPECT_EQ(X509_verify_cert(context.get()), 1) << "its signature is its own";
}

TEST_F(HttpsServiceTest, RefusesClientsThatCannotCheckItsCertificate) {
    // A root with the ca.pem's very subject but another key: trust goes by key, never by name.
    const std::string caPem = test::ReadFileBytes(m_client.service().caFile());
    AuthorityNames lookalikeNames;
    // The subject is read back from the written file, so the look-alike keeps matching if the
    // service's default names change.
    lookalikeNames.rootSubjectDN = *CertificateSubjectDN(Der(ReadPemCertificates(caPem).at(0).get()));
    const CertificateAuthority lookalike = CertificateAuthority::Create(KeyKind::kEcP256, lookalikeNames);
    const std::string lookalikeFile = m_dir.file("lookalike.pem");
    test::WriteFileBytes(lookalikeFile, CertificatePem(lookalike.rootDer()));

    // 127.1 reaches 127.0.0.1 but is in no subjectAltName.
    const std::string unlistedName = OriginNamed("127.1");
    http_client_config unchecked;
    unchecked.set_validate_certificates(false);
    // This must hold before the refusals mean anything. If 127.1 did not reach the service at all,
    // the last case below would throw for that reason and prove nothing about names.
    ASSERT_EQ(PreLoginError(unlistedName, unchecked), 0) << "the unlisted name reaches the service";

    struct Case {
        const char* name;
        std::string origin;
        http_client_config config;
    };
    // Each case breaks one condition: no added trust, the wrong root at the right origin, or the
    // right root at a name the certificate lacks.
    const Case cases[] = {
        {"system trust store only", m_client.service().origin(), http_client_config()},
        {"a look-alike root", m_client.service().origin(), test::TrustingOnly(lookalikeFile)},
        {"trusted CA, name not in the certificate", unlistedName,
         test::TrustingOnly(m_client.service().caFile())},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(PreLoginError(c.origin, c.config), web::http::http_exception) << c.name;
    }
}

}  // namespace
}  // namespace halden::localsvc
