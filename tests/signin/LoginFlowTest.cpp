// The password-mode sign-in against the local stand-in service, with a scripted user.
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>

#include <deque>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "session/Reports.h"
#include "signin/LoginFlow.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using web::json::value;

// kNone: the service answers by itself (a fault), and no approval waits for the phone.
enum class PhoneAction { kApprove, kReject, kCancel, kNone };

// The password prompt and the approval window, answered from a script. The approval window runs the
// exchange on a thread of its own, as the real one does, and plays the phone through the control interface.
class ScriptedPrompts : public LoginPrompts {
  public:
    // Keeps a reference, so the service has to be declared before the prompts and outlive them.
    explicit ScriptedPrompts(test::LocalServiceClient& service) : m_service(service) {}

    // Answers are used up in the order in which they were queued, one for each prompt.
    void QueuePassword(PasswordChoice choice, std::string password = {}) {
        m_passwords.push_back({choice, std::move(password)});
    }

    PasswordAnswer AskPassword() override {
        // Counted before the queue is looked at, so a prompt without a scripted answer is counted
        // as well.
        ++asked;
        // Calling front() on an empty deque is undefined, so an unexpected prompt fails the test
        // and gets a default answer instead.
        if (m_passwords.empty()) {
            ADD_FAILURE() << "a password prompt nobody scripted";
            return {};
        }
        PasswordAnswer answer = m_passwords.front();
        m_passwords.pop_front();
        return answer;
    }

    // Plays window and phone together: the exchange runs on a second thread while this one finds
    // the held request, compares its code and acts as the phone. The outcome is whatever the
    // exchange returns.
    ApprovalWaitResult RunApprovalWait(const std::string& appName, const std::string& verificationCode,
                                       const ApprovalExchange& exchange) override {
        shownApps.push_back(appName);
        // Declared before the future, so it is destroyed after it. The task uses the source by
        // reference, and the future's destructor waits for the task.
        pplx::cancellation_token_source cancel;
        auto pending = std::async(std::launch::async, [&] { return exchange(cancel.get_token()); });
        // Here the service answers without holding the request. Looking for an approval would use
        // up all the tries and fail the test.
        if (phone == PhoneAction::kNone) {
            return pending.get();
        }
        const value approval = WaitForApproval();
        // The code given to the user must be the one the service worked out for the same request.
        EXPECT_EQ(approval.at("verificationCode").as_string(), verificationCode);
        const std::string id = approval.at("id").as_string();
        switch (phone) {
            case PhoneAction::kApprove:
                m_service.Control("POST", "/approvals/" + id + "/approve");
                break;
            case PhoneAction::kReject:
                m_service.Control("POST", "/approvals/" + id + "/reject");
                break;
            case PhoneAction::kCancel:
                // Nothing is sent to the service; the exchange itself has to notice the token and
                // return.
                cancel.cancel();
                break;
            // Already handled by the early return above; the case is there so that the switch
            // names each value of the enum.
            case PhoneAction::kNone:
                break;
        }
        return pending.get();
    }

    PhoneAction phone = PhoneAction::kApprove;
    int asked = 0;
    std::vector<std::string> shownApps;

  private:
    // Waits, without a fixed sleep, until the service holds the approval request.
    value WaitForApproval() {
        // Gives up after 5000 polls, so a request that never arrives cannot hang the test.
        for (int i = 0; i < 5000; ++i) {
            const value approvals = m_service.Control("GET", "/approvals").json.at("approvals");
            if (approvals.size() > 0) {
                return approvals.at(0);
            }
            std::this_thread::yield();
        }
        ADD_FAILURE() << "no approval arrived";
        // The caller reads both members straight away, and at() throws on a missing one. Empty
        // strings let the test go on to report its failure.
        value none = value::object();
        none["verificationCode"] = value::string("");
        none["id"] = value::string("");
        return none;
    }

    test::LocalServiceClient& m_service;
    std::deque<PasswordAnswer> m_passwords;
};

