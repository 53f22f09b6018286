// The access-token refresh and the logout's revoke against the local stand-in service.
#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/LocalTime.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "service/CallService.h"
#include "session/TokenRefresh.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using web::json::value;

// Runs the token refresh and the revoke as HTTP exchanges with a local service. The age of the
// stored sign-in decides whether a refresh is sent. A usable reply updates the record and the file
// together, while a refusal, an error status or a reply without a token leaves both as they were,
// and a failed connection reaches the caller as an exception. The fixture signs in and then
// empties the service's request log, so the tests can count requests from zero.
constexpr std::time_t kSignedIn = 1'797'000'000;  // a fixed sign-in time; `now` is given relative to it

// The please-wait window as the flow sees it: notes what it was asked to show and runs the exchange.
class RecordingWaiter : public CallWaiter {
  public:
    // Calls the exchange on the calling thread with a token that never cancels, so the exchange is
    // over when Run returns and the test needs no waiting.
    void Run(const WaitTexts& texts,
             const std::function<void(const pplx::cancellation_token&)>& exchange) override {
        // Joining both texts lets one comparison cover caption and body. They are noted first, so
        // they are kept even if the exchange throws.
        shown.push_back(texts.caption + "|" + texts.text);
        exchange(pplx::cancellation_token::none());
    }
    std::vector<std::string> shown;
};

class TokenRefreshTest : public ::testing::Test {
  protected:
    TokenRefreshTest() {
        ResetLanguageTable();
        // The members are built before this body runs, and the session's set-up may have left
        // requests behind; without this the counts in the tests would include them.
        m_service.Control("POST", "/requests/clear");
    }
    ~TokenRefreshTest() override { ResetLanguageTable(); }

    value Requests() { return m_service.Control("GET", "/requests").json.at("requests"); }

    // Reads the file again, so a test can tell a saved change from one made only in m_record.
    ConfigRecord Saved() const {
        ConfigRecord saved;
        EXPECT_TRUE(m_context.store().Load(saved));
        return saved;
    }

    std::string Logs() const { return test::ReadLogs(m_data.path()); }

    // Covers only auth/login, the operation that the refresh calls; a test that wants the revoke
    // to fail builds its own fault.
    void Fault(int status) {
        value fault = value::object();
        fault["operation"] = value::string("auth/login");
        fault["status"] = value::number(status);
        fault["body"] = value::string("busy");
        ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200);
    }

    // The context's clock stopped at `now`.
    Context At(std::time_t now) {
        m_context.clock().StopAt(now);
        return m_context;
    }

    // These are built from top to bottom: the settings need the folder, the context and the
    // session need the settings, and the two references need the session.
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    test::TestContext m_context{m_data.path()};
    test::SignedInSession m_session{kSignedIn};
    test::LocalServiceClient& m_service = m_session.service();
    ConfigRecord& m_record = m_session.record();
};

