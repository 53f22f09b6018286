// The passphrase change and reset of the credential menu against the local stand-in service, with a
// scripted user and dialog.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/LocalTime.h"
#include "base/TextFormat.h"
#include "config/LanguageTable.h"
#include "credentials/PassphraseOperations.h"
#include "session/Reports.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedResetPrompt.h"
#include "support/ScriptedUserInterface.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using web::json::value;

// Must be the id under which the service holds the credential: the page entry and the direct probe
// in PassphraseIs() both use it.
constexpr char kCredential[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";
// The passphrase the service holds for the credential when a test starts.
constexpr char kPassphrase[] = "An#123456";
constexpr char kNewPassphrase[] = "Fresh#2027";
// UTF-8 bytes written as escapes. A hex escape runs on while hex digits follow, so a letter from a
// to f straight after one would need the literal split.
constexpr char kName[] = "Nguy\xe1\xbb\x85n V\xc4\x83n An";
constexpr char kWrongCode[] = "abcd";  // the service's codes are digits

std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

class PassphraseOperationsTest : public ::testing::Test {
  protected:
    // The members, sign-in included, are built before this body runs. Clearing the request log
    // here leaves Operations() with what the test's own command sends.
    PassphraseOperationsTest() {
        ResetLanguageTable();
        m_service.Control("POST", "/requests/clear");
        // The page as the synchronisation leaves it: an entry for the demo user's RSA credential.
        m_page = m_session.record();
        CredentialEntry entry;
        entry.agreementUUID = kCredential;
        // Exactly one entry, so storage index 0 is valid while 1 and -1 are out of range.
        m_page.certStorage = {entry};
        EXPECT_TRUE(m_context.Save(m_page));
    }
    ~PassphraseOperationsTest() override { ResetLanguageTable(); }

    // Queues no answer to the opening question; tests that answer no, or expect no question, call
    // this directly.
    PassphraseOutcome Run(PassphraseOperation operation, int storageIndex = 0) {
        return RunPassphraseOperation(m_context, m_user, m_prompt, nullptr, operation,
                                      {m_page, storageIndex, kName});
    }
    // The user says yes to the question first.
    PassphraseOutcome RunConfirmed(PassphraseOperation operation) {
        m_user.QueueAnswer(MessageResult::kYes);
        return Run(operation);
    }

    std::string LastCode() { return m_service.LastCode(); }
    void QueueRightCode() {
        // The code is read when the dialog is asked, not when this is queued: it exists once the
        // command's first request has made the service issue one.
        m_prompt.Queue([this] { return ResetPromptAnswer{LastCode(), kNewPassphrase, kNewPassphrase}; });
    }

    // Taking also empties the list, so a second call in the same test shows just what was sent
    // since the first.
    std::vector<std::string> Operations() { return m_service.TakeOperations(); }

    void Fault(const char* operation, int status, const std::string& body = {}) {
        // ASSERT_TRUE needs a function returning void, and its failure leaves this helper, not the
        // calling test.
        ASSERT_TRUE(m_service.FailNext(operation, status, body));
    }

    // Whether the credential's passphrase on the service is `passphrase`: a change from it to itself is
    // refused by policy (3043) only when it is right.
    bool PassphraseIs(const std::string& passphrase) {
        value body = test::bodies::Base();
        body["credentialID"] = value::string(kCredential);
        body["oldPassphrase"] = value::string(passphrase);
        body["newPassphrase"] = value::string(passphrase);
        // Goes straight to the service, past the command under test, so the answer does not depend
        // on what the command reported.
        const int error =
            m_service.Post("credentials/changePassphrase", body, m_service.Bearer(m_page.restAPI.accessToken))
                .error();
        // Removes the probe's own request from the log, and with it anything not yet read: call
        // Operations() before PassphraseIs().
        m_service.Control("POST", "/requests/clear");
        return error == 3043;
    }

    // Compares the whole text, so the remaining time must match: a box made with 299 seconds left
    // fails the first round and matches the second. Icon and caption are judged at the first text
    // that matches.
    bool LockedOut(const MessageBoxRequest& box, MessageIcon icon) const {
        ServiceReply locked;
        for (const int seconds : {300, 299}) {  // the service's clock may pass a second meanwhile
            locked.tempLockoutDuration = seconds;
            if (box.message == MessageBoxHtml(LockoutMessage(locked, kLangIdEnglish))) {
                return box.icon == icon && box.caption == Text(91);
            }
        }
        return false;
    }

    std::string Logs() const { return test::ReadLogs(m_context.dataFolder()); }

    // Declaration order is construction order: the context comes first because the settings,
    // session and user interface take its folder or store, and the service must exist before the
    // session signs in to it.
    test::TestContext m_context;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_context.dataFolder()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    test::LocalServiceClient m_service;
    test::SignedInSession m_session{m_service, m_context.store()};
    test::ScriptedUserInterface m_user{m_context.store()};
    test::ScriptedResetPrompt m_prompt;
    // A copy of the session's record, so putting the entry into it leaves m_session.record() as it
    // was.
    ConfigRecord m_page;
};

TEST_F(PassphraseOperationsTest, ChangeAsksThenSetsTheNewPassphraseAndStoresNothing) {
    // Taken after the fixture has saved the page, so the comparison at the end covers just what
    // the command itself might write.
    const std::string fileBefore = test::ReadFileBytes(m_context.configPath());
    m_prompt.QueueTyped(kPassphrase, kNewPassphrase);
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kChange), PassphraseOutcome::kDone);

    // Read before PassphraseIs() below, which clears the request log.
    EXPECT_EQ(Operations(), std::vector<std::string>{"credentials/changePassphrase"});
    const auto boxes = m_user.messages();
    // An ASSERT, because the lines below index into the list: the question first, then the success
    // box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].message, MessageBoxHtml(FormatText(Text(244), {kName})));
    EXPECT_EQ(boxes[0].caption, Text(90));
    EXPECT_EQ(boxes[0].buttons, MessageButtons::kYesNo);
    EXPECT_EQ(boxes[0].icon, MessageIcon::kQuestion);
    EXPECT_EQ(boxes[1].message, MessageBoxHtml(Text(231)));
    EXPECT_EQ(boxes[1].caption, Text(92));
    EXPECT_EQ(boxes[1].icon, MessageIcon::kInformation);

    ASSERT_EQ(m_prompt.requests().size(), 1u);
    const ResetPromptRequest asked = m_prompt.requests()[0];
    EXPECT_EQ(asked.mode, ResetPromptMode::kSecret);
    EXPECT_EQ(asked.caption, Text(48));
    EXPECT_EQ(asked.firstLabel, Text(45));
    EXPECT_EQ(asked.newLabel, Text(46));
    EXPECT_EQ(asked.confirmationLabel, Text(47));

    EXPECT_TRUE(PassphraseIs(kNewPassphrase));
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), fileBefore);
    const std::string logs = Logs();
    EXPECT_NE(logs.find("RESTful return {Change Passphrase}: 200"), std::string::npos);
    EXPECT_EQ(logs.find(kPassphrase), std::string::npos) << "a passphrase reached the log";
    EXPECT_EQ(logs.find(kNewPassphrase), std::string::npos) << "a passphrase reached the log";
}