// Joins a real LoginFlow to a local service, scripted prompts and a recording user interface. The
// record is saved before a test starts, so the file and m_record begin the same; a test that
// changes m_record for a flow that reads the file has to save it again.
class LoginFlowTest : public ::testing::Test {
  protected:
    LoginFlowTest() {
        ResetLanguageTable();
        m_record.restAPI.service_url = m_service.service().serviceUrl();
        m_record.proxy.enabled = false;
        // The owner cache needs a time other than 0, or a successful sign-in would leave
        // requireLogin set.
        m_record.cache.owner_timeCache = 15;
        EXPECT_TRUE(m_context.Save(m_record));
    }
    ~LoginFlowTest() override { ResetLanguageTable(); }

    LoginOutcome Run(const std::string& user) {
        // A new flow for each call, so nothing is remembered inside it. The service, the prompts
        // and the shown boxes do carry over, and tests with several calls count on that.
        LoginFlow flow(m_context, m_record, m_ui, m_prompts, nullptr);
        return flow.Run(user, "USERNAME");
    }

    // Gives the paths in the order in which the service lists them, which lets a test check the
    // sequence of calls and not just their number.
    std::vector<std::string> RequestPaths() {
        std::vector<std::string> paths;
        const value requests = m_service.Control("GET", "/requests").json.at("requests");
        for (std::size_t i = 0; i < requests.size(); ++i) {
            paths.push_back(requests.at(i).at("path").as_string());
        }
        return paths;
    }

    // Reads through the store, so a test sees what was really written and not what the flow holds
    // in memory.
    ConfigRecord Saved() const {
        ConfigRecord saved;
        EXPECT_TRUE(m_context.store().Load(saved));
        return saved;
    }

    std::string Logs() const { return test::ReadLogs(m_data.path()); }

    // The one box shown, with caption 91.
    void ExpectOneBox(const std::string& text, MessageIcon icon) {
        // An ASSERT leaves this helper only, not the test that called it. It also needs a function
        // that returns void, which is why the helper gives nothing back.
        const auto messages = m_ui.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, MessageBoxHtml(text));
        EXPECT_EQ(messages[0].caption, LookupText(1033, 91));
        EXPECT_EQ(messages[0].icon, icon);
    }

    static std::string Text(int number) { return LookupText(1033, number); }

    // The next sign-in (password or approval) is answered with `body`, status 200.
    void AnswerSignInWith(const std::string& body) {
        // The fault replaces the answer of auth/login. The preLogin request before it is answered
        // normally, so the flow still learns the user's method.
        value fault = value::object();
        fault["operation"] = value::string("auth/login");
        fault["body"] = value::string(body);
        ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200);
    }

    // One attempt of `user` with `password`, the phone doing nothing.
    LoginOutcome Attempt(test::ScriptedUserInterface& ui, const char* user, const char* password) {
        // The caller brings its own user interface, so it can count the boxes of this attempt
        // alone.
        m_prompts.QueuePassword(PasswordChoice::kGiven, password);
        m_prompts.phone = PhoneAction::kNone;
        LoginFlow flow(m_context, m_record, ui, m_prompts, nullptr);
        return flow.Run(user, "USERNAME");
    }

    // Built from top to bottom: the settings and the context need the folder, the user interface
    // needs the context's store and the prompts need the service. Moving a member above one that
    // it uses would hand it an object not yet built.
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    test::TestContext m_context{m_data.path()};
    test::LocalServiceClient m_service;
    test::ScriptedUserInterface m_ui{m_context.store()};
    ScriptedPrompts m_prompts{m_service};
    ConfigRecord m_record;
};

// Full paths as the service records them, with the prefix of its service address.
constexpr char kPre[] = "/pellin/v1/auth/preLogin";
constexpr char kDiscover[] = "/pellin/v1/auth/getTwoFactorMethod";
constexpr char kLogin[] = "/pellin/v1/auth/login";

