// A credential's authorization e-mail and phone change against the local service: both steps with the
// codes the service sent to the old and the new contact, and every way it can stop.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "account/AccountTestSupport.h"
#include "base/TextFormat.h"
#include "credentials/ContactChange.h"
#include "session/Reports.h"

namespace halden {
namespace {

using web::json::value;

// Drives ChangeCredentialContact from start to end with a scripted user in place of the dialogs. A
// test queues its answers in m_prompts, may arrange a service failure with Fault, and then calls
// Change, which goes through the dialogs before it returns, so the answers have to be queued
// first. The code answers are functions rather than values, because the codes they read come into
// being during that call. Afterwards the tests compare the outcome with the recorded dialogs, the
// message boxes, the operations the service received and the saved record.
constexpr char kRsa[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kEc[] = "a1f0c2d4-0002-4a5b-9c6d-7e8f90a1b2c3";
// The service holds this address for the RSA credential as well: one test clears the stored copy
// and still expects to see it in the dialog, so the two must stay equal.
constexpr char kRsaEmail[] = "an.nguyen@example.vn";
constexpr char kEcPhone[] = "0901234567";

std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

// The number becomes a one-element argument list for FormatText: Text(264, 4) is text 264 with the
// 4 attempts left filled in.
std::string Text(int number, int argument) {
    return FormatText(Text(number), {argument});
}

// The user at the contact dialog: each dialog is answered by the next scripted answer, which may read
// the outbox at that moment. Every dialog is recorded as "<step> <current>".
class ScriptedContactPrompts : public ContactPrompts {
  public:
    using Answer = std::function<ContactDialogAnswer()>;

    // Answers are used front to back, one for each dialog, so they are queued in the order in
    // which the dialogs will open. The function runs when its dialog opens, not here.
    void Queue(Answer answer) { m_answers.push_back(std::move(answer)); }
    void Queue(ContactDialogResult result, ContactFields fields = {}) {
        // Captured by value, because the parameters are gone by the time the dialog opens.
        // Wrapping a fixed answer in a function lets both kinds share one queue.
        Queue([=] { return ContactDialogAnswer{result, fields}; });
    }

    // Checks that the flow asks for the kind under test and in English, records the dialog, then
    // lets the next scripted answer decide the result.
    ContactDialogAnswer AskContact(ContactKind kind, ContactStep step, const std::string& current,
                                   std::int32_t langId) override {
        EXPECT_EQ(kind, m_kind);
        EXPECT_EQ(langId, kLangIdEnglish);
        // The tests expect an empty `current` at the code step, which is why their entries read
        // "codes " with a trailing space.
        dialogs.push_back((step == ContactStep::kContact ? "contact " : "codes ") + current);
        // A dialog too many fails the test and gets a default answer, since calling front() on an
        // empty deque is undefined.
        if (m_answers.empty()) {
            ADD_FAILURE() << "unscripted dialog";
            return {};
        }
        // Moved into a local first, so that popping its slot does not destroy the function about
        // to be called.
        Answer answer = std::move(m_answers.front());
        m_answers.pop_front();
        return answer();
    }

    // Must be set before the flow starts, as AskContact compares the kind of each dialog with it.
    void SetKind(ContactKind kind) { m_kind = kind; }
    std::vector<std::string> dialogs;

  private:
    ContactKind m_kind = ContactKind::kEmail;
    std::deque<Answer> m_answers;
};

// The demo user signed in, with its two credentials stored as a synchronisation leaves them: the RSA one
// with an authorization e-mail, the EC one with an authorization phone.
class ContactChangeTest : public test::AccountTest {
  protected:
    ContactChangeTest() {
        CredentialEntry rsa;
        rsa.agreementUUID = kRsa;
        rsa.authorizationEmail = kRsaEmail;
        CredentialEntry ec;
        ec.agreementUUID = kEc;
        ec.authorizationPhone = kEcPhone;
        // The order matters: the tests read certStorage[0] as the e-mail credential and
        // certStorage[1] as the phone credential.
        m_session.record().certStorage = {rsa, ec};
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(m_session.Save());
    }

    ContactChangeResult Change(ContactKind kind, const std::string& credentialID = kRsa) {
        m_prompts.SetKind(kind);
        // The final 7 comes back in the log line "Certificate not found: 7" when no stored entry
        // has the id, which the last test looks for.
        return ChangeCredentialContact(m_context, m_user, m_prompts, nullptr, kind, credentialID, 7);
    }

    // The newest code the service sent to `recipient`.
    std::string CodeSentTo(const std::string& recipient) { return m_service.LastCode(recipient); }

    // The code step answered with the codes sent to `oldContact` and `newContact`, spoilt as asked.
    void QueueCodes(const std::string& oldContact, const std::string& newContact, bool wrongOld = false,
                    bool wrongNew = false) {
        // The codes are looked up when the dialog opens, because the service sends them during the
        // change and has none for it while the test is still queueing.
        m_prompts.Queue([=, this] {
            std::string oldCode = CodeSentTo(oldContact);
            std::string newCode = CodeSentTo(newContact);
            // An appended digit makes the code differ from the sent one whatever its value: 123456
            // would become 1234569. Overwriting a digit could hit the same digit by chance.
            if (wrongOld) {
                oldCode += "9";
            }
            if (wrongNew) {
                newCode += "9";
            }
            return ContactDialogAnswer{ContactDialogResult::kOk, {oldCode, newCode}};
        });
    }

    // The contact step reads the second field, where the code step has the new contact's code. The
    // first field, which holds the old contact's code there, stays empty.
    void QueueNewContact(const std::string& contact) {
        m_prompts.Queue(ContactDialogResult::kOk, {"", contact});
    }

    // The service's own contact of a credential.
    std::string ServiceContact(const std::string& credentialID, const char* field) {
        // Copied out of the reply, which is a temporary and gone after this statement; a reference
        // into it would dangle.
        const value credentials = m_service.Control("GET", "/credentials").json.at("credentials");
        for (const value& credential : credentials.as_array()) {
            if (credential.at("credentialID").as_string() == credentialID) {
                return credential.at(field).as_string();
            }
        }
        // An unknown id thus shows up as a readable mismatch in the caller's comparison.
        return "(no such credential)";
    }

    std::vector<std::string> Boxes() const {
        std::vector<std::string> boxes;
        for (const MessageBoxRequest& box : m_user.messages()) {
            boxes.push_back(box.message);
        }
        return boxes;
    }

    // Loads the record anew, so that a test compares what was stored and not the session's copy in
    // memory.
    ConfigRecord Saved() const { return m_context.Load(); }

    ScriptedContactPrompts m_prompts;
};

TEST_F(ContactChangeTest, TheCodesSentToTheOldAndTheNewContactChangeIt) {
    // `typed` and `serviceForm` differ for the phone: "090 555 1234" is stored locally with its
    // spaces, while the service keeps "0905551234". The e-mail address is the same in both places.
    const struct {
        ContactKind kind;
        const char* credentialID;
        const char* current;
        const char* typed;
        const char* serviceForm;
        const char* operation;
        int codesSent;
        int changed;
    } cases[] = {
        {ContactKind::kEmail, kRsa, kRsaEmail, "an.work@example.vn", "an.work@example.vn",
         "credentials/changeEmail", 266, 277},
        {ContactKind::kPhone, kEc, kEcPhone, "090 555 1234", "0905551234", "credentials/changePhone", 279,
         278},
    };
    // The phone pass runs on what the e-mail pass has left. So `before` is loaded anew each time,
    // the dialogs are cleared, and the boxes, which pile up in m_user, are read from the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const ConfigRecord before = Saved();
        m_prompts.dialogs.clear();
        QueueNewContact(c.typed);
        QueueCodes(c.current, c.typed);

        const ContactChangeResult result = Change(c.kind, c.credentialID);
        EXPECT_EQ(result.outcome, ContactChangeOutcome::kChanged);
        EXPECT_EQ(result.newContact, c.typed);
        EXPECT_EQ(m_prompts.dialogs,
                  (std::vector<std::string>{std::string("contact ") + c.current, "codes "}));
        // Both steps use the same operation: the first call submits the new contact and has the
        // codes sent, the second submits the codes.
        EXPECT_EQ(Operations(), (std::vector<std::string>{c.operation, c.operation}))
            << "a stored contact needs no question to the service";
        // Guards the size() - 2 below, which would wrap around to a huge index with fewer than two
        // boxes.
        ASSERT_GE(m_user.messages().size(), 2u);
        const auto boxes = m_user.messages();
        EXPECT_EQ(boxes[boxes.size() - 2].message, MessageBoxHtml(Text(c.codesSent)));
        EXPECT_EQ(boxes.back().message, MessageBoxHtml(Text(c.changed)));
        EXPECT_EQ(boxes.back().icon, MessageIcon::kInformation);
        EXPECT_EQ(boxes.back().caption, Text(92));

        // Stored as typed in the credential's entry, and nothing else changed.
        ConfigRecord expected = before;
        // Index 0 is the RSA entry and 1 the EC one, as the fixture stores them. The std::string
        // makes this a comparison of text and not of two pointers.
        CredentialEntry& entry = expected.certStorage[c.credentialID == std::string(kRsa) ? 0 : 1];
        (c.kind == ContactKind::kEmail ? entry.authorizationEmail : entry.authorizationPhone) = c.typed;
        EXPECT_TRUE(Saved() == expected);
        EXPECT_EQ(ServiceContact(c.credentialID,
                                 c.kind == ContactKind::kEmail ? "authorizationEmail" : "authorizationPhone"),
                  c.serviceForm);
    }
    const std::string logs = test::ReadLogs(m_context.dataFolder());
    EXPECT_EQ(logs.find(CodeSentTo("an.work@example.vn")), std::string::npos) << "a code reached the log";
}

TEST_F(ContactChangeTest, AWrongCodeShowsTheAttemptsLeftAndAsksForTheCodesAgain) {
    const struct {
        ContactKind kind;
        const char* credentialID;
        const char* current;
        const char* typed;
        bool wrongOld;
        int wrongText;
    } cases[] = {
        {ContactKind::kEmail, kRsa, kRsaEmail, "an.work@example.vn", true, 264},
        {ContactKind::kEmail, kRsa, "an.work@example.vn", "an.home@example.vn", false, 264},
        {ContactKind::kPhone, kEc, kEcPhone, "0905551234", true, 263},
        {ContactKind::kPhone, kEc, "0905551234", "0907771234", false, 263},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.wrongOld ? ": old code wrong" : ": new code wrong"));
        m_prompts.dialogs.clear();
        QueueNewContact(c.typed);
        // Exactly one code is spoilt: the old one when wrongOld is true, otherwise the new one.
        // The next answer then gives both codes as sent.
        QueueCodes(c.current, c.typed, c.wrongOld, !c.wrongOld);
        QueueCodes(c.current, c.typed);

