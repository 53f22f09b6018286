// The reset of a forgotten password against the local stand-in service, with a scripted user and dialog.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "session/Reports.h"
#include "signin/PasswordReset.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedResetPrompt.h"
#include "support/ScriptedUserInterface.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using web::json::value;

// The tests sign in with this after a reset and also search the logs for it, so it has to differ
// from the demo password and from any text the logs normally contain.
constexpr char kNewPassword[] = "Fresh#2027";
constexpr char kWrongCode[] = "abcd";  // the service's codes are digits

// Expected texts come from the language table by number, so a reworded table entry doesn't break a
// test. The language is fixed to English here, as it is for LockoutMessage below.
std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

// Each test gets a fresh data directory, service client, scripted user and dialog. A test queues
// the dialog's answers first, then calls Run, then compares the outcome with the message boxes,
// the operations the service saw and the logs.
class PasswordResetTest : public ::testing::Test {
  protected:
    // The service's address is known only once m_service exists, so the record is filled in and
    // saved here. EXPECT is used because the ASSERT macros contain a return statement, which a
    // constructor doesn't accept.
    PasswordResetTest() {
        ResetLanguageTable();
        m_record.restAPI.service_url = m_service.service().serviceUrl();
        m_record.proxy.enabled = false;
        EXPECT_TRUE(m_context.Save(m_record));
    }
    ~PasswordResetTest() override { ResetLanguageTable(); }

    // Each call builds a new PasswordReset, but m_ui and m_prompt are shared. After a second Run
    // in one test, their lists still hold the entries of the first.
    PasswordResetOutcome Run(const std::string& user = test::kDemoUser) {
        return PasswordReset(m_context, m_record, m_ui, m_prompt, nullptr).Run(user, "USERNAME");
    }

    // The newest code the service has sent.
    std::string LastCode() { return m_service.LastCode(); }

    // The code is read when the dialog asks for it, not when the answer is queued: at queueing
    // time the service hasn't sent one yet.
    void QueueRightCode() {
        m_prompt.Queue([this] { return ResetPromptAnswer{LastCode(), kNewPassword, kNewPassword}; });
    }

    std::vector<std::string> Operations() { return m_service.Operations(); }

    // The next request of `operation` is answered with `body`, or without one with `status`.
    void Fault(const char* operation, int status, const std::string& body = {}) {
        // A failed ASSERT leaves only this helper. The calling test runs on, although it is marked
        // as failed.
        ASSERT_TRUE(m_service.FailNext(operation, status, body));
    }

    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : m_ui.messages()) {
            texts.push_back(box.message);
        }
        return texts;
    }

    std::string Logs() const { return test::ReadLogs(m_data.path()); }

    // The order of these members matters. The settings and the context use the path of m_data, and
    // m_ui uses the context's store, so each must be declared after what it needs; destruction
    // then runs the other way round.
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    test::TestContext m_context{m_data.path()};
    test::LocalServiceClient m_service;
    test::ScriptedUserInterface m_ui{m_context.store()};
    test::ScriptedResetPrompt m_prompt;
    ConfigRecord m_record;
};

TEST_F(PasswordResetTest, TheRightCodeSetsTheNewPasswordAndStoresNothing) {
    // Taken before the run so that the stored configuration can be compared byte for byte
    // afterwards.
    const std::string fileBefore = test::ReadFileBytes(m_context.configPath());
    QueueRightCode();
    // The blanks around the name must not matter: the sign-in below with kDemoUser expects the new
    // password to be in force.
    EXPECT_EQ(Run("  an.nguyen "), PasswordResetOutcome::kReset);

    // The same operation appears twice: the first request has the code sent, the second confirms
    // it together with the new password.
    EXPECT_EQ(Operations(),
              (std::vector<std::string>{"auth/login", "owner/resetPassword", "owner/resetPassword"}));
    const auto boxes = m_ui.messages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].message, MessageBoxHtml(Text(266)));
    EXPECT_EQ(boxes[0].caption, Text(92));
    EXPECT_EQ(boxes[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(boxes[1].message, MessageBoxHtml(Text(252)));
    EXPECT_EQ(boxes[1].icon, MessageIcon::kInformation);

    // The dialog in its code mode with its own texts.
    ASSERT_EQ(m_prompt.requests().size(), 1u);
    const ResetPromptRequest asked = m_prompt.requests()[0];
    EXPECT_EQ(asked.mode, ResetPromptMode::kCode);
    EXPECT_TRUE(asked.caption.empty() && asked.firstLabel.empty() && asked.newLabel.empty() &&
                asked.confirmationLabel.empty());

    EXPECT_EQ(m_service.SignIn(test::kDemoUser, kNewPassword).error(), 0);
    // The old password must stop working, otherwise the reset would merely have added a second
    // one.
    EXPECT_NE(m_service.SignIn(test::kDemoUser, test::kDemoPassword).error(), 0);
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), fileBefore) << "a reset signs nobody in";
    const std::string logs = Logs();
    EXPECT_NE(logs.find("RESTful return {Login}: 200"), std::string::npos);
    EXPECT_NE(logs.find("RESTful status_code: 200"), std::string::npos);
    EXPECT_NE(logs.find("RESTful return {resetPw step2}: 200"), std::string::npos);
    EXPECT_EQ(logs.find(kNewPassword), std::string::npos) << "a password reached the log";
    // No newer code has been sent since, so this is the one typed above. An empty code would fail
    // the check too, because searching for an empty string finds it at position 0.
    EXPECT_EQ(logs.find(LastCode()), std::string::npos) << "a code reached the log";
}