TEST_F(PassphraseOperationsTest, WrongOldPassphrasesAskAgainThenTheLockEndsTheCommand) {
    // Four wrong ones with the attempts left, then the right one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        m_prompt.QueueTyped("Wrong#123", kNewPassphrase);
    }
    // The right passphrase also sets the count of wrong ones back. Otherwise the first wrong one
    // of the next run would be the fifth and lock the credential at once.
    m_prompt.QueueTyped(kPassphrase, kNewPassphrase);
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kChange), PassphraseOutcome::kDone);
    auto boxes = m_user.messages();
    // The question, four errors and the success box. The errors count down the attempts left: 5 -
    // 1 = 4 in the first, 5 - 4 = 1 in the last.
    ASSERT_EQ(boxes.size(), 6u);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(boxes[attempt].message, MessageBoxHtml(FormatText(Text(262), {5 - attempt})));
        EXPECT_EQ(boxes[attempt].icon, MessageIcon::kError);
    }
    EXPECT_EQ(boxes[5].message, MessageBoxHtml(Text(231)));

    // Five wrong ones lock the credential: text 13, and the command ends.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_prompt.QueueTyped("Wrong#123", "Other#2028");
    }
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kChange), PassphraseOutcome::kRefused);
    boxes = m_user.messages();
    EXPECT_EQ(boxes.back().message, MessageBoxHtml(Text(13)));
    EXPECT_EQ(boxes.back().icon, MessageIcon::kError);
    // Requests add up over both runs: five dialogs in the first and five in the second, so none
    // was opened after the lock.
    EXPECT_EQ(m_prompt.requests().size(), 10u);
}

TEST_F(PassphraseOperationsTest, APolicyRefusalShowsTheServiceMessageAndAsksAgain) {
    m_prompt.QueueTyped(kPassphrase, "aaaaaaaa");  // one character repeated
    // The cancel answers the second dialog, the one opened by the refusal, and gives the command
    // its way out of asking again.
    m_prompt.QueueCancel();
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kChange), PassphraseOutcome::kCancelled);
    EXPECT_EQ(m_prompt.requests().size(), 2u);
    // Still the refusal's box: cancelling adds no message of its own.
    EXPECT_EQ(m_user.messages().back().icon, MessageIcon::kError);
    EXPECT_NE(Logs().find("Error: 3043. Message: "), std::string::npos);
    EXPECT_TRUE(PassphraseIs(kPassphrase));
}