TEST_F(LoginFlowTest, PasswordSignInStoresTheTokensAndTheOwner) {
    m_prompts.QueuePassword(PasswordChoice::kGiven, "Halden#2026");
    // The spaces and the tab around the name must be removed before it is sent, or the service
    // would not know the user.
    ASSERT_EQ(Run("  an.nguyen\t"), LoginOutcome::kSignedIn);

    EXPECT_TRUE(m_ui.messages().empty());
    // The reply to preLogin already names the method here, so no separate question for it is sent.
    EXPECT_EQ(RequestPaths(), (std::vector<std::string>{kPre, kLogin}));
    const value requests = m_service.Control("GET", "/requests").json.at("requests");
    // The first call carries just the channel credential, as nobody has typed a password yet; the
    // second adds the user's. The service lists both with the secret part masked.
    EXPECT_EQ(requests.at(0).at("headers").at("Authorization").as_string(), "SSL2 ***");
    EXPECT_EQ(requests.at(1).at("headers").at("Authorization").as_string(), "SSL2 ***, Basic ***");

    const ConfigRecord saved = Saved();
    EXPECT_FALSE(saved.restAPI.accessToken.empty());
    EXPECT_FALSE(saved.restAPI.refreshToken.empty());
    EXPECT_GT(saved.restAPI.lifeTime, 0);
    EXPECT_EQ(saved.restAPI.loginedTime.size(), 14u);
    EXPECT_FALSE(saved.restAPI.owner_fullname.empty());
    EXPECT_FALSE(saved.restAPI.owner_email.empty());
    EXPECT_FALSE(saved.cache.requireLogin);
    EXPECT_EQ(saved.restAPI.username, "");  // a sign-in does not store the user name

    // The new access token is one the service accepts.
    value owner = test::bodies::OwnerInfo();
    // Using the token shows that the stored value is complete and unchanged, which a check for a
    // non-empty string could not.
    EXPECT_EQ(m_service.Post("owner/info", owner, test::LocalServiceClient::Bearer(saved.restAPI.accessToken))
                  .error(),
              0);

    const std::string logs = Logs();
    EXPECT_NE(logs.find("RESTful return {preLoginBody}: 200"), std::string::npos);
    EXPECT_NE(logs.find("RESTful return {Login}: 200"), std::string::npos);
    // Neither the password nor the access token may appear in the log, though both passed through
    // logged calls.
    EXPECT_EQ(logs.find("Halden#2026"), std::string::npos);
    EXPECT_EQ(logs.find(saved.restAPI.accessToken), std::string::npos);
}