// A wrong code leaves the request open: the dialog comes back empty and the same request is confirmed.
TEST_F(PasswordResetTest, AWrongCodeShowsTheAttemptsLeftAndAsksAgain) {
    struct Case {
        const char* what;
        std::string fault;  // the service's own answer when empty
        std::string shown;
        MessageIcon icon;
        bool logged;
    };
    // Without a fault the service counts for itself: the first wrong code out of five leaves 4. In
    // the other rows the number shown is the remainingCounter of the body, for example 2 in text
    // 264. Error 1004 is the one shown as an error and logged; 3073 and 3000 share text 256 and a
    // warning.
    const Case cases[] = {
        {"3073 from the service", "", FormatText(Text(256), {4}), MessageIcon::kWarning, false},
        {"1004", R"({"error":1004,"errorDescription":"Wrong code","remainingCounter":2})",
         FormatText(Text(264), {2}), MessageIcon::kError, true},
        {"3000", R"({"error":3000,"errorDescription":"Wrong","remainingCounter":1})",
         FormatText(Text(256), {1}), MessageIcon::kWarning, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round ends with a changed password, so the service is reset before the next one.
        m_service.Control("POST", "/reset");
        // The log is shared by all rounds. Searching from its present length finds just what this
        // round adds.
        const std::size_t logsBefore = Logs().size();
        test::ScriptedUserInterface ui{m_context.store()};
        test::ScriptedResetPrompt prompt;
        // The fault is set from inside the dialog because sending the code uses the same
        // operation. Set before Run, it would hit that first request instead of the confirmation.
        prompt.Queue([&] {
            if (!c.fault.empty()) {
                Fault("owner/resetPassword", 200, c.fault);
            }
            return ResetPromptAnswer{kWrongCode, kNewPassword, kNewPassword};
        });
        // The fault covered one request, so this second confirmation reaches the service itself
        // and succeeds with the real code.
        prompt.Queue([&] { return ResetPromptAnswer{LastCode(), kNewPassword, kNewPassword}; });
        EXPECT_EQ(PasswordReset(m_context, m_record, ui, prompt, nullptr).Run(test::kDemoUser, "USERNAME"),
                  PasswordResetOutcome::kReset);

        const auto boxes = ui.messages();
        // In order: the code was sent, the refusal, the success.
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[1].message, MessageBoxHtml(c.shown));
        EXPECT_EQ(boxes[1].caption, Text(91));
        EXPECT_EQ(boxes[1].icon, c.icon);
        EXPECT_EQ(boxes[2].message, MessageBoxHtml(Text(252)));
        EXPECT_EQ(prompt.requests().size(), 2u);
        EXPECT_EQ(Logs().find("Error: 1004. Message: Wrong code", logsBefore) != std::string::npos, c.logged);
        EXPECT_EQ(m_service.SignIn(test::kDemoUser, kNewPassword).error(), 0);
    }
}

TEST_F(PasswordResetTest, TheLastWrongCodeLocksTheAccountAndANewResetIsTurnedAway) {
    // Five wrong codes use up the attempts: the first four are answered with 4, 3, 2 and 1 left,
    // the fifth with the lock.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_prompt.QueueTyped(kWrongCode, kNewPassword);
    }
    EXPECT_EQ(Run(), PasswordResetOutcome::kRefused);
    ServiceReply locked;
    locked.tempLockoutDuration = 300;
    // Compares the whole text for either duration, so a box with a different remaining time or
    // another icon doesn't count as the lockout.
    const auto lockedOut = [&](const MessageBoxRequest& box) {
        for (const int seconds : {300, 299}) {  // the service's clock may pass a second meanwhile
            locked.tempLockoutDuration = seconds;
            if (box.message == MessageBoxHtml(LockoutMessage(locked, kLangIdEnglish))) {
                return box.icon == MessageIcon::kWarning;
            }
        }
        return false;
    };
    const auto boxes = m_ui.messages();
    ASSERT_EQ(boxes.size(), 6u);  // code sent, four attempts left, locked
    // Boxes 1 to 4 count down from 4, so box 4 is the one announcing a single attempt.
    EXPECT_EQ(boxes[4].message, MessageBoxHtml(FormatText(Text(256), {1})));
    EXPECT_TRUE(lockedOut(boxes[5])) << boxes[5].message;
    EXPECT_EQ(m_prompt.requests().size(), 5u);

    // Locked: the next reset stops at its request, before any code is sent.
    const std::size_t codesBefore = m_service.Control("GET", "/outbox").json.at("messages").size();
    EXPECT_EQ(Run(), PasswordResetOutcome::kRefused);
    EXPECT_TRUE(lockedOut(m_ui.messages().back())) << m_ui.messages().back().message;
    EXPECT_EQ(m_service.Control("GET", "/outbox").json.at("messages").size(), codesBefore);
    // Still the five dialogs of the first run: the locked reset didn't open another.
    EXPECT_EQ(m_prompt.requests().size(), 5u);
    EXPECT_EQ(m_service.SignIn(test::kDemoUser, test::kDemoPassword).error(), 0) << "the password stays";
}

