// The login dialog against the local stand-in service, driven through its widgets.
#include <cpprest/json.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "base/TextFormat.h"
#include "gui/GuiTestSupport.h"
#include "signin/gui/CLoginv2.h"
#include "signin/gui/CPasswordlg.h"
#include "support/LocalServiceClient.h"
#include "ui/CResetPW.h"

namespace halden {
namespace {

using test::Child;
using test::DialogEnding;
using test::MessageBoxScript;
using test::OnWindow;
using test::WaitUntil;
using web::json::value;

// GoogleTest builds a new fixture for each test, so each one starts with its own service client
// and a freshly saved record that points at it. A test fills in the dialog's child widgets, waits
// until the attempt is over, and then judges by the boxes shown, the requests the service logged
// and the record read back from the store.
class LoginDialogTest : public test::GuiTest {
  protected:
    LoginDialogTest() {
        // Members are built before the constructor body runs, so the service can already give its
        // address here. The record has to be saved before a test constructs CLoginv2 from
        // m_context.
        m_record.restAPI.service_url = m_service.service().serviceUrl();
        m_record.proxy.enabled = false;
        m_record.cache.owner_timeCache = 15;
        // EXPECT, not ASSERT: the fatal macros return from the function, which GoogleTest does not
        // allow in a constructor.
        EXPECT_TRUE(m_context.Save(m_record));
    }

    // Types the user name and presses OK, as the user does.
    static void SignIn(CLoginv2& login, const std::string& user) {
        // Callers wait after this, because the attempt can still be running when click() returns.
        // Handlers for windows that come up on the way must be in place before the call.
        Child<QLineEdit>(login, "userName").setText(QString::fromStdString(user));
        Child<QPushButton>(login, "ok").click();
    }

    // The attempt is over once OK can be pressed again.
    static bool AttemptOver(CLoginv2& login) { return Child<QPushButton>(login, "ok").isEnabled(); }

    // Copies the service's log into a vector, in the order of the log, so that tests can index it.
    // Asking for the log must not itself add an entry, since one test expects the result to be
    // empty.
    std::vector<value> Requests() {
        std::vector<value> requests;
        const value log = m_service.Control("GET", "/requests").json.at("requests");
        for (std::size_t i = 0; i < log.size(); ++i) {
            requests.push_back(log.at(i));
        }
        return requests;
    }

    // Loads a fresh record from the store, because m_record stays as the constructor left it and
    // shows nothing of what the dialog wrote.
    ConfigRecord Saved() const {
        ConfigRecord saved;
        EXPECT_TRUE(m_context.store().Load(saved));
        return saved;
    }