TEST_F(PassphraseOperationsTest, ResetWithTheRightCodeSetsTheNewPassphrase) {
    QueueRightCode();
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kReset), PassphraseOutcome::kDone);

    // Both steps use the same path: the first request has a code sent, the second confirms it with
    // the new passphrase.
    EXPECT_EQ(Operations(),
              (std::vector<std::string>{"credentials/resetPassphrase", "credentials/resetPassphrase"}));
    const auto boxes = m_user.messages();
    // The question, the notice that follows the first request, and the success box after the
    // confirmation.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].message, MessageBoxHtml(FormatText(Text(268), {kName})));
    EXPECT_EQ(boxes[0].buttons, MessageButtons::kYesNo);
    EXPECT_EQ(boxes[1].message, MessageBoxHtml(Text(266)));
    EXPECT_EQ(boxes[1].icon, MessageIcon::kInformation);
    EXPECT_EQ(boxes[2].message, MessageBoxHtml(Text(276)));
    EXPECT_EQ(boxes[2].icon, MessageIcon::kInformation);

    ASSERT_EQ(m_prompt.requests().size(), 1u);
    const ResetPromptRequest asked = m_prompt.requests()[0];
    EXPECT_EQ(asked.mode, ResetPromptMode::kCode);
    EXPECT_EQ(asked.caption, Text(41));
    EXPECT_EQ(asked.firstLabel, Text(118));
    EXPECT_EQ(asked.newLabel, Text(46));
    EXPECT_EQ(asked.confirmationLabel, Text(47));
    EXPECT_TRUE(PassphraseIs(kNewPassphrase));
    EXPECT_EQ(Logs().find(LastCode()), std::string::npos) << "a code reached the log";
}

TEST_F(PassphraseOperationsTest, WrongCodesAskAgainOnTheSameRequestUntilTheLock) {
    // Letters cannot equal a code made of digits, so this is wrong whatever code the service
    // issues.
    m_prompt.QueueTyped(kWrongCode, kNewPassphrase);
    QueueRightCode();
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kReset), PassphraseOutcome::kDone);
    auto boxes = m_user.messages();
    ASSERT_EQ(boxes.size(), 4u);
    // The wrong code leaves 5 - 1 = 4 attempts. Its box is third, after the question and the
    // notice of the first step.
    EXPECT_EQ(boxes[2].message, MessageBoxHtml(FormatText(Text(264), {4})));
    EXPECT_EQ(boxes[2].icon, MessageIcon::kError);
    EXPECT_EQ(Operations().size(), 3u) << "one request, two confirmations";
    EXPECT_TRUE(PassphraseIs(kNewPassphrase));

    // The right code was counted back to five: five wrong ones now lock the credential.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_prompt.QueueTyped(kWrongCode, "Other#2028");
    }
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kReset), PassphraseOutcome::kRefused);
    EXPECT_TRUE(LockedOut(m_user.messages().back(), MessageIcon::kError)) << m_user.messages().back().message;
    // Two dialogs in the first run and five in the second; the lock opens no further one.
    EXPECT_EQ(m_prompt.requests().size(), 7u);

    // Locked: a new reset stops at its first step, with the warning icon of that step.
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kReset), PassphraseOutcome::kRefused);
    EXPECT_TRUE(LockedOut(m_user.messages().back(), MessageIcon::kWarning))
        << m_user.messages().back().message;
    // Still seven: the locked credential is refused before a dialog is shown.
    EXPECT_EQ(m_prompt.requests().size(), 7u);
    EXPECT_TRUE(PassphraseIs(kNewPassphrase));
}

