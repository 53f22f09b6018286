// The account's e-mail change: the page's checks, and both steps against the local service.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account/AccountTestSupport.h"
#include "account/EmailChange.h"
#include "base/TextFormat.h"
#include "session/Reports.h"

namespace halden {
namespace {

using web::json::value;

constexpr char kOwnerEmail[] = "an.nguyen@example.vn";
constexpr char kNewEmail[] = "an.work@example.vn";

// Expected texts come from the language table by number, so rewording a text there does not break
// these tests.
std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

TEST(EmailInputTest, TheAddressIsCheckedAsTypedAndTheNewAddressCodeFirst) {
    test::MachineSettingsScope settings{{{"Path", HALDEN_SOURCE_DIR "/resources"}}};
    // The resource path is set before the reset, so the look-ups below run with it in force.
    ResetLanguageTable();
    // An empty optional means the address is accepted. Empty input has its own text, 272. The
    // other refusals share 270: no at sign, nothing after the last dot, or no dot in the part
    // after the at sign.
    const struct {
        const char* address;
        std::optional<std::string> refusal;
    } addresses[] = {
        {"", Text(272)},
        {"an.nguyen.example.vn", Text(270)},
        {"an@nguyen.", Text(270)},
        {"an.nguyen@localhost", Text(270)},
        {kNewEmail, std::nullopt},
        {" an@example.vn", std::nullopt},  // no trimming: the service judges the rest
    };
    for (const auto& c : addresses) {
        EXPECT_EQ(CheckNewEmail(c.address, kLangIdEnglish), c.refusal) << "'" << c.address << "'";
    }

    // With both codes empty the new address is named, so its code is looked at first. Only
    // emptiness counts here: "1" and "2" pass, and the service judges whether they are right.
    const struct {
        const char* oldCode;
        const char* newCode;
        std::optional<EmailCodeField> missing;
    } codes[] = {
        {"", "", EmailCodeField::kNewAddress},
        {"123456", "", EmailCodeField::kNewAddress},
        {"", "123456", EmailCodeField::kOldAddress},
        {"1", "2", std::nullopt},
    };
    for (const auto& c : codes) {
        EXPECT_EQ(MissingEmailCode(c.oldCode, c.newCode), c.missing)
            << "'" << c.oldCode << "' '" << c.newCode << "'";
    }
    ResetLanguageTable();
}

// The owner's address stored as the sign-in stores it.
class EmailChangeTest : public test::AccountTest {
  protected:
    EmailChangeTest() {
        // The address has to be in the saved file as well as in the session's record, because the
        // tests compare against what m_context.Load() reads back.
        m_session.record().restAPI.owner_email = kOwnerEmail;
        EXPECT_TRUE(m_session.Save());
    }

    // The newest code the service sent to `recipient`.
    std::string CodeSentTo(const std::string& recipient) { return m_service.LastCode(recipient); }

    // Runs the second step and collects in m_shown the addresses handed to the callback. An
    // m_shown that is still empty afterwards means the page was never told of a new address.
    EmailStepOutcome Confirm(const std::string& oldCode, const std::string& newCode) {
        return m_change.Confirm(m_user, nullptr, oldCode, newCode, [this](const std::string& address) {
            m_shown.push_back(address);
            m_user.RemoveTrayIcon();  // marks when the page was told, among the boxes
        });
    }

    // The owner's address as the service reports it.
    std::string ServiceEmail() {
        // Asks the service directly with the session's access token, so the answer does not depend
        // on what the change wrote to the local file.
        const auto answer =
            m_service.Post("owner/info", test::bodies::OwnerInfo(),
                           test::LocalServiceClient::Bearer(m_session.record().restAPI.accessToken));
        return answer.json.at("email").as_string();
    }

    MessageBoxRequest LastBox() const {
        const std::vector<MessageBoxRequest> boxes = m_user.messages();
        // With no box shown this gives a default request, so a comparison fails normally instead
        // of calling back() on an empty vector.
        return boxes.empty() ? MessageBoxRequest{} : boxes.back();
    }

