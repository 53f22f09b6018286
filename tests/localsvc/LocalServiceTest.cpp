// The service's transport: strict bodies, authorization forms, faults, the request log and the control
// interface, through a real HTTP client over loopback.
#include <gtest/gtest.h>

#include <cpprest/http_client.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "support/LocalServiceClient.h"

namespace halden::localsvc {
namespace {

using test::LocalServiceClient;
using web::json::value;
namespace bodies = test::bodies;

class LocalServiceTest : public ::testing::Test {
protected:
    LocalServiceClient m_client;
};

TEST_F(LocalServiceTest, AnswersTheManagersPreLogin) {
    const auto answer = m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.error(), 0) << answer.body;
    EXPECT_EQ(answer.json.at("twoFactorMethod").as_string(), "NONE");
    // Scheme words in any case, as HTTP has them.
    std::string lower = m_client.Channel();
    lower.replace(0, 4, "ssl2");
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), lower).error(), 0);
}

TEST_F(LocalServiceTest, RefusesBodiesThatAreNotExactlyTheManagers) {
    struct Case {
        const char* name;
        std::function<void(value&)> spoil;
    };
    const Case cases[] = {
        {"missing member", [](value& b) { b.erase("ssoInfo"); }},
        {"mistyped member", [](value& b) { b["ssoInfo"] = value::string("true"); }},
        {"unlisted member", [](value& b) { b["password"] = value::string("x"); }},
        {"wrong profile", [](value& b) { b["profile"] = value::string("other"); }},
        {"wrong lang", [](value& b) { b["lang"] = value::string("FR"); }},
        {"not an object", [](value& b) { b = value::array(); }},
    };
    for (const auto& c : cases) {
        value body = bodies::PreLogin("an.nguyen");
        c.spoil(body);
        const auto answer = m_client.Post("auth/preLogin", body, m_client.Channel());
        EXPECT_EQ(answer.error(), 3001) << c.name << ": " << answer.body;
    }
}

TEST_F(LocalServiceTest, MalformedRequestsGetHttpErrorsNeverACrash) {
    // Not JSON at all.
    web::http::client::http_client client(m_client.service().serviceUrl() + "/");
    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri("auth/preLogin");
    request.set_body(std::string("{\"lang\":"), "application/json");
    request.headers().add("Authorization", m_client.Channel());
    EXPECT_EQ(client.request(request).get().status_code(), 400);

    // Far too large.
    web::http::http_request huge(web::http::methods::POST);
    huge.set_request_uri("auth/preLogin");
    huge.set_body(std::string(2 << 20, ' '), "application/json");
    EXPECT_EQ(client.request(huge).get().status_code(), 413);

    // No authorization, an unknown path, another method.
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), "").status, 401);
    EXPECT_EQ(m_client.Post("auth/unknown", bodies::Base(), m_client.Channel()).status, 404);
    EXPECT_EQ(m_client.Control("GET", "/nothing-here").status, 404);

    // The service still answers.
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()).error(), 0);
}

TEST_F(LocalServiceTest, ChannelCredentialIsChecked) {
    struct Case {
        const char* name;
        std::string authorization;
    };
    const std::string good = m_client.Channel();
    std::string tampered = good;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        {"empty credential", "SSL2 "},
        {"tampered credential", tampered},
        {"user value only", "Basic " + std::string("VVNFUk5BTUU6YW4ubmd1eWVuOg==")},
        {"token instead of channel", "Bearer abc"},
    };
    for (const auto& c : cases) {
        const auto answer = m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), c.authorization);
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.error(), 3003) << c.name << ": " << answer.body;
    }
    // A credential made an hour ago is stale.
    m_client.service().clock().shift(std::chrono::hours(-1));
    const std::string old = m_client.Channel();
    m_client.service().clock().shift(std::chrono::hours(1));
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), old).error(), 3003);
    // Another relying party.
    value body = bodies::PreLogin("an.nguyen");
    body["relyingParty"] = value::string("OTHER_RP");
    EXPECT_EQ(m_client.Post("auth/preLogin", body, good).error(), 3003);
}