// requireLogin is cleared when the cache is enabled and its time is not 0, so -1 counts as living.
// With time 0 or the cache disabled it stays set. The tokens and the owner are stored in each
// case.
TEST_F(LoginFlowTest, StoreSignInClearsRequireLoginOnlyWithALivingOwnerCache) {
    struct Case {
        bool cacheEnable;
        std::int32_t timeCache;
        bool requireLogin;
    };
    const Case cases[] = {{true, 15, false}, {true, 0, true}, {false, 15, true}, {true, -1, false}};
    ServiceReply reply;
    reply.accessToken = "access";
    reply.refreshToken = "refresh";
    reply.expiresIn = 3600;
    reply.ownerInfo = {"an@example.vn", "Nguyen Van An", "", "0901"};
    for (const Case& c : cases) {
        ConfigRecord record = m_record;
        // Set to true beforehand, as is ssoEnabled below, so that clearing them can be seen; a
        // value that was false from the start would prove nothing.
        record.cache.requireLogin = true;
        record.cache.owner_cacheEnable = c.cacheEnable;
        record.cache.owner_timeCache = c.timeCache;
        record.restAPI.ssoEnabled = true;
        // The clock is stopped before the store, so the saved sign-in time does not depend on when
        // the test runs.
        m_context.clock().StopAt(1'797'000'000);
        ASSERT_TRUE(StoreSignIn(m_context, record, reply));
        const ConfigRecord saved = Saved();
        EXPECT_EQ(saved.cache.requireLogin, c.requireLogin) << c.cacheEnable << " " << c.timeCache;
        EXPECT_EQ(saved.restAPI.accessToken, "access");
        EXPECT_EQ(saved.restAPI.refreshToken, "refresh");
        EXPECT_EQ(saved.restAPI.lifeTime, 3600);
        EXPECT_EQ(saved.restAPI.owner_fullname, "Nguyen Van An");
        EXPECT_EQ(saved.restAPI.owner_email, "an@example.vn");
        EXPECT_EQ(saved.restAPI.owner_phoneNo, "0901");
        EXPECT_FALSE(saved.restAPI.ssoEnabled);
        EXPECT_EQ(saved.restAPI.loginedTime.size(), 14u);
    }
}

// The stored identification belongs to one person. It is kept only if both the e-mail address and
// the full name match the new owner; one difference is enough to empty the number, its type and
// the owner type, so they cannot be shown for someone else.
TEST_F(LoginFlowTest, AnotherUsersSignInDropsTheStoredIdentification) {
    ServiceReply reply;
    reply.accessToken = "access";
    reply.ownerInfo = {"an@example.vn", "Nguyen Van An", "", "0901"};
    const struct {
        const char* email;
        const char* fullName;
        bool kept;
    } cases[] = {{"an@example.vn", "Nguyen Van An", true},
                 {"binh@example.vn", "Nguyen Van An", false},
                 {"an@example.vn", "Tran Thi Binh", false}};
    for (const auto& c : cases) {
        ConfigRecord record = m_record;
        record.restAPI.owner_email = c.email;
        record.restAPI.owner_fullname = c.fullName;
        record.restAPI.owner_Type = "PERSONAL";
        record.restAPI.owner_id = "079123456789";
        record.restAPI.owner_idType = "CITIZEN-IDENTITY-CARD";
        ASSERT_TRUE(StoreSignIn(m_context, record, reply));
        const ConfigRecord saved = Saved();
        EXPECT_EQ(saved.restAPI.owner_id, c.kept ? "079123456789" : "") << c.email << " " << c.fullName;
        EXPECT_EQ(saved.restAPI.owner_Type, c.kept ? "PERSONAL" : "");
        EXPECT_EQ(saved.restAPI.owner_idType, c.kept ? "CITIZEN-IDENTITY-CARD" : "");
    }
}

TEST_F(LoginFlowTest, WrongPasswordsShowTheAttemptsLeftThenTheLockOut) {
    // Without the language file, the expected and the shown text could both be empty, and the
    // comparisons below would pass without checking anything.
    ASSERT_FALSE(Text(254).empty());  // the real language file is in use
    // The service counts the failures across the calls: the first wrong password leaves 4
    // attempts, the fourth leaves 1, and the fifth, after the loop, locks the user out.
    for (int left = 4; left >= 1; --left) {
        m_prompts.QueuePassword(PasswordChoice::kGiven, "Wrong#2026");
        EXPECT_EQ(Run("an.nguyen"), LoginOutcome::kStay);
        const auto messages = m_ui.messages();
        ASSERT_FALSE(messages.empty());
        const MessageBoxRequest box = messages.back();
        EXPECT_EQ(box.message, MessageBoxHtml(FormatText(Text(254), {left})));
        EXPECT_EQ(box.icon, MessageIcon::kWarning);
    }
    m_prompts.QueuePassword(PasswordChoice::kGiven, "Wrong#2026");
    EXPECT_EQ(Run("an.nguyen"), LoginOutcome::kStay);
    ServiceReply locked;
    // A reply made by hand with the 300 seconds that the service is expected to report, so the
    // text comes from the same function that the flow uses.
    locked.tempLockoutDuration = 300;
    const auto messages = m_ui.messages();
    // Four warnings about attempts and one about the lock-out, gathered by the same user interface
    // over five calls.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages.back().message, MessageBoxHtml(LockoutMessage(locked, 1033)));
    EXPECT_EQ(messages.back().icon, MessageIcon::kWarning);
    EXPECT_EQ(Saved().restAPI.accessToken, "");
}

// For this user the first reply leaves the method open, so one more request asks for it between
// preLogin and login, and the sign-in then goes on as usual.
TEST_F(LoginFlowTest, AnUnreportedMethodIsAskedFor) {
    m_prompts.QueuePassword(PasswordChoice::kGiven, "Cuong#2026");
    ASSERT_EQ(Run("cuong.le"), LoginOutcome::kSignedIn);
    EXPECT_EQ(RequestPaths(), (std::vector<std::string>{kPre, kDiscover, kLogin}));
    EXPECT_NE(Logs().find("RESTful return {getTwoFactorMethod}: 200"), std::string::npos);
}

TEST_F(LoginFlowTest, AnUnknownMethodIsReportedByName) {
    test::TempDir scenarioDir;
    const std::string scenario = scenarioDir.file("sms.json");
    test::WriteFileBytes(scenario,
                         R"({"users":[{"userType":"USERNAME","user":"dung.pham","password":"Dung#2026",)"
                         R"("twoFactorMethod":"SMS"}]})");
    // A second service with its own users. The record has to point to it and be saved before the
    // flow runs, as the fixture's record names the other one.
    test::LocalServiceClient smsService(scenario);
    m_record.restAPI.service_url = smsService.service().serviceUrl();
    ASSERT_TRUE(m_context.Save(m_record));

    EXPECT_EQ(Run("dung.pham"), LoginOutcome::kStay);
    // The method's name is put into the text as the service sent it, so the user can tell which
    // one is not supported.
    ExpectOneBox(FormatText(Text(296), {"SMS"}), MessageIcon::kWarning);
    // The method is judged before the prompt, so the user does not type a password that could not
    // be used.
    EXPECT_EQ(m_prompts.asked, 0);
}

// A name made up of spaces, tabs or line breaks counts as empty. Each try shows its own error box
// and ends before the first request.
TEST_F(LoginFlowTest, AnEmptyUserNameSendsNothing) {
    for (const char* user : {"", "   ", "\t \n"}) {
        EXPECT_EQ(Run(user), LoginOutcome::kStay);
    }
    ASSERT_EQ(m_ui.messages().size(), 3u);
    for (const auto& box : m_ui.messages()) {
        EXPECT_EQ(box.message, MessageBoxHtml(Text(205)));
        EXPECT_EQ(box.icon, MessageIcon::kError);
    }
    EXPECT_TRUE(RequestPaths().empty());
}

TEST_F(LoginFlowTest, NoReplyToThePreLoginShowsText226) {
    value fault = value::object();
    fault["operation"] = value::string("auth/preLogin");
    // A 500 whose body is not JSON counts as no reply, so the general text is shown and the word
    // \"busy\" does not reach the user.
    fault["status"] = value::number(500);
    fault["body"] = value::string("busy");
    ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200);
    EXPECT_EQ(Run("an.nguyen"), LoginOutcome::kStay);
    ExpectOneBox(Text(226), MessageIcon::kError);
    EXPECT_EQ(m_prompts.asked, 0);
}

