// CallService over HTTPS: the service's certificate is checked against the system's trust store and the
// one anchor an installation may add, the machine setting "ServiceCAFile".
#include <cpprest/http_client.h>
#include <gtest/gtest.h>

#include "config/ConfigRecord.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ServiceSession.h"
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

}  // namespace
}  // namespace halden
