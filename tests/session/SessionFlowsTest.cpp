// The main window's sign-in decision, its token refresh and the logout, against the local stand-in service.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/LocalTime.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "service/CallService.h"
#include "session/Reports.h"
#include "session/SessionFlows.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using web::json::value;

// Exercises the sign-in decision, the refresh behind the main window and the logout. The decision
// is a table of records and times; the other tests share a fixture with a signed-in record saved
// in a temporary folder, a local service that answers the calls, and a scripted user interface
// that notes what it was asked to do. A test stops the clock at an offset from this sign-in
// moment, runs a flow, and then looks at the verdict, the noted calls, the reloaded file or the
// log.
constexpr std::time_t kSignedIn = 1'797'000'000;

TEST(SignInDecisionTest, FollowsTheRequiredLoginTheOwnerCacheAndTheLifetime) {
    test::TempDir data;
    // The decision writes to the log, and PathData places that log in the temporary folder where
    // the last check reads it.
    test::MachineSettingsScope settings{{"PathData", data.path()}};
    struct Case {
        bool requireLogin;
        std::int32_t timeCacheMinutes;
        std::int32_t lifeTime;
        std::string loginedTime;
        std::time_t now;
        SignInStep expected;
    };
    const std::string signedIn = FormatLocalTime(kSignedIn);
    // Ages are in seconds and the cache limit in minutes. An age of 20 minutes is 1200, past a
    // cache of 15 minutes (900), so a login is needed although the token lasts 3600. An age of 14
    // minutes is 840, inside 900 but past a lifetime of 600, so a refresh is enough. Only -1 means
    // no limit: -5 becomes -300, which even age 0 exceeds.
    const Case cases[] = {
        {true, -1, 3600, signedIn, kSignedIn, SignInStep::kLogin},
        {false, -1, 3600, signedIn, kSignedIn + 7200, SignInStep::kRefresh},  // no limit: only refreshes
        {false, -1, 3600, signedIn, kSignedIn + 3599, SignInStep::kNothing},
        {false, 15, 3600, signedIn, kSignedIn + 20 * 60, SignInStep::kLogin},  // older than the cache
        {false, 15, 600, signedIn, kSignedIn + 14 * 60, SignInStep::kRefresh},
        {false, 0, 3600, signedIn, kSignedIn, SignInStep::kLogin},           // the default: every start
        {false, 15, 3600, "2026", kSignedIn + 99999, SignInStep::kNothing},  // malformed: age 0
        {false, 15, 0, "2026", kSignedIn + 99999, SignInStep::kRefresh},
        {false, -5, 3600, "2026", kSignedIn, SignInStep::kLogin},  // 0 >= -300
    };
    for (const Case& c : cases) {
        ConfigRecord record;
        record.cache.requireLogin = c.requireLogin;
        record.cache.owner_timeCache = c.timeCacheMinutes;
        record.restAPI.lifeTime = c.lifeTime;
        record.restAPI.loginedTime = c.loginedTime;
        EXPECT_EQ(DecideSignIn(record, c.now), c.expected)
            << c.requireLogin << " " << c.timeCacheMinutes << " " << c.lifeTime << " " << c.loginedTime;
    }
    // This is the age from the second row, whose clock stands 7200 seconds after the sign-in.
    EXPECT_NE(test::ReadLogs(data.path()).find("difTime: 7200"), std::string::npos);
}

class SessionFlowsTest : public ::testing::Test {
  protected:
    SessionFlowsTest() {
        ResetLanguageTable();
        // The two entries give a logout something to remove; its tests expect the saved list to be
        // empty afterwards.
        m_record.certStorage.resize(2);
        m_record.certStorage[0].agreementUUID = "first";
        m_record.certStorage[1].agreementUUID = "second";
        // The ASSERT macros cannot be used in a constructor, so a failed save is reported here and
        // the test body still runs.
        EXPECT_TRUE(m_session.Save());
    }
    ~SessionFlowsTest() override { ResetLanguageTable(); }

    // Loads the file anew at each call, which separates what a flow stored from what it only
    // changed in the record it was given.
    ConfigRecord Saved() const {
        ConfigRecord saved;
        EXPECT_TRUE(m_context.store().Load(saved));
        return saved;
    }

    // Tells the service to answer the named operation with this status. ASSERT_EQ leaves only this
    // function when it fails, so the calling test would still go on.
    void Fault(const char* operation, int status) {
        value fault = value::object();
        fault["operation"] = value::string(operation);
        fault["status"] = value::number(status);
        ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200);
    }

    // A box that was never shown gives "(none)", so a comparison fails with a readable text
    // instead of reading past the end of the list.
    std::string Message(std::size_t index) const {
        const auto messages = m_user.messages();
        return index < messages.size() ? messages[index].message : std::string("(none)");
    }

    // The context's clock stopped at `now`.
    Context At(std::time_t now) {
        // The fixture has one clock, and it stays at this moment until the next call.
        m_context.clock().StopAt(now);
        return m_context;
    }

    // The order of these members matters. The folder must exist before the settings name it, the
    // settings must stand before the context and the session are built, and m_service and m_record
    // refer into m_session. Destruction runs the other way round, so the folder goes last.
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    test::TestContext m_context{m_data.path()};
    test::SignedInSession m_session{kSignedIn};
    test::LocalServiceClient& m_service = m_session.service();
    test::ScriptedUserInterface m_user;
    ConfigRecord& m_record = m_session.record();
};

