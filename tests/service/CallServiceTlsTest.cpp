// CallService over HTTPS: the service's certificate is checked against the system's trust store and the
// one anchor an installation may add, the machine setting "ServiceCAFile".
#include <cpprest/http_client.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <ctime>

#include "base/OpenSslPtr.h"
#include "config/ConfigRecord.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ServiceSession.h"
#include "service/SystemTrust.h"
#include "support/LocalServiceClient.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

class CallServiceTlsTest : public ::testing::Test {
  protected:
    CallServiceTlsTest() {
        m_record.restAPI.service_url = m_service.service().serviceUrl();
        m_record.proxy.enabled = false;
        m_session.SetLanguage(1033);
        m_session.user = "an.nguyen";
        m_session.channelCredential = BuildChannelCredential(m_record);
    }

    std::optional<web::json::value> PreLogin() {
        CallSettings settings;
        settings.label = "preLoginBody";
        return CallService(m_record, m_session, m_session.preLoginPath, m_session.PreLoginBody(),
                           {AuthorizationKind::kChannel}, settings);
    }

    test::TempDir m_data;
    test::TempDir m_tls;
    test::LocalServiceClient m_service{test::LocalServiceClient::DemoScenarioPath(), m_tls.path()};
    ConfigRecord m_record;
    ServiceSession m_session;
};

TEST_F(CallServiceTlsTest, TrustsTheServiceThroughTheSetting) {
    test::MachineSettingsScope settings(
        {{"PathData", m_data.path()}, {"ServiceCAFile", m_service.service().caFile()}});
    ASSERT_EQ(m_record.restAPI.service_url.rfind("https://", 0), 0u);
    const auto reply = PreLogin();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->at("error").as_integer(), 0);
}

TEST_F(CallServiceTlsTest, RefusesAServerItDoesNotTrust) {
    test::MachineSettingsScope settings({{"PathData", m_data.path()}});
    EXPECT_THROW(PreLogin(), web::http::http_exception);

    // Trusting the CA does not switch the host-name check off: 127.1 is not in the certificate.
    test::MachineSettingsScope trusting(
        {{"PathData", m_data.path()}, {"ServiceCAFile", m_service.service().caFile()}});
    std::string other = m_record.restAPI.service_url;
    other.replace(other.find("127.0.0.1"), 9, "127.1");
    m_record.restAPI.service_url = other;
    EXPECT_THROW(PreLogin(), web::http::http_exception);
}

// What a new connection's trust store holds right after the system's trust is set: the CA file's
// certificates (the folder and default store lookups add theirs only when a check asks).
std::size_t ObjectsIn(X509_STORE* store) {
    return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
}

// The system's CA file is the one OpenSSL's default lookup reads (here SSL_CERT_FILE names it). Every new
// connection trusts what it holds, while the file is parsed once per version of it.
TEST_F(CallServiceTlsTest, ParsesTheSystemCaFileOncePerVersion) {
    const std::string caFile = m_tls.file("system-ca.pem");
    test::WriteFileBytes(caFile, test::ReadFileBytes(m_service.service().caFile()));
    test::EnvironmentScope environment({}, {{"SSL_CERT_FILE", caFile}});
    test::MachineSettingsScope settings({{"PathData", m_data.path()}});  // no ServiceCAFile

    const std::size_t atStart = SystemTrustParses();
    ASSERT_TRUE(PreLogin().has_value());
    AllowCallsAgainForTests();  // a client of its own: a new connection with a new store
    ASSERT_TRUE(PreLogin().has_value());
    EXPECT_GT(SystemTrustParses(), atStart);  // the HTTP library's connections set their trust through it

    // Long after its last change the file is taken for settled: one parse for any number of stores.
    timespec later{};
    ::clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 3600;
    const std::size_t parses = SystemTrustParses();
    for (int store = 0; store < 3; ++store) {
        const X509StorePtr fresh(X509_STORE_new());
        ASSERT_EQ(SetSystemTrustAt(fresh.get(), later), 1);
        EXPECT_EQ(ObjectsIn(fresh.get()), 1u);
    }
    EXPECT_EQ(SystemTrustParses() - parses, 1u);

    // A changed file is parsed again: the next connection trusts what it holds now, and no longer the
    // service.
    const test::ThrowAwayContainer other = test::MakeThrowAwayContainer("p", "Other Root");
    test::WriteFileBytes(caFile, other.certificatePem);
    const X509StorePtr changed(X509_STORE_new());
    ASSERT_EQ(SetSystemTrustAt(changed.get(), later), 1);
    EXPECT_EQ(SystemTrustParses() - parses, 2u);
    EXPECT_EQ(ObjectsIn(changed.get()), 1u);
    AllowCallsAgainForTests();
    EXPECT_THROW(PreLogin(), web::http::http_exception);

    // Without the file a store gets nothing from it, and its set-up still succeeds, as with OpenSSL's own.
    ASSERT_EQ(::unlink(caFile.c_str()), 0);
    const X509StorePtr without(X509_STORE_new());
    EXPECT_EQ(SetSystemTrustAt(without.get(), later), 1);
    EXPECT_EQ(ObjectsIn(without.get()), 0u);
}

}  // namespace
}  // namespace halden