        EXPECT_EQ(Change(c.kind, c.credentialID).outcome, ContactChangeOutcome::kChanged);
        // The contact, the spoilt codes and the right codes.
        EXPECT_EQ(m_prompts.dialogs.size(), 3u);
        const auto boxes = m_user.messages();
        ASSERT_GE(boxes.size(), 3u);
        const MessageBoxRequest& wrong = boxes[boxes.size() - 2];
        // One wrong code of the five that lock a credential leaves 4. The second row expects 4
        // again, although the first already spent an attempt on the same credential, so a
        // completed change restores the count.
        EXPECT_EQ(wrong.message, MessageBoxHtml(Text(c.wrongText, 4)));
        EXPECT_EQ(wrong.icon, MessageIcon::kWarning);
        EXPECT_EQ(wrong.caption, Text(91));
        const ConfigRecord saved = Saved();
        const CredentialEntry& entry = saved.certStorage[c.kind == ContactKind::kEmail ? 0 : 1];
        EXPECT_EQ(c.kind == ContactKind::kEmail ? entry.authorizationEmail : entry.authorizationPhone,
                  c.typed);
        Operations();
    }
}

TEST_F(ContactChangeTest, ResendAsksForNewCodesForTheSameContact) {
    QueueNewContact("an.work@example.vn");
    m_prompts.Queue(ContactDialogResult::kResend);
    // Runs after the resend, so it reads the newest codes and not those of the first request.
    QueueCodes(kRsaEmail, "an.work@example.vn");

    EXPECT_EQ(Change(ContactKind::kEmail).outcome, ContactChangeOutcome::kChanged);
    EXPECT_EQ(m_prompts.dialogs,
              (std::vector<std::string>{std::string("contact ") + kRsaEmail, "codes ", "codes "}));
    // The request, its repetition for the resend, and the codes.
    EXPECT_EQ(Operations(), std::vector<std::string>(3, "credentials/changeEmail"));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{MessageBoxHtml(Text(266)), MessageBoxHtml(Text(266)),
                                                 MessageBoxHtml(Text(277))}));
    EXPECT_EQ(Saved().certStorage[0].authorizationEmail, "an.work@example.vn");
}

