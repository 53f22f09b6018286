// The passphrase commands of the credentials page's menu against the local stand-in service: the real
// page, menu, question boxes and three-field dialog.
#include <cpprest/json.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "base/TextFormat.h"
#include "credentials/gui/CListCertView.h"
#include "gui/GuiTestSupport.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"
#include "ui/CResetPW.h"

namespace halden {
namespace {

using test::Child;
using test::MenuScript;
using test::OnWindow;
using test::WaitUntil;
using web::json::value;

// The name the question boxes must show, which proves that the command took the selected first
// row.
constexpr char kRsaName[] = "Nguy\xe1\xbb\x85n V\xc4\x83n An";
constexpr char kCredential[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kPassphrase[] = "An#123456";

// Each test gets a signed-in session and a real page filled by Refresh. Commands are chosen from
// the page's menu, scripts answer the boxes and dialogs, and the service is then asked directly
// what has changed.
class PassphraseCommandsTest : public test::GuiTest {
  protected:
    // The page after a Refresh: the demo user's two credentials, the first row selected.
    std::unique_ptr<CListCertView> SynchronisedPage() {
        auto page = std::make_unique<CListCertView>(m_context, kLangIdEnglish);
        page->show();
        // The record carries the sign-in, so the page needs it before Refresh is clicked.
        page->SetRecord(m_session.record());
        auto& refresh = Child<QPushButton>(*page, "refresh");
        refresh.click();
        // Both conditions are needed: the rows may be there while the button is still off and the
        // refresh not yet over.
        EXPECT_TRUE(WaitUntil([&] {
            return Child<QTreeWidget>(*page, "certificates").topLevelItemCount() == 2 && refresh.isEnabled();
        }));
        return page;
    }

    // Opens the menu with a right click below the rows and chooses the entry with text `text`.
    static void Choose(CListCertView& page, int text) {
        auto& list = Child<QTreeWidget>(page, "certificates");
        // Five pixels in from the left and up from the bottom: in a viewport 300 high that is (5,
        // 295), which is clear of two rows only if the list is tall enough.
        const QPoint below(5, list.viewport()->height() - 5);
        // Must exist before the signal is emitted, because the menu has opened and been answered
        // by the time the emit returns.
        const MenuScript menu(QString::fromStdString(Text(text)));
        emit list.customContextMenuRequested(below);
        EXPECT_TRUE(menu.shown());
    }

    // The first field takes the old passphrase for a change and the code sent for a reset. The new
    // one is typed twice, so the two always match.
    static void Type(ui::CResetPW& dialog, const std::string& first, const std::string& newSecret) {
        Child<QLineEdit>(dialog, "first").setText(QString::fromStdString(first));
        Child<QLineEdit>(dialog, "newSecret").setText(QString::fromStdString(newSecret));
        Child<QLineEdit>(dialog, "confirmation").setText(QString::fromStdString(newSecret));
        Child<QPushButton>(dialog, "ok").click();
    }

    // Whether the service takes `passphrase` as the credential's current one (a change to itself is then
    // refused by policy, 3043, and nothing changes).
    bool PassphraseIs(const std::string& passphrase) {
        // Old and new are the same on purpose, which makes this a question that changes nothing.
        // Any error other than 3043, and success too, counts as no.
        value body = test::bodies::Base();
        body["credentialID"] = value::string(kCredential);
        body["oldPassphrase"] = value::string(passphrase);
        body["newPassphrase"] = value::string(passphrase);
        return m_service
                   .Post("credentials/changePassphrase", body,
                         test::LocalServiceClient::Bearer(m_session.record().restAPI.accessToken))
                   .error() == 3043;
    }

    test::LocalServiceClient m_service;
    // Must stay below m_service: members are built in the order of declaration, and the session
    // uses the service.
    test::SignedInSession m_session{m_service, m_context.store()};
};

TEST_F(PassphraseCommandsTest, ChangeThenResetThePassphraseOfTheSelectedCredential) {
    const auto page = SynchronisedPage();
    // One script serves both commands, so its count runs on: two boxes after the change, five
    // after the reset.
    const test::MessageBoxScript boxes(MessageResult::kYes);
    std::string titles;
    {
        // Gone before the reset, whose dialog it would otherwise answer too.
        OnWindow<ui::CResetPW> change([&](ui::CResetPW& dialog) {
            titles += dialog.windowTitle().toStdString();
            Type(dialog, kPassphrase, "Fresh#2027");
        });
        Choose(*page, 42);
        ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 2; }));
        EXPECT_EQ(change.handled(), 1);
    }
    test::ExpectBox(boxes.boxes()[0], FormatText(Text(244), {kRsaName}), MessageIcon::kQuestion,
                    MessageButtons::kYesNo);
    test::ExpectBox(boxes.boxes()[1], Text(231), MessageIcon::kInformation);
    // Also sets the starting point of the reset: from here on the old passphrase is no longer the
    // current one.
    EXPECT_TRUE(PassphraseIs("Fresh#2027"));

    // Called only from the reset dialog's handler, when the service has already sent the code.
    const auto code = [this] {
        return m_service.Control("GET", "/outbox").json.at("messages").at(0).at("code").as_string();
    };
    OnWindow<ui::CResetPW> reset([&](ui::CResetPW& dialog) {
        titles += " " + dialog.windowTitle().toStdString();
        Type(dialog, code(), "Again#2028");
    });
    Choose(*page, 41);
    // Two boxes from the change and three from the reset: the question, then two notes.
    ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 5; }));
    test::ExpectBox(boxes.boxes()[2], FormatText(Text(268), {kRsaName}), MessageIcon::kQuestion,
                    MessageButtons::kYesNo);
    test::ExpectBox(boxes.boxes()[3], Text(266), MessageIcon::kInformation);
    test::ExpectBox(boxes.boxes()[4], Text(276), MessageIcon::kInformation);
    // The reset dialog is titled with the text of its menu entry, 41. The change dialog has a
    // title of its own, 48, while its entry is 42.
    EXPECT_EQ(titles, Text(48) + " " + Text(41));
    EXPECT_TRUE(PassphraseIs("Again#2028"));
}

TEST_F(PassphraseCommandsTest, SayingNoSendsNothing) {
    const auto page = SynchronisedPage();
    // The refresh has already left requests in the log; without clearing them the count of zero
    // below could not hold.
    m_service.Control("POST", "/requests/clear");
    const test::MessageBoxScript boxes(MessageResult::kNo);
    // Should not be called at all. If a dialog did come up, it would be dismissed and counted, and
    // the test would not hang on it.
    OnWindow<ui::CResetPW> dialog([](ui::CResetPW& shown) { shown.reject(); });
    for (const int text : {42, 41}) {
        Choose(*page, text);
        // 42 comes first and brings the count to 1, then 41 brings it to 2.
        ASSERT_TRUE(WaitUntil([&] { return boxes.count() == (text == 42 ? 1u : 2u); }));
    }
    // Gives a dialog that was only queued the chance to show itself before the counts are checked.
    QApplication::processEvents();
    EXPECT_EQ(dialog.handled(), 0);
    EXPECT_EQ(m_service.Control("GET", "/requests").json.at("requests").size(), 0u);
}

}  // namespace
}  // namespace halden