    // One object has to serve both steps, since it holds the pending address between Request and
    // Confirm.
    EmailChange m_change{m_context};
    std::vector<std::string> m_shown;
};

TEST_F(EmailChangeTest, TheCodesSentToBothAddressesChangeItAndItIsStored) {
    const ConfigRecord before = m_context.Load();
    ASSERT_EQ(before.restAPI.owner_email, kOwnerEmail);
    EXPECT_EQ(m_change.Request(m_user, nullptr, kNewEmail), EmailStepOutcome::kDone);
    EXPECT_EQ(LastBox().message, MessageBoxHtml(Text(273)));
    EXPECT_EQ(LastBox().icon, MessageIcon::kInformation);
    EXPECT_EQ(LastBox().caption, Text(92));
    EXPECT_TRUE(m_context.Load() == before) << "nothing is stored before the codes";

    EXPECT_EQ(Confirm(CodeSentTo(kOwnerEmail), CodeSentTo(kNewEmail)), EmailStepOutcome::kDone);
    EXPECT_EQ(m_shown, std::vector<std::string>{kNewEmail});
    // The first ShowMessage belongs to Request. RemoveTrayIcon is the mark left by the callback in
    // Confirm, and the last ShowMessage is the box that reports the change.
    EXPECT_EQ(m_user.calls(), (std::vector<std::string>{"ShowMessage", "RemoveTrayIcon", "ShowMessage"}))
        << "the page shows the new address before the box";
    EXPECT_EQ(LastBox().message, MessageBoxHtml(Text(274)));
    // Both steps go to the same operation, so its name is expected twice, once for the request and
    // once for the codes.
    EXPECT_EQ(Operations(), (std::vector<std::string>{"owner/changeEmail", "owner/changeEmail"}));

    // Only the e-mail differs from the snapshot, so the comparison also fails if the change
    // touches another compared field of the record.
    ConfigRecord expected = before;
    expected.restAPI.owner_email = kNewEmail;
    EXPECT_TRUE(m_context.Load() == expected);
    EXPECT_EQ(ServiceEmail(), kNewEmail);
    const std::string logs = test::ReadLogs(m_context.dataFolder());
    // An empty code would be found at position 0, so this check also fails if the service has no
    // code to give.
    EXPECT_EQ(logs.find(CodeSentTo(kNewEmail)), std::string::npos) << "a code reached the log";
}

TEST_F(EmailChangeTest, WrongCodesShowTheAttemptsLeftAndTheRightOnesStillWork) {
    ASSERT_EQ(m_change.Request(m_user, nullptr, kNewEmail), EmailStepOutcome::kDone);
    const std::string oldCode = CodeSentTo(kOwnerEmail);
    const std::string newCode = CodeSentTo(kNewEmail);
    // One wrong code of the two is enough to use up an attempt. There are five attempts, so the
    // first row leaves 5 - 1 = 4 and the second 5 - 2 = 3. The extra digit makes each wrong code
    // differ from the right one.
    const struct {
        std::string oldCode;
        std::string newCode;
        int left;
    } wrong[] = {{oldCode + "1", newCode, 4}, {oldCode, newCode + "1", 3}};
    for (const auto& c : wrong) {
        EXPECT_EQ(Confirm(c.oldCode, c.newCode), EmailStepOutcome::kRefused);
        EXPECT_EQ(LastBox().message, MessageBoxHtml(FormatText(Text(264), {c.left})));
        EXPECT_EQ(LastBox().icon, MessageIcon::kWarning);
        EXPECT_EQ(LastBox().caption, Text(91));
    }
    EXPECT_EQ(m_context.Load().restAPI.owner_email, kOwnerEmail);
    EXPECT_TRUE(m_shown.empty());

    EXPECT_EQ(Confirm(oldCode, newCode), EmailStepOutcome::kDone);
    EXPECT_EQ(m_context.Load().restAPI.owner_email, kNewEmail);
}

TEST_F(EmailChangeTest, TheLastWrongCodeLocksAndTheLockOutIsShown) {
    ASSERT_EQ(m_change.Request(m_user, nullptr, kNewEmail), EmailStepOutcome::kDone);
    // All five attempts return kRefused, the locking one included, so only the text of the last
    // box tells a lock-out from a wrong code.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(Confirm("000000", "000000"), EmailStepOutcome::kRefused);
    }
    ServiceReply reply;
    bool lockout = false;
    // The expected text is built for both durations, and a match with either one is enough.
    for (const int seconds : {300, 299}) {  // the service's clock may pass a second meanwhile
        reply.tempLockoutDuration = seconds;
        lockout = lockout || LastBox().message == MessageBoxHtml(LockoutMessage(reply, kLangIdEnglish));
    }
    EXPECT_TRUE(lockout) << LastBox().message;
    EXPECT_EQ(LastBox().icon, MessageIcon::kWarning);
    EXPECT_EQ(m_context.Load().restAPI.owner_email, kOwnerEmail);
}

// A request that fails leaves the one before it in force: the codes of that one store its address, never
// the address of the request that failed.
TEST_F(EmailChangeTest, AFailedRequestKeepsTheAddressOfTheOneThatSucceeded) {
    ASSERT_EQ(m_change.Request(m_user, nullptr, kNewEmail), EmailStepOutcome::kDone);
    const std::string oldCode = CodeSentTo(kOwnerEmail);
    const std::string newCode = CodeSentTo(kNewEmail);

    Fault("owner/changeEmail", 502);
    // A 502 counts as no reply, while the next request gets an answer that says no. The two
    // outcomes differ, but neither may replace the pending address.
    EXPECT_EQ(m_change.Request(m_user, nullptr, "an.other@example.vn"), EmailStepOutcome::kNoReply);
    EXPECT_EQ(LastBox().message, MessageBoxHtml(Text(226)));
    EXPECT_EQ(m_change.Request(m_user, nullptr, kOwnerEmail), EmailStepOutcome::kRefused)
        << "the service turns down the current address";
    EXPECT_EQ(LastBox().icon, MessageIcon::kError);
    EXPECT_NE(test::ReadLogs(m_context.dataFolder()).find("Error: 3043. Message: "), std::string::npos);
    EXPECT_EQ(m_change.pendingAddress(), kNewEmail);

    // These codes were issued before the two failed requests. They still work, and the address
    // stored is the one they were issued for.
    EXPECT_EQ(Confirm(oldCode, newCode), EmailStepOutcome::kDone);
    EXPECT_EQ(m_context.Load().restAPI.owner_email, kNewEmail);
    EXPECT_EQ(ServiceEmail(), kNewEmail);
}

TEST_F(EmailChangeTest, ConfirmWithoutARequestSendsAnEmptyIdAndStoresNothing) {
    const ConfigRecord before = m_context.Load();
    EXPECT_EQ(Confirm("123456", "654321"), EmailStepOutcome::kRefused);
    EXPECT_EQ(LastBox().icon, MessageIcon::kError);
    // The fixture cleared the request list, so the single entry is the confirmation. Its body is
    // JSON text held inside a JSON string, which is why it is parsed a second time.
    const value requests = m_service.Control("GET", "/requests").json.at("requests");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(value::parse(requests.at(0).at("body").as_string()).at("requestID").as_string(), "");
    EXPECT_TRUE(m_context.Load() == before);

    // Spent codes are not kept either: after a change the next confirmation has no request.
    ASSERT_EQ(m_change.Request(m_user, nullptr, kNewEmail), EmailStepOutcome::kDone);
    ASSERT_EQ(Confirm(CodeSentTo(kOwnerEmail), CodeSentTo(kNewEmail)), EmailStepOutcome::kDone);
    // An empty pending address shows that the successful change used up its request.
    EXPECT_TRUE(m_change.pendingAddress().empty());
}

}  // namespace
}  // namespace halden