TEST_F(ContactChangeTest, WithoutAStoredContactTheServiceIsAskedAndNothingIsStored) {
    // An empty stored address makes the flow ask credentials/info, and the dialog then shows the
    // service's address. The session record has to be saved for the flow to see the change.
    m_session.record().certStorage[0].authorizationEmail.clear();
    ASSERT_TRUE(m_session.Save());
    m_prompts.Queue(ContactDialogResult::kCancel);

    EXPECT_EQ(Change(ContactKind::kEmail).outcome, ContactChangeOutcome::kCancelled);
    EXPECT_EQ(m_prompts.dialogs, std::vector<std::string>{std::string("contact ") + kRsaEmail});
    EXPECT_EQ(Operations(), std::vector<std::string>{"credentials/info"});
    EXPECT_TRUE(Saved().certStorage[0].authorizationEmail.empty()) << "the service's contact is only shown";
    EXPECT_TRUE(m_user.messages().empty());

    // The service cannot tell: no dialog.
    Fault("credentials/info", 502);
    EXPECT_EQ(Change(ContactKind::kEmail).outcome, ContactChangeOutcome::kNoCurrent);
    // This time a reply arrives, with status 200, but it carries an error. The user then sees the
    // service's own description in place of text 226, and the error is logged; the outcome is the
    // same.
    Fault("credentials/info", 200, R"({"error":3006,"errorDescription":"Unknown credential"})");
    EXPECT_EQ(Change(ContactKind::kEmail).outcome, ContactChangeOutcome::kNoCurrent);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{MessageBoxHtml(Text(226)), "Unknown credential"}));
    EXPECT_EQ(m_user.messages().back().icon, MessageIcon::kError);
    // Still the one dialog of the first call, as neither failed lookup opened another.
    EXPECT_EQ(m_prompts.dialogs.size(), 1u);
    EXPECT_NE(test::ReadLogs(m_context.dataFolder()).find("Error: 3006. Message: Unknown credential"),
              std::string::npos);
}