TEST_F(SessionFlowsTest, RefreshAtStartCarriesOnOrEndsTheWindow) {
    // Refreshed: the window carries on with the new token saved.
    ConfigRecord record = m_record;
    EXPECT_EQ(RefreshForMainWindow(At(kSignedIn + 7200), record, m_user, nullptr, true),
              RefreshVerdict::kCarryOn);
    EXPECT_EQ(Saved().restAPI.loginedTime, FormatLocalTime(kSignedIn + 7200));
    EXPECT_TRUE(m_user.messages().empty());

    // No reply: text 253, nothing stored.
    Fault("auth/login", 500);
    // Starts again from the first sign-in, so the age is 9000 seconds and a refresh is due.
    // Counted from the refresh just saved, it would be only 1800.
    record = m_record;
    const ConfigRecord before = Saved();
    EXPECT_EQ(RefreshForMainWindow(At(kSignedIn + 9000), record, m_user, nullptr, true),
              RefreshVerdict::kEndWindow);
    EXPECT_EQ(Message(0), MessageBoxHtml(LookupText(1033, 253)));
    EXPECT_EQ(Saved().restAPI.loginedTime, before.restAPI.loginedTime);
    // A missing reply says nothing against the stored tokens, so no login is forced; a refused
    // refresh does set this flag.
    EXPECT_FALSE(Saved().cache.requireLogin);
}

TEST_F(SessionFlowsTest, UnreachableServiceCountsAsNoReply) {
    // A connection to this port is expected to fail, so the HTTP library throws and there is no
    // status to look at.
    m_record.restAPI.service_url = "http://127.0.0.1:1/pellin/v1";
    EXPECT_EQ(RefreshForMainWindow(At(kSignedIn + 7200), m_record, m_user, nullptr, true),
              RefreshVerdict::kEndWindow);
    EXPECT_EQ(Message(0), MessageBoxHtml(LookupText(1033, 253)));
    // The user sees the same text as for a status of 500; only the log tells that an exception was
    // behind it.
    EXPECT_NE(test::ReadLogs(m_data.path()).find("http_exception: "), std::string::npos);
}

TEST_F(SessionFlowsTest, RefusedRefreshRequiresALoginNextTime) {
    // The service does answer here, but with a refusal, which is handled differently from no
    // reply.
    m_record.restAPI.refreshToken = "not-a-token";
    ConfigRecord record = m_record;
    EXPECT_EQ(RefreshForMainWindow(At(kSignedIn + 7200), record, m_user, nullptr, true),
              RefreshVerdict::kEndWindow);
    // This has to hold before the text is looked at: without any box, Message(0) would give
    // "(none)", and the check for a text that is not empty would pass.
    ASSERT_EQ(m_user.messages().size(), 1u);
    EXPECT_EQ(m_user.messages()[0].icon, MessageIcon::kError);
    EXPECT_NE(Message(0), "");
    EXPECT_TRUE(Saved().cache.requireLogin);
}

TEST_F(SessionFlowsTest, LogoutRevokesSignsOutAndRelaunches) {
    // After 60 seconds the token is not due, so the revoke goes out without a refresh. The empty
    // callback shows that a logout needs nothing to resume.
    EXPECT_EQ(RunLogout(At(kSignedIn + 60), m_record, m_user, nullptr, {}), LogoutOutcome::kSignedOut);
    // The vectors are compared in order: the window is closed and the quit posted before the wait,
    // and the relaunch comes last.
    const std::vector<std::string> expected{"RemoveTrayIcon", "CloseWindow", "PostQuit(0)", "Wait(1000ms)",
                                            "Relaunch"};
    EXPECT_EQ(m_user.calls(), expected);
    const ConfigRecord saved = Saved();
    EXPECT_TRUE(saved.cache.requireLogin);
    EXPECT_TRUE(saved.certStorage.empty());
    EXPECT_EQ(saved.restAPI.refreshToken, m_record.restAPI.refreshToken) << "the tokens stay in the file";

    // The service no longer honours the refresh token.
    ConfigRecord again = saved;
    // With the flag off, a required login cannot be what ends the window. The clock makes a
    // refresh due, and it is tried with the refresh token that the logout left in the file.
    again.cache.requireLogin = false;
    EXPECT_EQ(RefreshForMainWindow(At(kSignedIn + 7200), again, m_user, nullptr, true),
              RefreshVerdict::kEndWindow);
}