TEST_F(PasswordResetTest, NoReplyAndRefusalsStopTheResetWithTheirReport) {
    // A status of 0 means that the connection is dropped without an answer. An empty `logged`
    // places no demand on the log, since an empty string is found in any text.
    struct Case {
        const char* what;
        const char* operation;
        int status;
        std::string body;
        bool afterCode;  // the fault hits the confirmation
        PasswordResetOutcome outcome;
        std::string shown;
        const char* logged;
    };
    // The rows pair each outcome with its text: kNoReply shows text 226, kRefused shows the
    // errorDescription of the service. A login answered with error 0 but no token counts as
    // kNoReply, not as a success.
    const Case cases[] = {
        {"login status", "auth/login", 502, "", false, PasswordResetOutcome::kNoReply, Text(226), ""},
        {"login without a token", "auth/login", 200, R"({"error":0})", false, PasswordResetOutcome::kNoReply,
         Text(226), ""},
        {"login refused", "auth/login", 200, R"({"error":3003,"errorDescription":"Channel refused"})", false,
         PasswordResetOutcome::kRefused, "Channel refused", "Error: 3003. Message: Channel refused"},
        {"request status", "owner/resetPassword", 500, "", false, PasswordResetOutcome::kNoReply, Text(226),
         ""},
        {"request dropped", "owner/resetPassword", 0, "", false, PasswordResetOutcome::kNoReply, Text(226),
         "http_exception: "},
        {"confirmation status", "owner/resetPassword", 503, "", true, PasswordResetOutcome::kNoReply,
         Text(226), ""},
        {"confirmation refused", "owner/resetPassword", 200,
         R"({"error":3007,"errorDescription":"Request expired"})", true, PasswordResetOutcome::kRefused,
         "Request expired", "Error: 3007. Message: Request expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_service.Control("POST", "/reset");
        test::ScriptedUserInterface ui{m_context.store()};
        test::ScriptedResetPrompt prompt;
        // A drop is described to the control interface directly, because Fault can express just a
        // status and a body.
        const auto fault = [&] {
            if (c.status == 0) {
                value drop = value::object();
                drop["operation"] = value::string(c.operation);
                drop["count"] = value::number(1);
                drop["drop"] = value::boolean(true);
                ASSERT_EQ(m_service.Control("POST", "/faults", drop).status, 200);
            } else {
                Fault(c.operation, c.status, c.body);
            }
        };
        // Request and confirmation share one operation, so the moment of setting the fault decides
        // which is hit: now for the first exchanges, from within the open dialog for the
        // confirmation.
        if (c.afterCode) {
            prompt.Queue([&] {
                fault();
                return ResetPromptAnswer{LastCode(), kNewPassword, kNewPassword};
            });
        } else {
            fault();
        }
        EXPECT_EQ(PasswordReset(m_context, m_record, ui, prompt, nullptr).Run(test::kDemoUser, "USERNAME"),
                  c.outcome);
        ASSERT_FALSE(ui.messages().empty());
        EXPECT_EQ(ui.messages().back().message, MessageBoxHtml(c.shown));
        EXPECT_EQ(ui.messages().back().icon, MessageIcon::kError);
        // The dialog opens only after the code has been requested successfully, so earlier faults
        // must leave it unopened.
        EXPECT_EQ(prompt.requests().size(), c.afterCode ? 1u : 0u);
        EXPECT_NE(Logs().find(c.logged), std::string::npos);
    }
    EXPECT_EQ(m_service.SignIn(test::kDemoUser, test::kDemoPassword).error(), 0) << "the password stays";
}

TEST_F(PasswordResetTest, UnknownUserIsTheServiceMessageAndCancelEndsQuietly) {
    // The refusal comes before any code is sent, hence one message box and no dialog.
    EXPECT_EQ(Run("nobody.here"), PasswordResetOutcome::kRefused);
    ASSERT_EQ(m_ui.messages().size(), 1u);
    EXPECT_EQ(m_ui.messages()[0].message, MessageBoxHtml("The user does not exist"));
    EXPECT_TRUE(m_prompt.requests().empty());

    m_prompt.QueueCancel();
    EXPECT_EQ(Run(), PasswordResetOutcome::kCancelled);
    // The newest box is still the one announcing the code, so cancelling added none of its own.
    EXPECT_EQ(Messages().back(), MessageBoxHtml(Text(266))) << "nothing after the code was sent";
    EXPECT_EQ(m_service.SignIn(test::kDemoUser, test::kDemoPassword).error(), 0);
}

}  // namespace
}  // namespace halden
