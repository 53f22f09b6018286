// Real exchanges with the local service through a real proxy (Debian's tinyproxy), with the client
// configuration that MakeClientConfig builds.

#include <cpprest/http_client.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "service/ProxyConfig.h"
#include "support/LocalServiceClient.h"
#include "support/TestSupport.h"
#include "support/Tinyproxy.h"

namespace halden {
namespace {

// Fixture that starts a tinyproxy for each test and points the program's data folder at a
// temporary one. A request can reach the local service with or without the proxy, so the reply
// alone proves nothing about the route: the tests look into the proxy's log as well.
class ProxyIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies may
        // use m_proxy without asking whether it is null.
        const std::optional<std::string> binary = test::FindTinyproxy();
        if (!binary) {
            GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
        }
        m_proxy = std::make_unique<test::Tinyproxy>(*binary);
        // Port 0 means the proxy did not come up. The fatal assertion stops the test here, before
        // a body can build a configuration with that port.
        ASSERT_NE(m_proxy->port(), 0) << "tinyproxy did not start: " << m_proxy->output();
    }

    ConfigRecord ManualProxy() const {
        ConfigRecord record;
        record.proxy.enabled = true;
        record.proxy.auto_detect = false;
        record.proxy.proxy_host = "127.0.0.1";
        record.proxy.proxy_port = m_proxy->port();
        return record;
    }

    // auth/preLogin for an.nguyen, as the manager sends it; returns the reply's "twoFactorMethod".
    static std::string PreLogin(test::LocalServiceClient& local,
                                const web::http::client::http_client_config& config) {
        // A failed expectation in this function does not end it, so a reply with another status is
        // still parsed, and one that is not JSON throws and fails the test that way.
        web::http::client::http_client client(local.service().serviceUrl() + "/", config);
        web::http::http_request request(web::http::methods::POST);
        request.set_request_uri("auth/preLogin");
        request.set_body(test::bodies::PreLogin("an.nguyen").serialize(), "application/json");
        request.headers().add("Authorization", local.Channel());
        // get() blocks until the exchange is over and rethrows a connection failure in the test's
        // own thread.
        const web::http::http_response response = client.request(request).get();
        EXPECT_EQ(response.status_code(), web::http::status_codes::OK);
        const web::json::value reply = web::json::value::parse(response.extract_utf8string(true).get());
        EXPECT_EQ(reply.at("error").as_integer(), 0) << reply.serialize();
        return reply.at("twoFactorMethod").as_string();
    }

    // m_data comes before m_settings because the initializer of m_settings reads its path; in the
    // reverse order it would use a folder not yet constructed.
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()}}};
    std::unique_ptr<test::Tinyproxy> m_proxy;
};

TEST_F(ProxyIntegrationTest, ManualProxyCarriesTheRequest) {
    test::LocalServiceClient local;
    // The lookup passed in reports no system proxy, so the route can only come from the record's
    // own host and port.
    const auto config =
        MakeClientConfig(ManualProxy(), [] { return std::optional<platform::SystemProxySettings>(); });

    EXPECT_EQ(PreLogin(local, config), "NONE");

    EXPECT_TRUE(m_proxy->LogShows("POST " + local.service().serviceUrl() + "/auth/preLogin"))
        << m_proxy->log();
}

TEST_F(ProxyIntegrationTest, AutomaticSettingTakesTheSessionsProxy) {
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(m_proxy->port());
    // The variable has to be in place before MakeClientConfig runs below, which gets no lookup of
    // its own here.
    const test::EnvironmentScope environment(test::kProxyVariables, {{"http_proxy", proxyUrl}});
    test::LocalServiceClient local;
    ConfigRecord record;
    record.proxy.enabled = true;
    record.proxy.auto_detect = true;

    EXPECT_EQ(PreLogin(local, MakeClientConfig(record)), "NONE");

    EXPECT_TRUE(m_proxy->LogShows("POST " + local.service().serviceUrl() + "/auth/preLogin"))
        << m_proxy->log();
    const std::string ourLog = [&] {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_data.path())) {
            all += test::ReadFileBytes(entry.path().string());
        }
        return all;
    }();
    // The line end belongs to the pattern: it keeps a logged port 88881 from passing for 8888.
    EXPECT_NE(ourLog.find("url: " + proxyUrl + "\r\n"), std::string::npos) << ourLog;
}

TEST_F(ProxyIntegrationTest, HttpsIsTunnelledWithConnect) {
    // Declared before the service so that it is destroyed after it; the service works with files
    // in this folder.
    test::TempDir tls;
    test::LocalServiceClient local(test::LocalServiceClient::DemoScenarioPath(), tls.path());
    auto config =
        MakeClientConfig(ManualProxy(), [] { return std::optional<platform::SystemProxySettings>(); });
    const std::string caFile = local.service().caFile();
    // The callback runs later, when a connection is set up, so it holds its own copy of the path.
    config.set_ssl_context_callback(
        [caFile](boost::asio::ssl::context& context) { context.load_verify_file(caFile); });
    // With validation off the exchange would succeed without the CA file, and the test would no
    // longer show that certificates are checked through the tunnel.
    ASSERT_TRUE(config.validate_certificates());

    EXPECT_EQ(PreLogin(local, config), "NONE");

    const std::string origin = local.service().origin();  // "https://127.0.0.1:<port>"
    EXPECT_TRUE(m_proxy->LogShows("CONNECT " + origin.substr(origin.find("://") + 3))) << m_proxy->log();
}

TEST_F(ProxyIntegrationTest, WithoutTheProxyTheRequestGoesDirect) {
    test::LocalServiceClient local;
    ConfigRecord record = ManualProxy();
    // Host and port stay filled in, so the switch alone has to keep the request away from the
    // proxy.
    record.proxy.enabled = false;

    EXPECT_EQ(PreLogin(local, MakeClientConfig(record)), "NONE");

    EXPECT_EQ(m_proxy->log().find("preLogin"), std::string::npos) << m_proxy->log();
}

}  // namespace
}  // namespace halden