TEST_F(SessionFlowsTest, RefusedRevokeStillSignsOut) {
    // The service refuses a revoke that carries this token. The clock stands at 60 seconds, so no
    // refresh replaces the token first.
    m_record.restAPI.accessToken = "expired";
    ASSERT_TRUE(m_context.Save(m_record));
    // The starting entry shows whether the callback ran at all. An empty list afterwards means
    // that it ran before the first call to the user interface.
    std::vector<std::string> callsWhenResumed{"not resumed"};
    const auto resume = [&] { callsWhenResumed = m_user.calls(); };
    EXPECT_EQ(RunLogout(At(kSignedIn + 60), m_record, m_user, nullptr, resume), LogoutOutcome::kSignedOut);
    EXPECT_EQ(callsWhenResumed, std::vector<std::string>{}) << "the notices run again before the sign-out";
    EXPECT_TRUE(Saved().cache.requireLogin);
    EXPECT_TRUE(Saved().certStorage.empty());
    EXPECT_NE(test::ReadLogs(m_data.path()).find("Logout Error: "), std::string::npos);
    EXPECT_TRUE(m_user.messages().empty()) << "a refused revoke is only logged";
}

TEST_F(SessionFlowsTest, LogoutWithoutReplyKeepsTheUserSignedIn) {
    // A 503 counts as no reply. Unlike a refusal, it stops the logout before the sign-out.
    Fault("auth/revoke", 503);
    // Comparing bytes also catches a file that was written again with the same fields in another
    // layout.
    const std::string before = test::ReadFileBytes(m_context.configPath());
    std::vector<std::string> callsWhenResumed{"not resumed"};
    const auto resume = [&] { callsWhenResumed = m_user.calls(); };
    EXPECT_EQ(RunLogout(At(kSignedIn + 60), m_record, m_user, nullptr, resume),
              LogoutOutcome::kStillSignedIn);
    EXPECT_EQ(callsWhenResumed, std::vector<std::string>{}) << "the notices run again before the box";
    EXPECT_EQ(Message(0), MessageBoxHtml(LookupText(1033, 257)));
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), before) << "the file is left untouched";
    // The box is the only call, so the tray icon, the window and the program itself are left as
    // they were.
    EXPECT_EQ(m_user.calls(), std::vector<std::string>{"ShowMessage"});
}

TEST_F(SessionFlowsTest, LogoutRefreshesADueTokenFirst) {
    // At 7200 seconds the access token has outlived its lifetime, so it is renewed before it is
    // used to authorize the revoke.
    EXPECT_EQ(RunLogout(At(kSignedIn + 7200), m_record, m_user, nullptr, {}), LogoutOutcome::kSignedOut);
    // The value is copied out of the reply, which is a temporary; the loop below needs the array
    // to outlive this statement.
    const value requests = m_service.Control("GET", "/requests").json.at("requests");
    std::vector<std::string> paths;
    for (const value& request : requests.as_array()) {
        paths.push_back(request.at("path").as_string());
    }
    // With fewer than two entries the unsigned subtraction below would wrap, so the test stops
    // here.
    ASSERT_GE(paths.size(), 2u);
    // The service's log was not cleared, so earlier requests may stand before these; only the last
    // two belong to the logout for certain.
    EXPECT_EQ(paths[paths.size() - 2], "/pellin/v1/auth/login");
    EXPECT_EQ(paths.back(), "/pellin/v1/auth/revoke");
}

// At the program's end every call is cancelled; the refresh and the logout then end without a box, which
// would only hold the end up, and without touching the file.
TEST_F(SessionFlowsTest, CancelledCallsShowNothing) {
    // The destructor allows calls again on every way out of the test. Without it the cancellation
    // would last into the tests that follow in the same process.
    struct AllowCallsAtTheEnd {
        ~AllowCallsAtTheEnd() { AllowCallsAgainForTests(); }
    } allowCalls;
    // Clears the log so that the count at the end covers just the two flows.
    m_service.Control("POST", "/requests/clear");
    CancelCallsInFlight();
    const std::string before = test::ReadFileBytes(m_context.configPath());
    ConfigRecord record = m_record;
    // A refresh is due at this time, and the logout below would go straight to its revoke. Both
    // would send a request if the cancellation did not stop them, yet the service's log stays
    // empty.
    EXPECT_EQ(RefreshForMainWindow(At(kSignedIn + 7200), record, m_user, nullptr, true),
              RefreshVerdict::kEndWindow);
    EXPECT_EQ(RunLogout(At(kSignedIn + 60), m_record, m_user, nullptr, {}), LogoutOutcome::kStillSignedIn);
    EXPECT_TRUE(m_user.calls().empty());
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), before);
    EXPECT_EQ(m_service.Control("GET", "/requests").json.at("requests").size(), 0u);
}

}  // namespace
}  // namespace halden