    // Fixture members outlive the locals of the test body, so the service is still there while a
    // login dialog is being destroyed.
    test::LocalServiceClient m_service;
    ConfigRecord m_record;
};

TEST_F(LoginDialogTest, PasswordSignInEndsAcceptedWithTheSignInSaved) {
    MessageBoxScript boxes;
    CLoginv2 login(m_context);
    // Declared after the dialog it refers to, and therefore destroyed before it. The other tests
    // keep the same order.
    const DialogEnding ending(login);
    login.open();
    bool promptWasModal = false;
    // Must exist before SignIn, as the prompt comes up during the attempt. Modality is read inside
    // the handler because it can only be seen while the prompt is open.
    OnWindow<CPasswordlg> answerPrompt([&](CPasswordlg& prompt) {
        promptWasModal = QApplication::activeModalWidget() == &prompt;
        Child<QLineEdit>(prompt, "password").setText("Halden#2026");
        Child<QPushButton>(prompt, "ok").click();
    });
    SignIn(login, "an.nguyen");

    ASSERT_TRUE(WaitUntil([&] { return ending.ended(); }));
    EXPECT_EQ(ending.result(), QDialog::Accepted);
    EXPECT_EQ(answerPrompt.handled(), 1);
    EXPECT_TRUE(promptWasModal);
    EXPECT_TRUE(boxes.boxes().empty());

    const ConfigRecord saved = Saved();
    // The name in UTF-8 bytes. Each escape ends at the letter n, which is no hex digit; a letter
    // from a to f there would be taken into the escape.
    EXPECT_EQ(saved.restAPI.owner_fullname, "Nguy\xe1\xbb\x85n V\xc4\x83n An");
    ASSERT_FALSE(saved.restAPI.accessToken.empty());
    // A token that is merely not empty proves little, so it is used as the bearer of a real
    // request, which the service has to answer with error 0.
    const auto owner = m_service.Post("owner/info", test::bodies::OwnerInfo(),
                                      test::LocalServiceClient::Bearer(saved.restAPI.accessToken));
    EXPECT_EQ(owner.error(), 0) << "the saved access token is one the service issued";
}

TEST_F(LoginDialogTest, CancelAndCloseWaitUntilTheAttemptIsOver) {
    MessageBoxScript boxes;
    CLoginv2 login(m_context);
    const DialogEnding ending(login);
    login.open();
    // Starts as true, so the test also fails if the prompt never came up and the handler never
    // wrote to it.
    bool endedDuringAttempt = true;
    OnWindow<CPasswordlg> leavePrompt([&](CPasswordlg& prompt) {
        // Three ways out are tried while the prompt still holds the attempt open: the button,
        // closing the window and Escape. Merely hiding the dialog would count as leaving too.
        Child<QPushButton>(login, "cancel").click();
        login.close();
        test::PressKey(login, Qt::Key_Escape);
        endedDuringAttempt = ending.ended() || !login.isVisible();
        prompt.reject();
    });
    SignIn(login, "an.nguyen");
    // An enabled OK alone is not enough, since it is also enabled when no attempt has begun. The
    // handled prompt shows that there was one.
    ASSERT_TRUE(WaitUntil([&] { return leavePrompt.handled() == 1 && AttemptOver(login); }));
    EXPECT_FALSE(endedDuringAttempt);
    EXPECT_FALSE(ending.ended());

    // The same click that had no effect during the attempt now ends the dialog, and does so before
    // click() returns.
    Child<QPushButton>(login, "cancel").click();
    EXPECT_EQ(ending.result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(Saved().restAPI.accessToken.empty());
}

TEST_F(LoginDialogTest, AnEmptyUserNameIsReportedAndNothingIsSent) {
    MessageBoxScript boxes;
    CLoginv2 login(m_context);
    const DialogEnding ending(login);
    login.open();
    // Nothing at all and only blanks: both must count as empty.
    const char* const names[] = {"", "   "};
    for (const char* name : names) {
        SignIn(login, name);
        ASSERT_TRUE(WaitUntil([&] { return AttemptOver(login); }));
    }
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 2u);
    for (const MessageBoxRequest& box : shown) {
        test::ExpectBox(box, Text(205), MessageIcon::kError);
    }
    EXPECT_TRUE(Requests().empty());
    EXPECT_FALSE(ending.ended());
    // The dialog is still open after the refusals, so the test ends it itself.
    login.reject();
}

TEST_F(LoginDialogTest, EachUserTypeSendsItsCode) {
    struct Item {
        int text;
        const char* code;
    };
    // In the order of the list: index i ties together the entry's text, the code sent and the
    // position of the request in the log.
    const Item items[] = {
        {126, "USERNAME"},    {127, "PERSONAL-ID"}, {128, "PASSPORT-ID"}, {129, "CITIZEN-IDENTITY-CARD"},
        {130, "BUDGET-CODE"}, {131, "TAX-CODE"},    {180, "EMAIL"},       {181, "PHONE"},
    };
    MessageBoxScript boxes;  // the service knows no such user: one refusal each
    CLoginv2 login(m_context);
    login.open();
    auto& list = Child<QComboBox>(login, "userType");
    ASSERT_EQ(list.count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(list.itemText(i).toStdString(), Text(items[i].text));
        list.setCurrentIndex(i);
        SignIn(login, "nobody.here");
        // For i = 0 this waits for one box, for i = 7 for eight. Waiting for OK matters as well:
        // click() on a disabled button does nothing, and the next sign-in would be lost.
        ASSERT_TRUE(WaitUntil(
            [&] { return boxes.count() == static_cast<std::size_t>(i + 1) && AttemptOver(login); }));
    }

    const std::vector<value> requests = Requests();
    // Eight attempts give exactly eight requests, so a refused preLogin is not followed by another
    // call.
    ASSERT_EQ(requests.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(requests[i].at("path").as_string(), "/pellin/v1/auth/preLogin");
        // The log keeps each body as a string, so it has to be parsed a second time.
        const value body = value::parse(requests[i].at("body").as_string());
        EXPECT_EQ(body.at("userType").as_string(), items[i].code);
        EXPECT_EQ(body.at("user").as_string(), "nobody.here");
    }
    login.reject();
}

TEST_F(LoginDialogTest, ChangingTheLanguageAsksFirst) {
    // Comparing raw bytes also catches a file that was rewritten with the same settings in another
    // form.
    const std::string before = test::ReadFileBytes(m_context.configPath());
    {
        // The braces end this script and its dialog before the second half sets up a script that
        // answers Yes.
        MessageBoxScript boxes(MessageResult::kNo);
        CLoginv2 login(m_context);
        const DialogEnding ending(login);
        login.open();
        auto& list = Child<QComboBox>(login, "language");
        // No wait is needed: the question is asked and answered before setCurrentIndex returns.
        list.setCurrentIndex(1);

        ASSERT_EQ(boxes.count(), 1u);
        test::ExpectBox(boxes.boxes()[0], Text(259), MessageIcon::kQuestion, MessageButtons::kYesNo);
        // No puts the list back to its first entry. The count of one above shows that this change
        // back does not ask again.
        EXPECT_EQ(list.currentIndex(), 0);
        EXPECT_FALSE(ending.ended());
        EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), before);
        login.reject();
    }
    {
        MessageBoxScript boxes(MessageResult::kYes);
        CLoginv2 login(m_context);
        const DialogEnding ending(login);
        login.open();
        Child<QComboBox>(login, "language").setCurrentIndex(1);

        ASSERT_EQ(boxes.count(), 1u);
        // A result of its own, by which the caller can tell a language change from a sign-in or a
        // cancel.
        EXPECT_EQ(ending.result(), CLoginv2::kLanguageChanged);
        EXPECT_FALSE(login.isVisible());
        const ConfigRecord saved = Saved();
        EXPECT_EQ(saved.language.langId, kLangIdVietnamese);
        EXPECT_EQ(saved.restAPI.service_url, m_record.restAPI.service_url);  // the rest of the file stays
    }
}