TEST_F(PassphraseOperationsTest, NoReplyAtAnyStepIsReportedAndEndsTheCommand) {
    struct Case {
        const char* what;
        PassphraseOperation operation;
        const char* path;
        // Whether the fault is set while the dialog is open. Both reset steps share one path, so
        // this moment alone decides which of them fails.
        bool afterDialog;
    };
    const Case cases[] = {
        {"change", PassphraseOperation::kChange, "credentials/changePassphrase", true},
        {"reset request", PassphraseOperation::kReset, "credentials/resetPassphrase", false},
        {"reset confirmation", PassphraseOperation::kReset, "credentials/resetPassphrase", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh user and prompt for each case, so the last message and the dialog count belong
        // to that case alone.
        test::ScriptedUserInterface user{m_context.store()};
        test::ScriptedResetPrompt prompt;
        if (c.afterDialog) {
            prompt.Queue([&] {
                // By now the first reset request has been answered, so the fault meets the
                // confirmation. For a change, the request after the dialog is the first one.
                Fault(c.path, 502);
                // In the reset case the passphrase stands where the code belongs; that does not
                // matter, as the 502 comes in place of any verdict on it.
                return ResetPromptAnswer{kPassphrase, kNewPassphrase, kNewPassphrase};
            });
        } else {
            Fault(c.path, 502);
        }
        user.QueueAnswer(MessageResult::kYes);
        EXPECT_EQ(RunPassphraseOperation(m_context, user, prompt, nullptr, c.operation, {m_page, 0, kName}),
                  PassphraseOutcome::kNoReply);
        EXPECT_EQ(user.messages().back().message, MessageBoxHtml(Text(226)));
        EXPECT_EQ(user.messages().back().icon, MessageIcon::kError);
        // A reset whose first request fails must end before its dialog, hence no prompt for that
        // case.
        EXPECT_EQ(prompt.requests().size(), c.afterDialog ? 1u : 0u);
    }
    // Checked after all three cases: none of the failed exchanges may have changed the passphrase.
    EXPECT_TRUE(PassphraseIs(kPassphrase));
}

TEST_F(PassphraseOperationsTest, NoOrAMissingCredentialSendsNothing) {
    m_user.QueueAnswer(MessageResult::kNo);
    EXPECT_EQ(Run(PassphraseOperation::kChange), PassphraseOutcome::kNotStarted);
    m_user.QueueAnswer(MessageResult::kCancel);
    EXPECT_EQ(Run(PassphraseOperation::kReset), PassphraseOutcome::kNotStarted);
    EXPECT_EQ(m_user.messages().size(), 2u);

    // One past the single entry, then a negative index. No answer is queued for either, since the
    // index must be turned down before the question.
    EXPECT_EQ(Run(PassphraseOperation::kChange, 1), PassphraseOutcome::kNotStarted);
    EXPECT_EQ(Run(PassphraseOperation::kReset, -1), PassphraseOutcome::kNotStarted);
    EXPECT_EQ(m_user.messages().size(), 2u) << "no question for a credential the page does not hold";
    // Matches the run with index 1; the text for -1 would have a minus sign before the digit.
    EXPECT_NE(Logs().find("Certificate not found: 1"), std::string::npos);
    EXPECT_TRUE(Operations().empty());
    EXPECT_TRUE(m_prompt.requests().empty());
}

TEST_F(PassphraseOperationsTest, ADueTokenIsRefreshedFirstAndARefusedRefreshSignsOut) {
    const std::time_t signedIn = *ParseLocalTime(m_session.record().restAPI.loginedTime);
    // An hour after the sign-in the token is due, so the command must refresh it before its own
    // request.
    m_context.clock().StopAt(signedIn + 3600);
    m_prompt.QueueTyped(kPassphrase, kNewPassphrase);
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kChange), PassphraseOutcome::kDone);
    EXPECT_EQ(Operations(), (std::vector<std::string>{"auth/login", "credentials/changePassphrase"}));
    // The refresh is stored: the file now holds the stopped clock's time as the sign-in time.
    EXPECT_EQ(m_context.Load().restAPI.loginedTime, FormatLocalTime(signedIn + 3600));

    // The sign-in is gone on the service: the refresh is refused, and the program signs out.
    m_context.clock().StopAt(signedIn + 7200);
    // Status 200 with an error in the body is an answer that refuses, unlike the 502 of the
    // no-reply test; a refusal is what leads to signing out.
    Fault("auth/login", 200, R"({"error":3004,"errorDescription":"The sign-in has expired"})");
    EXPECT_EQ(RunConfirmed(PassphraseOperation::kReset), PassphraseOutcome::kRefreshFailed);
    // The refused refresh is the last request: the reset itself is not sent.
    EXPECT_EQ(Operations(), std::vector<std::string>{"auth/login"});
    EXPECT_EQ(m_user.messages().back().message, MessageBoxHtml("The sign-in has expired"));
    const std::vector<std::string> calls = m_user.calls();
    // Guards the iterator arithmetic below, which would step before the start of a shorter list.
    ASSERT_GE(calls.size(), 3u);
    // The order matters: quitting is posted first, then comes the wait, and the relaunch is last.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"PostQuit(0)", "Wait(1000ms)", "Relaunch"}));
    // Signing out reaches the file too: it asks for a new login and no longer lists the
    // credential.
    const ConfigRecord saved = m_context.Load();
    EXPECT_TRUE(saved.cache.requireLogin);
    EXPECT_TRUE(saved.certStorage.empty());
    // The one dialog is from the first run, the successful change.
    EXPECT_TRUE(m_prompt.requests().size() == 1u) << "no dialog after the lost sign-in";
}

}  // namespace
}  // namespace halden
