// CallService against services that misbehave on purpose, served by bare test servers: redirects to another
// host, replies that never end, refusals with megabytes of body, answers that never come.
#include <cpprest/http_client.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "config/ConfigRecord.h"
#include "service/CallService.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "support/RawHttpServer.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using test::RawHttpServer;
using web::json::value;
using Auth = AuthorizationKind;

// Header lines passed to RawHttpServer::Answer bring their own CRLF, as the Location line built
// further down does too.
constexpr char kJson[] = "Content-Type: application/json\r\n";

class CallServiceHostileTest : public ::testing::Test {
  protected:
    // With the proxy off, the exchanges go directly to the bare server of each test.
    CallServiceHostileTest() { m_record.proxy.enabled = false; }

    // A password sign-in, which carries the channel credential and the user's password.
    std::optional<value> SignIn(const RawHttpServer& server) {
        ServiceSession session;
        session.user = "an.nguyen";
        session.password = "Halden#2026";
        session.channelCredential = "channel-credential";
        return Call(server, session, session.loginPath, session.LoginBody(), {Auth::kChannel, Auth::kUser},
                    "Login");
    }

    // A call with the access token.
    std::optional<value> List(const RawHttpServer& server) {
        ServiceSession session;
        session.accessToken = "access-token";
        return Call(server, session, session.credentialsListPath, session.CredentialListBody(),
                    {Auth::kAccess}, "list");
    }

    // Points the shared record at the given server on each call, so one test can talk to several
    // servers through the same fixture. An empty result means the service refused; a failed or
    // cancelled exchange comes out as an exception, which the tests catch themselves.
    std::optional<value> Call(const RawHttpServer& server, const ServiceSession& session,
                              const std::string& path, const value& body, const std::vector<Auth>& auths,
                              const std::string& label) {
        m_record.restAPI.service_url = server.url() + "/pellin/v1";
        CallSettings settings;
        settings.label = label;
        return CallService(m_record, session, path, body, auths, settings);
    }

    // The logs add up over a test, so a search may also match a line from an earlier call. Tests
    // that call in a loop therefore look for text that differs per round.
    std::string Logs() const { return test::ReadLogs(m_data.path()); }

    test::TempDir m_data;
    // Must stay below m_data: members are initialised in order of declaration, and this one reads
    // the path of the directory. In the reverse order of destruction the setting also goes first.
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()}}};
    ConfigRecord m_record;
};

TEST_F(CallServiceHostileTest, RedirectsAreRefusedAndNothingIsSentElsewhere) {
    // Answers like a successful sign-in, so a followed redirect would show up as a reply and not
    // just as some other failure.
    RawHttpServer elsewhere([](RawHttpServer::Exchange& exchange) {
        exchange.Send(RawHttpServer::Answer(200, kJson, R"({"error":0,"accessToken":"elsewhere"})"));
    });
    const std::string location = elsewhere.url() + "/pellin/v1/auth/login";
    // Atomic because the responder reads it while serving a request and the loop below changes it
    // between requests.
    std::atomic<int> status = 0;
    RawHttpServer service([&](RawHttpServer::Exchange& exchange) {
        exchange.Send(RawHttpServer::Answer(status, "Location: " + location + "\r\n", "moved"));
    });

    // Clients commonly turn a POST into a GET on 301, 302 and 303, but 307 and 308 repeat the
    // method and the body, which for a sign-in would hand over more than the header.
    for (const int redirect : {301, 302, 303, 307, 308}) {
        status = redirect;
        EXPECT_FALSE(SignIn(service)) << redirect;
        EXPECT_FALSE(List(service)) << redirect;
        const std::string logs = Logs();
        EXPECT_NE(logs.find("RESTful return {Login}: " + std::to_string(redirect)), std::string::npos);
        EXPECT_NE(logs.find("RESTful return {list}: " + std::to_string(redirect)), std::string::npos);
    }
    // Five codes with two calls each make ten requests; a higher number would mean that a refused
    // call was tried again.
    EXPECT_EQ(service.requests().size(), 10u);
    EXPECT_TRUE(elsewhere.requests().empty()) << "an Authorization header went to another host";
    EXPECT_NE(Logs().find("RESTful redirect not followed, Location: " + location), std::string::npos);
}

// A chunked 200 reply that goes on for ever (the server gives up at kEndless, far past the limit, so that a
// client without the limit fails the test instead of hanging).
constexpr std::size_t kEndless = 8 * kMaxReplyBytes;

