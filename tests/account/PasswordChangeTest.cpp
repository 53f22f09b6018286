// The password page's checks, and the change itself against the local service.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account/AccountTestSupport.h"
#include "account/PasswordChange.h"
#include "base/LocalTime.h"
#include "base/TextFormat.h"
#include "config/LanguageTable.h"
#include "session/Reports.h"

namespace halden {
namespace {

std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

// The length message names both limits, 6 and 32, and is the same for the old and the new
// password.
std::string LengthText() {
    return FormatText(Text(247), {6, 32});
}

// Each row fails one check while the fields looked at later may be wrong too, so the expected text
// shows which check comes first. In the first row all three fields are empty, yet only the missing
// old password, 248, is reported.
TEST(PasswordInputTest, StopsAtTheFirstCheckThatFails) {
    test::MachineSettingsScope settings{{{"Path", HALDEN_SOURCE_DIR "/resources"}}};
    ResetLanguageTable();
    const std::string thirtyThree(33, 'a');
    // Eleven letters of two bytes each: 11 UTF-16 units, 22 bytes.
    const std::string accented =
        "\xc3\xa0\xc3\xa1\xc3\xa2\xc3\xa3\xc3\xa8\xc3\xa9\xc3\xaa\xc3\xac\xc3\xad\xc3\xb2\xc3\xb3";
    struct Case {
        PasswordInput input;
        std::optional<std::string> expected;
    };
    // The length limits are inclusive. An old password of 5 characters is refused and one of 6
    // passes; a new one of 32 passes and one of 33 is refused. The accented text counts 11 units,
    // so one copy fits and three copies make 33.
    const Case cases[] = {
        {{"", "", ""}, Text(248)},
        {{"12345", "", ""}, LengthText()},  // the old one's length before the new one is looked at
        {{thirtyThree, "new-pass", "new-pass"}, LengthText()},
        {{"old-pass", "", ""}, Text(249)},
        {{"old-pass", "old-pass", "old-pass"}, Text(294)},
        {{"old-pass", "Old-pass", ""}, Text(250)},  // exact comparison: case counts
        {{"old-pass", "new-pass", "new-pas"}, Text(251)},
        {{"old-pass", "new", "new"}, LengthText()},
        {{"old-pass", thirtyThree, thirtyThree}, LengthText()},
        {{"old-pass", " new-pass ", " new-pass "}, std::nullopt},  // no trimming
        {{"old-pass", accented + accented + accented, accented + accented + accented}, LengthText()},  // 33
        {{"123456", std::string(32, 'b'), std::string(32, 'b')}, std::nullopt},
        {{"old-pass", accented, accented}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPasswordInput(c.input, kLangIdEnglish), c.expected)
            << "'" << c.input.oldPassword << "' '" << c.input.newPassword << "' '" << c.input.confirmation
            << "'";
    }
    ResetLanguageTable();
}

class PasswordChangeTest : public test::AccountTest {
  protected:
    // Gives the new password as its own confirmation, so a mismatch between those two cannot be
    // the reason for a refusal in the tests below.
    PasswordChangeOutcome Change(const std::string& oldPassword, const std::string& newPassword) {
        return ChangePassword(m_context, m_user, nullptr, {oldPassword, newPassword, newPassword},
                              [this] { m_user.RemoveTrayIcon(); });  // stands for emptying the edits
    }
};

TEST_F(PasswordChangeTest, RightPasswordChangesItAndEmptiesTheEditsBeforeTheBox) {
    const ConfigRecord before = m_context.Load();
    EXPECT_EQ(Change(test::kDemoPassword, "Halden#2027"), PasswordChangeOutcome::kChanged);
    EXPECT_EQ(Operations(), std::vector<std::string>{"owner/changePassword"});
    // The callback's mark comes before the box, so the typed passwords are already gone from the
    // page while the message is open.
    EXPECT_EQ(m_user.calls(), (std::vector<std::string>{"RemoveTrayIcon", "ShowMessage"}));
    ASSERT_EQ(m_user.messages().size(), 1u);
    EXPECT_EQ(m_user.messages()[0].message, MessageBoxHtml(Text(252)));
    EXPECT_EQ(m_user.messages()[0].caption, Text(92));
    EXPECT_EQ(m_user.messages()[0].icon, MessageIcon::kInformation);
    EXPECT_TRUE(m_context.Load() == before) << "a password change stores nothing";
    // Signing in at the service itself proves the change from both sides: the new password is
    // accepted and the old one no longer is.
    EXPECT_EQ(m_service.SignIn(test::kDemoUser, "Halden#2027").error(), 0);
    EXPECT_NE(m_service.SignIn(test::kDemoUser, test::kDemoPassword).error(), 0);
}

TEST_F(PasswordChangeTest, WrongPasswordsShowTheAttemptsLeftThenTheLockOut) {
    // Five attempts are allowed, so the four rounds announce 4, 3, 2 and 1 left. The fifth wrong
    // password comes after the loop because its message is a different one.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(Change("Wrong#2026", "Halden#2027"), PasswordChangeOutcome::kRefused);
        const MessageBoxRequest box = m_user.messages().back();
        EXPECT_EQ(box.message, MessageBoxHtml(FormatText(Text(256), {5 - attempt})));
        EXPECT_EQ(box.icon, MessageIcon::kWarning);
    }
    // The last attempt locks: the lock-out message with the seconds the lock has left.
    const auto lockedOut = [this] {
        ServiceReply locked;
        // Reads the newest box on every call, so the same check serves both the attempt that locks
        // and the one made during the lock.
        const std::string shown = m_user.messages().back().message;
        for (const int seconds : {300, 299}) {  // the service's clock may pass a second meanwhile
            locked.tempLockoutDuration = seconds;
            if (shown == MessageBoxHtml(LockoutMessage(locked, kLangIdEnglish))) {
                return true;
            }
        }
        return false;
    };
    EXPECT_EQ(Change("Wrong#2026", "Halden#2027"), PasswordChangeOutcome::kRefused);
    EXPECT_TRUE(lockedOut()) << m_user.messages().back().message;
    // Locked: even the right password is turned away.
    EXPECT_EQ(Change(test::kDemoPassword, "Halden#2027"), PasswordChangeOutcome::kRefused);
    // The lock-out text has to appear again, and not a count of attempts, because the service does
    // not weigh the password while the lock lasts.
    EXPECT_TRUE(lockedOut()) << m_user.messages().back().message;
    EXPECT_EQ(m_user.messages().back().icon, MessageIcon::kWarning);
    EXPECT_EQ(m_user.messages().back().caption, Text(91));
}

TEST_F(PasswordChangeTest, RefusalsNoReplyAndBadInputAreReportedAndChangeNothing) {
    // The service's own policy: one character repeated.
    EXPECT_EQ(Change(test::kDemoPassword, "aaaaaaaa"), PasswordChangeOutcome::kRefused);
    // A refusal by policy carries the error icon and is logged with its number, unlike a wrong
    // password, which shows a warning with the attempts left.
    EXPECT_EQ(m_user.messages().back().icon, MessageIcon::kError);
    EXPECT_NE(test::ReadLogs(m_context.dataFolder()).find("Error: 3043. Message: "), std::string::npos);

    Fault("owner/changePassword", 502);
    // A 502 is reported as no reply with text 226, apart from the refusals in which the service
    // gave a reason.
    EXPECT_EQ(Change(test::kDemoPassword, "Halden#2027"), PasswordChangeOutcome::kNoReply);
    EXPECT_EQ(m_user.messages().back().message, MessageBoxHtml(Text(226)));

    // Taking the operations here empties the list, so the check below covers only the call with
    // bad input and not the two requests before it.
    Operations();
    EXPECT_EQ(Change(test::kDemoPassword, test::kDemoPassword), PasswordChangeOutcome::kInvalidInput);
    EXPECT_EQ(m_user.messages().back().message, MessageBoxHtml(Text(294)));
    EXPECT_TRUE(Operations().empty()) << "bad input is refused before anything is sent";
    // None of the three failed changes may have reached the account, so the original password must
    // still sign in.
    EXPECT_EQ(m_service.SignIn(test::kDemoUser, test::kDemoPassword).error(), 0)
        << "the password is unchanged";
    const std::string logs = test::ReadLogs(m_context.dataFolder());
    EXPECT_EQ(logs.find(test::kDemoPassword), std::string::npos) << "a password reached the log";
}

TEST_F(PasswordChangeTest, TokenDueIsRefreshedFirstAndARefusedRefreshSignsOut) {
    // The stored sign-in time is text in local time. It is parsed once, and the later clock
    // positions are counted from it.
    const std::time_t signedIn = *ParseLocalTime(m_session.record().restAPI.loginedTime);
    // An hour after the sign-in the token is due for renewal, so the change has to send auth/login
    // before its own request.
    m_context.clock().StopAt(signedIn + 3600);
    EXPECT_EQ(Change(test::kDemoPassword, "Halden#2027"), PasswordChangeOutcome::kChanged);
    EXPECT_EQ(Operations(), (std::vector<std::string>{"auth/login", "owner/changePassword"}));
    // The renewal moves the stored sign-in time forward, so the next one is counted from signedIn
    // + 3600.
    EXPECT_EQ(m_context.Load().restAPI.loginedTime, FormatLocalTime(signedIn + 3600));

    // This is 7200 - 3600 = 3600 seconds after the renewed sign-in, so the token is due again, and
    // this time the service refuses to renew it.
    m_context.clock().StopAt(signedIn + 7200);
    Fault("auth/login", 200, R"({"error":3004,"errorDescription":"The sign-in has expired"})");
    // The first change took effect, so the old password given here is the one set above.
    EXPECT_EQ(Change("Halden#2027", "Halden#2028"), PasswordChangeOutcome::kRefreshFailed);
    // Only the renewal was sent: once it is refused, the password request does not go out.
    EXPECT_EQ(Operations(), std::vector<std::string>{"auth/login"});
    // A refused renewal ends like a lost sign-in, with a relaunch and a saved record that demands
    // a login.
    EXPECT_EQ(m_user.calls().back(), "Relaunch");
    EXPECT_TRUE(m_context.Load().cache.requireLogin);
}

}  // namespace
}  // namespace halden