TEST_F(ContactChangeTest, ARefusedContactShowsTheServiceMessageAndAsksForTheCodesAgain) {
    QueueNewContact("blocked@example.vn");
    QueueCodes(kRsaEmail, "blocked@example.vn");
    m_prompts.Queue(ContactDialogResult::kCancel);

    // The refusal arrives with the answer to the codes and does not end the flow, so the outcome
    // comes from the cancel in the third dialog.
    EXPECT_EQ(Change(ContactKind::kEmail).outcome, ContactChangeOutcome::kCancelled);
    EXPECT_EQ(m_prompts.dialogs.size(), 3u);
    // The first box announces the codes, the second is the refusal.
    ASSERT_EQ(m_user.messages().size(), 2u);
    const MessageBoxRequest refused = m_user.messages()[1];
    EXPECT_EQ(refused.message, MessageBoxHtml("This e-mail address cannot be used for authorization"));
    EXPECT_EQ(refused.icon, MessageIcon::kWarning);
    EXPECT_EQ(test::ReadLogs(m_context.dataFolder()).find("Error: 1006"), std::string::npos)
        << "the service's answer to the user is not an error of the program";
    EXPECT_EQ(Saved().certStorage[0].authorizationEmail, kRsaEmail);
}

TEST_F(ContactChangeTest, FailuresStopTheChangeAndStoreNothing) {
    const ConfigRecord before = Saved();
    // An empty lastBox means that no box and no operation is expected. That case has to come
    // first, because m_user keeps its messages from one pass to the next.
    const struct {
        const char* name;
        std::function<void()> script;
        ContactChangeOutcome outcome;
        std::string lastBox;
        MessageIcon icon;
    } cases[] = {
        {"cancel at the contact step", [this] { m_prompts.Queue(ContactDialogResult::kCancel); },
         ContactChangeOutcome::kCancelled, "", MessageIcon::kError},
        {"no reply to the request",
         [this] {
             QueueNewContact("an.work@example.vn");
             Fault("credentials/changeEmail", 502);
         },
         ContactChangeOutcome::kNoReply, MessageBoxHtml(Text(226)), MessageIcon::kError},
        {"request refused",
         [this] {
             QueueNewContact("an.work@example.vn");
             Fault("credentials/changeEmail", 200, R"({"error":3004,"errorDescription":"Token expired"})");
         },
         ContactChangeOutcome::kRefused, "Token expired", MessageIcon::kError},
        {"no reply to the codes",
         [this] {
             QueueNewContact("an.work@example.vn");
             // The fault is set from inside the code dialog. Set any earlier, it would hit the
             // request for the codes, which is a call to the same operation.
             m_prompts.Queue([this] {
                 Fault("credentials/changeEmail", 502);
                 return ContactDialogAnswer{ContactDialogResult::kOk, {"123456", "654321"}};
             });
         },
         ContactChangeOutcome::kNoReply, MessageBoxHtml(Text(226)), MessageIcon::kError},
        {"cancel at the code step",
         [this] {
             QueueNewContact("an.work@example.vn");
             m_prompts.Queue(ContactDialogResult::kCancel);
         },
         ContactChangeOutcome::kCancelled, MessageBoxHtml(Text(266)), MessageIcon::kInformation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        EXPECT_EQ(Change(ContactKind::kEmail).outcome, c.outcome);
        if (c.lastBox.empty()) {
            EXPECT_TRUE(m_user.messages().empty());
            EXPECT_TRUE(Operations().empty()) << "nothing is sent before the contact is given";
        } else {
            ASSERT_FALSE(m_user.messages().empty());
            EXPECT_EQ(m_user.messages().back().message, c.lastBox);
            EXPECT_EQ(m_user.messages().back().icon, c.icon);
        }
        // `before` is loaded once for the whole loop, since no case may alter the record.
        EXPECT_TRUE(Saved() == before);
    }
    EXPECT_EQ(ServiceContact(kRsa, "authorizationEmail"), kRsaEmail);
}

TEST_F(ContactChangeTest, TheLastWrongCodeLocksTheCredentialAndEndsTheChange) {
    QueueNewContact("an.work@example.vn");
    // The fifth wrong answer locks the credential. With the contact dialog that makes the 6
    // dialogs expected below, so no further one opens after the lock.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        QueueCodes(kRsaEmail, "an.work@example.vn", true);
    }
    EXPECT_EQ(Change(ContactKind::kEmail).outcome, ContactChangeOutcome::kRefused);
    EXPECT_EQ(m_prompts.dialogs.size(), 6u);
    const MessageBoxRequest locked = m_user.messages().back();
    ServiceReply reply;
    bool lockout = false;
    for (const int seconds : {300, 299}) {  // the service's clock may pass a second meanwhile
        reply.tempLockoutDuration = seconds;
        // The text depends on the seconds left, so the box may match the message for either value;
        // one match is enough.
        lockout = lockout || locked.message == MessageBoxHtml(LockoutMessage(reply, kLangIdEnglish));
    }
    EXPECT_TRUE(lockout) << locked.message;
    EXPECT_EQ(locked.icon, MessageIcon::kWarning);
    EXPECT_EQ(Saved().certStorage[0].authorizationEmail, kRsaEmail);
}

TEST_F(ContactChangeTest, ACredentialNoLongerStoredIsLoggedAndLeftAlone) {
    // The lookup of the stored entry comes before the dialog and before any call to the service,
    // so an unknown id leaves both lists empty.
    EXPECT_EQ(Change(ContactKind::kPhone, "gone").outcome, ContactChangeOutcome::kNotFound);
    EXPECT_TRUE(m_prompts.dialogs.empty());
    EXPECT_TRUE(Operations().empty());
    EXPECT_NE(test::ReadLogs(m_context.dataFolder()).find("Certificate not found: 7"), std::string::npos);
}

}  // namespace
}  // namespace halden