// Covers prompt answers that end the flow before auth/login. A password must have 6 to 32
// characters, so 5 and 33 are refused with text 239. For binh.tran an empty password gives text
// 238 instead, while for an.nguyen it would start a sign-in by approval.
TEST_F(LoginFlowTest, PromptAnswersThatSendNoSignIn) {
    struct Case {
        const char* user;
        PasswordChoice choice;
        std::string password;
        LoginOutcome outcome;
        int text;  // 0: no box
    };
    const Case cases[] = {
        {"an.nguyen", PasswordChoice::kCancelled, "", LoginOutcome::kCancelled, 0},
        {"an.nguyen", PasswordChoice::kForgotPassword, "", LoginOutcome::kResetPassword, 0},
        {"binh.tran", PasswordChoice::kCancelled, "", LoginOutcome::kCancelled, 0},
        {"binh.tran", PasswordChoice::kGiven, "", LoginOutcome::kStay, 238},  // "Login by ZAMET" needs one
        {"binh.tran", PasswordChoice::kGiven, "12345", LoginOutcome::kStay, 239},
        {"an.nguyen", PasswordChoice::kGiven, std::string(33, 'x'), LoginOutcome::kStay, 239},
    };
    for (const Case& c : cases) {
        // A fresh user interface for each row keeps the check for exactly one box independent of
        // the rows before it.
        test::ScriptedUserInterface ui(m_context.store());
        m_prompts.QueuePassword(c.choice, c.password);
        LoginFlow flow(m_context, m_record, ui, m_prompts, nullptr);
        EXPECT_EQ(flow.Run(c.user, "USERNAME"), c.outcome) << c.user << " '" << c.password << "'";
        if (c.text == 0) {
            EXPECT_TRUE(ui.messages().empty()) << c.user;
        } else {
            ASSERT_EQ(ui.messages().size(), 1u) << c.user;
            // Text 239 has placeholders for the two length limits; 238 is used as it stands.
            const std::string expected = c.text == 239 ? FormatText(Text(239), {6, 32}) : Text(c.text);
            EXPECT_EQ(ui.messages()[0].message, MessageBoxHtml(expected)) << c.user;
            EXPECT_EQ(ui.messages()[0].icon, MessageIcon::kError);
        }
    }
    // Other requests may have been sent, since the method must be known before the prompt. The
    // service is shared by the rows, so this covers them all.
    for (const std::string& path : RequestPaths()) {
        EXPECT_NE(path, kLogin);
    }
    EXPECT_TRUE(m_prompts.shownApps.empty());
}