TEST_F(TokenRefreshTest, SignInAge) {
    struct Case {
        std::string loginedTime;
        std::time_t now;
        double age;
    };
    // Only the 14-character form gives a real age. The longer and the empty times give 0, although
    // the clock stands 99999 seconds later, so a damaged time looks like a sign-in made just now.
    const Case cases[] = {
        {FormatLocalTime(kSignedIn), kSignedIn + 3599, 3599.0},
        {FormatLocalTime(kSignedIn), kSignedIn, 0.0},
        {FormatLocalTime(kSignedIn) + "0", kSignedIn + 99999, 0.0},  // 15 characters: counts as now
        {"2026-12-15 04:00", kSignedIn + 99999, 0.0},
        {"", kSignedIn + 99999, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(SignInAge(c.loginedTime, c.now), c.age) << "'" << c.loginedTime << "'";
    }
    // The third row rests on this: one added character makes 15, which no longer counts as a time.
    EXPECT_EQ(FormatLocalTime(kSignedIn).size(), 14u);
}

TEST_F(TokenRefreshTest, NotDueSendsNothing) {
    struct Case {
        std::string loginedTime;
        std::time_t now;
    };
    const Case cases[] = {
        {FormatLocalTime(kSignedIn), kSignedIn + 3599},  // one second short of the lifetime
        {"not a time", kSignedIn + 7200},                // malformed: age 0
    };
    for (const Case& c : cases) {
        // Each row works on its own copy, so m_record keeps the original token for the comparison
        // below.
        ConfigRecord record = m_record;
        record.restAPI.loginedTime = c.loginedTime;
        const RefreshResult result = RefreshTokenIfDue(At(c.now), record, nullptr);
        EXPECT_EQ(result.outcome, RefreshOutcome::kNotDue) << c.loginedTime;
        EXPECT_EQ(record.restAPI.accessToken, m_record.restAPI.accessToken);
    }
    EXPECT_EQ(Requests().size(), 0u);
    // The age is logged even though nothing is sent: 3599 for the first row and 0 for the
    // malformed time.
    EXPECT_NE(Logs().find("difTime: 3599"), std::string::npos);
    EXPECT_NE(Logs().find("difTime: 0"), std::string::npos);
}

TEST_F(TokenRefreshTest, DueRefreshesWithTheBearerRefreshTokenAndSaves) {
    m_record.restAPI.tokenType = "bearer";  // the refresh ignores it, the revoke uses it
    // The limit is inclusive: at 3600 seconds the refresh is due, while at 3599 it was not.
    const std::time_t now = kSignedIn + 3600;
    RecordingWaiter waiter;
    const RefreshResult result = RefreshTokenIfDue(At(now), m_record, &waiter);
    ASSERT_EQ(result.outcome, RefreshOutcome::kRefreshed);
    const std::string wait = LookupText(1033, 245);
    // An empty text on both sides would make the next comparison pass without showing that any
    // text was found.
    EXPECT_FALSE(wait.empty());
    EXPECT_EQ(waiter.shown, std::vector<std::string>{wait + "|" + wait});

    const value requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.at(0).at("path").as_string(), "/pellin/v1/auth/login");
    // The service masks the credential in its log, so only the scheme can be checked. It is
    // "Bearer" with a capital, although the record says "bearer".
    EXPECT_EQ(requests.at(0).at("headers").at("Authorization").as_string(), "Bearer ***");

    const ConfigRecord saved = Saved();
    // The refresh writes the new token into m_record as well as into the file, so the two must
    // agree. The line after it rules out that they agree on an empty token.
    EXPECT_EQ(saved.restAPI.accessToken, m_record.restAPI.accessToken);
    EXPECT_NE(saved.restAPI.accessToken, "");
    const std::string oldRefresh = m_record.restAPI.refreshToken;
    EXPECT_EQ(saved.restAPI.refreshToken, oldRefresh);
    EXPECT_EQ(saved.restAPI.loginedTime, FormatLocalTime(now));
    EXPECT_GT(saved.restAPI.lifeTime, 0);

    // The new access token works: the revoke authorizes with it under restAPI.tokenType.
    const RevokeResult revoked = RevokeTokens(saved, nullptr);
    EXPECT_EQ(revoked.outcome, RevokeOutcome::kRevoked) << revoked.reply.errorDescription;
    // The last request is the revoke, and its scheme has the spelling from the record.
    EXPECT_EQ((Requests().as_array().end() - 1)->at("headers").at("Authorization").as_string(), "bearer ***");

    const std::string logs = Logs();
    EXPECT_NE(logs.find("RESTful return {refreshAccessToken}: 200"), std::string::npos);
    EXPECT_NE(logs.find("RESTful return {revoke}: 200"), std::string::npos);
    // The status lines above prove that the exchanges were logged, so a missing token here does
    // not just mean an empty log.
    EXPECT_EQ(logs.find(oldRefresh), std::string::npos) << "a token reached the log";
    EXPECT_EQ(logs.find(saved.restAPI.accessToken), std::string::npos) << "a token reached the log";
}