TEST_F(LocalServiceTest, FaultsReplaceTheNextAnswers) {
    value fault = value::object();
    fault["operation"] = value::string("auth/preLogin");
    fault["count"] = value::number(2);
    fault["status"] = value::number(200);
    fault["contentType"] = value::string("text/html");
    fault["body"] = value::string("<html>maintenance</html>");
    ASSERT_EQ(m_client.Control("POST", "/faults", fault).status, 200);

    for (int i = 0; i < 2; ++i) {
        const auto answer = m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel());
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "<html>maintenance</html>");
    }
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()).error(), 0);

    value status = value::object();
    status["status"] = value::number(401);
    status["body"] = value::string(R"({"error":401,"errorDescription":"Unauthorized"})");
    m_client.Control("POST", "/faults", status);
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), "Bearer x").status, 401);
}

TEST_F(LocalServiceTest, DelayedAndDroppedAnswers) {
    value delay = value::object();
    delay["operation"] = value::string("auth/preLogin");
    delay["delayMs"] = value::number(300);
    m_client.Control("POST", "/faults", delay);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()).error(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    value drop = value::object();
    drop["operation"] = value::string("auth/preLogin");
    drop["drop"] = value::boolean(true);
    m_client.Control("POST", "/faults", drop);
    EXPECT_ANY_THROW(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()));
}

TEST_F(LocalServiceTest, RequestLogMasksSecrets) {
    m_client.SignIn("an.nguyen", "Halden#2026");
    const auto log = m_client.Control("GET", "/requests");
    ASSERT_EQ(log.status, 200);
    const auto& requests = log.json.at("requests").as_array();
    ASSERT_EQ(requests.size(), 1u);
    const auto& entry = *requests.begin();
    EXPECT_EQ(entry.at("path").as_string(), "/pellin/v1/auth/login");
    EXPECT_EQ(entry.at("headers").at("Authorization").as_string(), "SSL2 ***, Basic ***");
    EXPECT_EQ(log.body.find("Halden#2026"), std::string::npos);
    EXPECT_NE(entry.at("body").as_string().find("\"rememberMe\":true"), std::string::npos);
}

TEST_F(LocalServiceTest, ResetForgetsTokensAndFaults) {
    const auto signIn = m_client.SignIn("an.nguyen", "Halden#2026");
    ASSERT_EQ(signIn.error(), 0) << signIn.body;
    const std::string token = signIn.json.at("accessToken").as_string();
    ASSERT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), LocalServiceClient::Bearer(token)).error(), 0);
    m_client.Control("POST", "/reset");
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), LocalServiceClient::Bearer(token)).error(), 3004);
}

TEST(LocalServiceLifeTest, StopAnswersHeldRequestsAndFreesThePort) {
    auto client = std::make_unique<LocalServiceClient>();
    auto held = std::async(std::launch::async, [&client] {
        return client->Post("auth/login", bodies::Approval("oADQVT1lAPhOYlP8bSsf2XkYyvlP7Z7+B4CzkoE2eNo="),
                            client->ChannelAndUser("an.nguyen", ""));
    });
    while (client->Control("GET", "/approvals").json.at("approvals").size() == 0) {
        std::this_thread::yield();
    }
    const std::string origin = client->service().origin();
    const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
    client->service().Stop();
    EXPECT_EQ(held.get().status, 503);

    // The same port serves again.
    LocalService again(LoadScenarioFile(LocalServiceClient::DemoScenarioPath()));
    ListenOptions options;
    options.port = port;
    EXPECT_NO_THROW(again.Start(options));
    again.Stop();
}

TEST_F(LocalServiceTest, ServesThePhonePage) {
    const auto page = m_client.Control("GET", "/phone");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace halden::localsvc