TEST_F(LoginFlowTest, ApprovalSignIns) {
    struct Case {
        const char* user;
        const char* password;  // empty: "Login by ZAMET"
        PhoneAction phone;
        LoginOutcome outcome;
        const char* shown;  // the box's text; empty: none
        const char* logged;
    };
    const Case cases[] = {
        {"binh.tran", "Zamet#2026", PhoneAction::kApprove, LoginOutcome::kSignedIn, "",
         "Accepted on ZAMET Mobile App"},
        {"an.nguyen", "", PhoneAction::kApprove, LoginOutcome::kSignedIn, "", "Accepted on ZAMET Mobile App"},
        {"binh.tran", "Zamet#2026", PhoneAction::kReject, LoginOutcome::kStay,
         "The request was rejected on the ZAMET app", "responseCode: 3039, errorDescription: The request"},
        {"binh.tran", "Zamet#2026", PhoneAction::kCancel, LoginOutcome::kCancelled, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + std::to_string(static_cast<int>(c.phone)));
        // Writes back the record without a token. Otherwise the token of an approved row would
        // still be in the file when a later row checks that none was stored.
        ASSERT_TRUE(m_context.Save(m_record));  // nobody signed in
        test::ScriptedUserInterface ui(m_context.store());
        m_prompts.QueuePassword(PasswordChoice::kGiven, c.password);
        m_prompts.phone = c.phone;
        LoginFlow flow(m_context, m_record, ui, m_prompts, nullptr);
        EXPECT_EQ(flow.Run(c.user, "USERNAME"), c.outcome);

        EXPECT_EQ(m_prompts.shownApps.back(), Text(1));
        if (*c.shown == '\0') {
            EXPECT_TRUE(ui.messages().empty());
        } else {
            ASSERT_EQ(ui.messages().size(), 1u);
            EXPECT_EQ(ui.messages()[0].message, MessageBoxHtml(c.shown));
            EXPECT_EQ(ui.messages()[0].icon, MessageIcon::kError);
        }
        // The log grows over the rows, and an empty string is found in any text, so the last row
        // asks for no line here.
        EXPECT_NE(Logs().find(c.logged), std::string::npos);
        EXPECT_EQ(Saved().restAPI.accessToken.empty(), c.outcome != LoginOutcome::kSignedIn);
        EXPECT_EQ(Logs().find("Waiting dialog cancelled"), std::string::npos);
    }
}