TEST_F(TokenRefreshTest, RevokedRefreshTokenIsRefused) {
    // After this the service accepts neither token: the second revoke is refused, and so is the
    // refresh further down, both with error 3004.
    ASSERT_EQ(RevokeTokens(m_record, nullptr).outcome, RevokeOutcome::kRevoked);
    const RevokeResult again = RevokeTokens(m_record, nullptr);
    EXPECT_EQ(again.outcome, RevokeOutcome::kRefused);
    EXPECT_EQ(again.reply.error, 3004);

    const ConfigRecord before = Saved();
    // The refresh is due, so the request really goes out and the refusal comes from the service,
    // not from the age check.
    const RefreshResult result = RefreshTokenIfDue(At(kSignedIn + 3600), m_record, nullptr);
    ASSERT_EQ(result.outcome, RefreshOutcome::kRefused);
    EXPECT_EQ(result.reply.error, 3004);
    EXPECT_NE(Logs().find("Error: 3004. Message: " + result.reply.errorDescription), std::string::npos);
    EXPECT_EQ(Saved().restAPI.loginedTime, before.restAPI.loginedTime) << "a refusal saves nothing";
    // A successful refresh changes the record in place, so the record has to be checked as well as
    // the file.
    EXPECT_EQ(m_record.restAPI.accessToken, before.restAPI.accessToken);
}

TEST_F(TokenRefreshTest, NoReplyChangesNothing) {
    Fault(500);
    const RefreshResult result = RefreshTokenIfDue(At(kSignedIn + 3600), m_record, nullptr);
    EXPECT_EQ(result.outcome, RefreshOutcome::kNoReply);
    // The old sign-in time stays, so the refresh is still due and can be tried again.
    EXPECT_EQ(Saved().restAPI.loginedTime, FormatLocalTime(kSignedIn));
    EXPECT_NE(Logs().find("RESTful return {refreshAccessToken}: 500"), std::string::npos);

    // Fault covers only auth/login, so the fault for the revoke is put together here.
    value fault = value::object();
    fault["operation"] = value::string("auth/revoke");
    fault["status"] = value::number(503);
    ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200);
    EXPECT_EQ(RevokeTokens(m_record, nullptr).outcome, RevokeOutcome::kNoReply);
}

// A success that carries no token refreshes nothing: the stored sign-in stays, not an empty token with
// no lifetime that every later call would be refused with.
TEST_F(TokenRefreshTest, AReplyWithoutAnAccessTokenChangesNothing) {
    const ConfigRecord before = Saved();
    // The first body reports error 0 and a lifetime but has no token, the second asks the service
    // for its retype fault, and the third has a token that is empty. All three must count as no
    // reply, even where the status is 200.
    for (const char* fault : {R"({"status":200,"body":"{\"error\":0,\"expiresIn\":3600}"})",
                              R"({"retype":true})", R"({"status":200,"body":"{\"accessToken\":\"\"}"})"}) {
        value request = value::parse(fault);
        request["operation"] = value::string("auth/login");
        ASSERT_EQ(m_service.Control("POST", "/faults", request).status, 200);
        // A new copy keeps the old sign-in time, so the refresh is due in every pass.
        ConfigRecord record = m_record;
        EXPECT_EQ(RefreshTokenIfDue(At(kSignedIn + 3600), record, nullptr).outcome, RefreshOutcome::kNoReply)
            << fault;
        EXPECT_EQ(record.restAPI.accessToken, before.restAPI.accessToken) << fault;
        EXPECT_EQ(Saved().restAPI.accessToken, before.restAPI.accessToken) << fault;
        EXPECT_EQ(Saved().restAPI.lifeTime, before.restAPI.lifeTime) << fault;
    }
    // The outcome is the same as for an error status; the log keeps the difference.
    EXPECT_NE(Logs().find("Refresh reply without an access token"), std::string::npos);
}

TEST_F(TokenRefreshTest, TransportFailureReachesTheCaller) {
    m_record.restAPI.service_url = "http://127.0.0.1:1/pellin/v1";
    // The refresh lets the library's exception through, even without a waiter, so whoever calls it
    // must be ready to catch it.
    EXPECT_THROW(RefreshTokenIfDue(At(kSignedIn + 3600), m_record, nullptr), web::http::http_exception);
}

}  // namespace
}  // namespace halden