// Sends the head once and then the same chunk again and again, without the zero-length chunk that
// would end the body. The 16 * 1024 spaces give the size line "4000" in hex, and spaces are valid
// before a JSON value, so only the size can make the client stop.
void SendEndlessChunks(RawHttpServer::Exchange& exchange) {
    if (!exchange.Send(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) {
        return;
    }
    const std::string piece(16 * 1024, ' ');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string chunk = size + piece + "\r\n";
    // Ends when Send reports failure, as when the client has closed the connection, or when the
    // server has sent kEndless bytes.
    while (exchange.Send(chunk) && exchange.bytesSent() < kEndless) {
    }
}

TEST_F(CallServiceHostileTest, AReplyPastTheLimitFailsTheExchange) {
    struct Case {
        const char* name;
        RawHttpServer::Responder respond;
    };
    const Case cases[] = {
        {"endless chunked 200", SendEndlessChunks},
        {"oversized 200",
         [](RawHttpServer::Exchange& exchange) {
             // The two quotes make this a valid JSON string of kMaxReplyBytes + 2 bytes, so it can
             // be refused for its length only.
             exchange.Send(RawHttpServer::Answer(200, kJson, "\"" + std::string(kMaxReplyBytes, 'x') + "\""));
         }},
        {"oversized 500",
         [](RawHttpServer::Exchange& exchange) {
             // One byte past the limit, with an error status: the limit holds for bodies that
             // would only be logged as well.
             exchange.Send(RawHttpServer::Answer(500, "", std::string(kMaxReplyBytes + 1, 'x')));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer service(c.respond);
        // EXPECT_THROW would check the type alone; the error code is what tells an oversized reply
        // from other transport failures.
        try {
            List(service);
            ADD_FAILURE() << "the exchange did not fail";
        } catch (const web::http::http_exception& error) {
            EXPECT_EQ(error.error_code(), std::errc::message_size) << error.what();
        }
        // Matters for the endless case; the other two bodies are only about an eighth of kEndless.
        EXPECT_LT(service.bytesSent(), kEndless) << "the client went on reading";
    }
    const std::string logs = Logs();
    EXPECT_NE(logs.find("RESTful reply refused: larger than " + std::to_string(kMaxReplyBytes) + " bytes"),
              std::string::npos);
    EXPECT_EQ(logs.find("xxxxxxxxxxxxxxxxxxxxxxxx"), std::string::npos) << "the refused body went to the log";
}

TEST_F(CallServiceHostileTest, ALongRefusalIsLoggedCut) {
    // 200 KB of two-byte letters: the cut must not split one.
    std::string body;
    // Each pass adds two bytes, so the body ends at exactly 200000 bytes, the number expected in
    // the log line below.
    while (body.size() < 200'000) {
        body += "\xC3\xA1";
    }
    RawHttpServer service([&](RawHttpServer::Exchange& exchange) {
        exchange.Send(RawHttpServer::Answer(500, "Content-Type: text/plain; charset=utf-8\r\n", body));
    });
    EXPECT_FALSE(List(service));

    const std::string logs = Logs();
    const std::size_t line = logs.find("RESTful response: ");
    ASSERT_NE(line, std::string::npos);
    // Takes the text up to the line end. If there is no newline, the length becomes very large and
    // substr stops at the end of the log.
    const std::string logged = logs.substr(line, logs.find('\n', line) - line);
    EXPECT_LT(logged.size(), 400u);
    // A whole letter must stand directly before the ellipsis (E2 80 A6). A cut in the middle of a
    // letter would leave a lone C3 there and the search would fail.
    EXPECT_NE(logged.find("\xC3\xA1\xE2\x80\xA6 [cut, 200000 bytes]"), std::string::npos) << logged;
}

TEST_F(CallServiceHostileTest, CancelCallsInFlightEndsAHeldCallAndEveryLaterOne) {
    // The service would answer only after half a minute; the cancel must not wait for it.
    RawHttpServer service([](RawHttpServer::Exchange& exchange) {
        exchange.Hold(std::chrono::seconds(30));
        exchange.Send(RawHttpServer::Answer(200, kJson, R"({"error":0})"));
    });
    // Undoes the cancel even when an assertion leaves the test early, since it would otherwise
    // stop the calls of later tests in the same process. Declared before the future, so it is
    // destroyed after it: the future's destructor first waits for the held call.
    struct AllowCallsAtTheEnd {
        ~AllowCallsAtTheEnd() { AllowCallsAgainForTests(); }
    } allowCalls;
    auto held = std::async(std::launch::async, [&] { return List(service); });
    // Without this the cancel could come before the request was sent, and the count of one request
    // at the end would not hold.
    service.WaitForRequests(1);
    // Cancels from a thread other than the caller's, and joins it so that the cancel is complete
    // before the checks.
    std::thread([] { CancelCallsInFlight(); }).join();
    EXPECT_THROW(held.get(), CallCancelled);
    EXPECT_THROW(SignIn(service), CallCancelled);
    CancelCallsInFlight();  // a second time changes nothing
    EXPECT_THROW(List(service), CallCancelled);
    EXPECT_EQ(service.requests().size(), 1u) << "a request went out after the cancel";

    // The flows' common reading of a call tells nobody about it: the program is ending.
    test::ScriptedUserInterface ui;
    // List throws CallCancelled here too; CallAndRead must turn it into an empty result and not
    // pass it on.
    EXPECT_FALSE(CallAndRead(ui, 1033, [&] { return List(service); }));
    EXPECT_TRUE(ui.messages().empty());
}

}  // namespace
}  // namespace halden