// A sign-in that the service calls a success but that holds no access token is no sign-in: text 226, and the
// file stays as it was.
TEST_F(LoginFlowTest, ASignInReplyWithoutATokenStoresNothing) {
    // Valid JSON that still holds no usable token: the member is missing or empty, or the value is
    // an array, a string or a number where an object is needed. The array even contains a token,
    // which must not be taken.
    const char* const bodies[] = {R"({"error":0})", R"({"error":0,"accessToken":"","refreshToken":"r"})",
                                  R"([{"error":0,"accessToken":"a"}])", R"("signed in")", "0"};
    // These take the three ways to sign in: by password, by approval with a password, and by
    // approval with the password left empty. Each has to refuse such a reply.
    const char* const attempts[][2] = {
        {"an.nguyen", "Halden#2026"}, {"binh.tran", "Zamet#2026"}, {"an.nguyen", ""}};
    // The raw bytes are kept, so that even a rewrite with the same members in another form would
    // be noticed.
    const std::string before = test::ReadFileBytes(m_context.configPath());
    ASSERT_FALSE(before.empty());
    for (const char* body : bodies) {
        for (const auto& [user, password] : attempts) {
            SCOPED_TRACE(std::string(body) + " " + user + " '" + password + "'");
            test::ScriptedUserInterface ui(m_context.store());
            // Set again for each attempt, because a fault answers just the next sign-in.
            AnswerSignInWith(body);
            EXPECT_EQ(Attempt(ui, user, password), LoginOutcome::kStay);
            ASSERT_EQ(ui.messages().size(), 1u);
            EXPECT_EQ(ui.messages()[0].message, MessageBoxHtml(Text(226)));
            EXPECT_EQ(ui.messages()[0].icon, MessageIcon::kError);
            EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), before);
        }
    }
    EXPECT_NE(Logs().find("Sign-in reply without an access token"), std::string::npos);
}

// Two code paths write a service's message to the log, and both must shorten it. Otherwise one
// reply could fill the log with its whole text.
TEST_F(LoginFlowTest, AHugeServiceMessageIsLoggedCut) {
    const std::string message(900'000, 'm');  // the control interface takes up to 1 MiB
    value reply = value::object();
    reply["error"] = value::number(9999);
    reply["errorDescription"] = value::string(message);
    struct Case {
        const char* user;
        const char* password;
        const char* line;
    };
    // The password sign-in reports through ReportServiceError, the approval sign-in with its own line.
    const Case cases[] = {{"an.nguyen", "Halden#2026", "Error: 9999. Message: "},
                          {"binh.tran", "Zamet#2026", "responseCode: 9999, errorDescription: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        test::ScriptedUserInterface ui(m_context.store());
        AnswerSignInWith(reply.serialize());
        EXPECT_EQ(Attempt(ui, c.user, c.password), LoginOutcome::kStay);
        const std::string logs = Logs();
        const std::size_t line = logs.find(c.line);
        ASSERT_NE(line, std::string::npos);
        // Takes the text from the start of the message to the end of its line, so the length check
        // is not disturbed by other lines. If no line break follows, the count is larger than the
        // rest of the log and substr stops at its end.
        const std::string logged = logs.substr(line, logs.find('\n', line) - line);
        EXPECT_LT(logged.size(), 400u);
        // The mark gives the full size of the message before the cut, so the log still tells how
        // much was left out.
        EXPECT_NE(logged.find("[cut, 900000 bytes]"), std::string::npos);
    }
}

}  // namespace
}  // namespace halden