// "Forgot password" in the password prompt: the reset runs behind the login dialog with the code the
// service sent, and the dialog stays for the sign-in with the new password.
TEST_F(LoginDialogTest, ForgotPasswordResetsItWithTheCodeSent) {
    MessageBoxScript boxes(MessageResult::kYes);
    CLoginv2 login(m_context);
    const DialogEnding ending(login);
    login.open();
    OnWindow<CPasswordlg> forgot([](CPasswordlg& prompt) {
        // Emits the label's signal directly, which spares the test from finding the link's place
        // on the screen.
        emit Child<QLabel>(prompt, "forgotPassword").linkActivated(QStringLiteral("reset"));
    });
    // A lambda, because the code exists only once the service has sent it; it is called while the
    // dialog is open.
    const auto lastCode = [this] {
        return m_service.Control("GET", "/outbox").json.at("messages").at(0).at("code").as_string();
    };
    bool okWhileResetting = true;
    int dialogs = 0;
    OnWindow<ui::CResetPW> typeCode([&](ui::CResetPW& dialog) {
        ++dialogs;
        // Written at each opening, so the value checked below is that of the second one. The
        // initial true makes the test fail if no dialog came up.
        okWhileResetting = Child<QPushButton>(login, "ok").isEnabled();
        // A wrong code first: the dialog comes back for another try.
        const std::string code = dialogs == 1 ? "abcd" : lastCode();
        Child<QLineEdit>(dialog, "first").setText(QString::fromStdString(code));
        Child<QLineEdit>(dialog, "newSecret").setText("Fresh#2027");
        Child<QLineEdit>(dialog, "confirmation").setText("Fresh#2027");
        Child<QPushButton>(dialog, "ok").click();
    });
    SignIn(login, "an.nguyen");

    ASSERT_TRUE(WaitUntil([&] { return dialogs == 2 && AttemptOver(login); }));
    EXPECT_EQ(forgot.handled(), 1);
    EXPECT_FALSE(okWhileResetting) << "OK stays off while the reset runs";
    EXPECT_FALSE(ending.ended());
    const auto shown = boxes.boxes();
    // The order counts too: first the question, last the note after the right code. The only
    // warning belongs to the wrong code.
    ASSERT_EQ(shown.size(), 4u);
    test::ExpectBox(shown[0], Text(246), MessageIcon::kQuestion, MessageButtons::kYesNo);
    test::ExpectBox(shown[1], Text(266), MessageIcon::kInformation);
    test::ExpectBox(shown[2], FormatText(Text(256), {4}), MessageIcon::kWarning);
    test::ExpectBox(shown[3], Text(252), MessageIcon::kInformation);
    // Signs in through the test's own client, so the service itself confirms the new password and
    // the dialog's word is not enough.
    EXPECT_EQ(m_service.SignIn("an.nguyen", "Fresh#2027").error(), 0);
    EXPECT_TRUE(Saved().restAPI.accessToken.empty()) << "a reset signs nobody in";
    login.reject();
}

}  // namespace
}  // namespace halden
