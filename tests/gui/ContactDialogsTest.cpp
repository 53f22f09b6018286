// The contact dialog and the e-mail page on the offscreen platform, against the local service: the
// credential menu's e-mail and phone changes with the codes the service sent, the dialog's own checks,
// and the e-mail page's two steps.
#include <cpprest/json.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "account/gui/CChangeEmail.h"
#include "app/MainWindowPages.h"
#include "base/TextFormat.h"
#include "credentials/CredentialTestSupport.h"
#include "credentials/gui/CListCertView.h"
#include "gui/GuiTestSupport.h"
#include "settings/gui/CManage.h"
#include "settings/gui/CSettings.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"
#include "ui/CChangeAuthInfo.h"

namespace halden {
namespace {

using test::Child;
using test::MessageBoxScript;
using test::WaitUntil;
using ui::CChangeAuthInfo;
using web::json::value;

constexpr char kRsa[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kEc[] = "a1f0c2d4-0002-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kOwnerEmail[] = "an.nguyen@example.vn";
constexpr char kOwnerPhone[] = "0901234567";
constexpr char kNewEmail[] = "an.work@example.vn";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Types `text` into `widget` key by key, as the keyboard would.
void TypeKeys(QWidget& widget, const QString& text) {
    // Each event is delivered before sendEvent() returns and passes through the widget's own key
    // handling. setText() would go round it, and with it a validator that drops characters. The
    // key code is 0 because a line edit inserts the text the event carries.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(&widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(&widget, &release);
    }
}

// Ties three things together: the local service that sends the codes, a signed-in session on it,
// and the configuration store that the pages read. The tests play the user in the dialogs, fetch
// the codes from the service, and then look at the message boxes and at the saved file.
class ContactDialogsTest : public test::GuiTest {
  protected:
    // Stores two credentials with one contact each: the first has only an e-mail address and the
    // second only a phone number. The tests rely on this order, since row 0 of the page and
    // certStorage[0] both mean the first one.
    ContactDialogsTest() {
        const test::TestCertificates& certificates = test::TestCertificates::Get();
        CredentialEntry rsa;
        rsa.derEncode = test::TestCertificates::Base64(certificates.rsa.der);
        rsa.agreementUUID = kRsa;
        rsa.authorizationEmail = kOwnerEmail;
        CredentialEntry ec;
        ec.derEncode = test::TestCertificates::Base64(certificates.ec.der);
        ec.agreementUUID = kEc;
        ec.authorizationPhone = kOwnerPhone;
        m_session.record().certStorage = {rsa, ec};
        m_session.record().restAPI.owner_email = kOwnerEmail;
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which
        // GoogleTest does not support in a constructor.
        EXPECT_TRUE(m_session.Save());
    }

    // The newest code the service sent to `recipient`.
    std::string CodeSentTo(const std::string& recipient) { return m_service.LastCode(recipient); }

    // Right-clicks the row `row` of the credentials page and chooses the menu entry with text `text`. The
    // command runs to its end before this returns.
    static void ChooseFromMenu(CListCertView& page, int row, int text) {
        // The row is made current and the menu is also requested at its middle, so the selection
        // and the position name the same credential.
        auto& list = Child<QTreeWidget>(page, "certificates");
        list.setCurrentItem(list.topLevelItem(row));
        // Has to exist before the signal is emitted, since the menu is shown and answered during
        // the emit.
        const test::MenuScript choice(Q(LookupText(kLangIdEnglish, text)));
        emit list.customContextMenuRequested(list.visualItemRect(list.topLevelItem(row)).center());
        EXPECT_TRUE(choice.shown());
        // The command is queued until the menu has gone.
        QApplication::processEvents();
    }

    // The value the details of row `row` show for the field named by text `name`, after a click.
    static QString Detail(CListCertView& page, int row, int name) {
        // Loads the row's details anew, so the value read below is not left over from an earlier
        // click.
        page.ShowCredentialDetail(row);
        auto& details = Child<QTreeWidget>(page, "details");
        for (int index = 0; index < details.topLevelItemCount(); ++index) {
            if (details.topLevelItem(index)->text(0) == Q(LookupText(kLangIdEnglish, name))) {
                return details.topLevelItem(index)->text(1);
            }
        }
        // An unknown field gives an empty string, which fails the comparison with the address or
        // number expected by the caller.
        return {};
    }

    // Replaces the whole text at once, without key events; TypeKeys is for checks on what a field
    // lets the user enter.
    static void Type(QWidget& window, const char* name, const std::string& text) {
        Child<QLineEdit>(window, name).setText(QString::fromStdString(text));
    }

    // Declared before the session, which is built from it and has to be destroyed first.
    test::LocalServiceClient m_service;
    test::SignedInSession m_session{m_service, m_context.store()};
};

TEST_F(ContactDialogsTest, TheMenuChangesTheAuthorizationEmailAndPhone) {
    MessageBoxScript boxes;
    CListCertView page(m_context, kLangIdEnglish);
    page.show();
    page.SetRecord(m_session.record());

    // The e-mail of the first credential, the codes right at once.
    std::vector<std::string> seen;
    {
        // Runs for each contact dialog as it appears. The window title tells the steps apart: text
        // 122 asks for the new address, and the other title asks for the two codes. The block
        // around it ends this handler before the phone part installs its own, so that two handlers
        // do not answer the same dialog.
        const test::OnWindow<CChangeAuthInfo> user([&](CChangeAuthInfo& dialog) {
            seen.push_back(dialog.windowTitle().toStdString());
            auto& first = Child<QLineEdit>(dialog, "first");
            if (dialog.windowTitle() == Q(Text(122))) {
                EXPECT_EQ(first.text(), kOwnerEmail);
                EXPECT_TRUE(first.isReadOnly());
                EXPECT_FALSE(Child<QPushButton>(dialog, "resend").isVisible());
                EXPECT_EQ(Child<QPushButton>(dialog, "ok").text(), Q(Text(69)));
                // The spaces around the address have to be dropped: the code is later looked up,
                // and the saved record compared, with the plain address.
                Type(dialog, "second", std::string("  ") + kNewEmail + " ");
            } else {
                EXPECT_TRUE(first.text().isEmpty());
                EXPECT_FALSE(first.isReadOnly());
                EXPECT_EQ(Child<QPushButton>(dialog, "resend").text(), Q(Text(44)));
                EXPECT_TRUE(Child<QPushButton>(dialog, "resend").isVisible());
                // The first field takes the code sent to the current address and the second the
                // one sent to the new address.
                Type(dialog, "first", CodeSentTo(kOwnerEmail));
                Type(dialog, "second", CodeSentTo(kNewEmail));
            }
            Child<QPushButton>(dialog, "ok").click();
        });
        ChooseFromMenu(page, 0, 122);
    }
    // Exactly one dialog for each step, in this order; a repeated step would add a title.
    EXPECT_EQ(seen, (std::vector<std::string>{Text(122), Text(76)}));
    ASSERT_EQ(boxes.count(), 2u);
    test::ExpectBox(boxes.boxes()[0], Text(266), MessageIcon::kInformation);
    test::ExpectBox(boxes.boxes()[1], Text(277), MessageIcon::kInformation);
    // Load() reads the stored configuration, so this proves that the change was saved and not only
    // shown.
    EXPECT_EQ(m_context.Load().certStorage[0].authorizationEmail, kNewEmail);
    EXPECT_EQ(Detail(page, 0, 155), kNewEmail) << "the details show it at the next click";

    // The phone of the second credential: a wrong code first, then the right ones.
    seen.clear();
    // The inner spaces are kept: the number is expected in the store and in the details just as
    // typed.
    const std::string newPhone = "090 555 1234";
    {
        // Counts how often the codes are asked for, so that only the first answer is wrong.
        int codeSteps = 0;
        const test::OnWindow<CChangeAuthInfo> user([&](CChangeAuthInfo& dialog) {
            seen.push_back(dialog.windowTitle().toStdString());
            if (dialog.windowTitle() == Q(Text(123))) {
                EXPECT_EQ(Child<QLineEdit>(dialog, "first").text(), kOwnerPhone);
                EXPECT_EQ(Child<QLabel>(dialog, "secondLabel").text(), Q(Text(138)));
                Type(dialog, "second", newPhone);
            } else {
                ++codeSteps;
                // The first time a 0 is added to the right code, which makes it wrong; the second
                // time the code goes in unchanged.
                Type(dialog, "first", CodeSentTo(kOwnerPhone) + (codeSteps == 1 ? "0" : ""));
                Type(dialog, "second", CodeSentTo(newPhone));
            }
            Child<QPushButton>(dialog, "ok").click();
        });
        ChooseFromMenu(page, 1, 123);
    }
    // After the wrong code only the code step comes again. The number is not asked for a second
    // time.
    EXPECT_EQ(seen, (std::vector<std::string>{Text(123), Text(139), Text(139)}));
    // The two boxes of the e-mail change are still in the list, so the three of this change start
    // at index 2.
    ASSERT_EQ(boxes.count(), 5u);
    test::ExpectBox(boxes.boxes()[2], Text(279), MessageIcon::kInformation);
    test::ExpectBox(boxes.boxes()[3], FormatText(Text(263), {4}), MessageIcon::kWarning);
    test::ExpectBox(boxes.boxes()[4], Text(278), MessageIcon::kInformation);
    EXPECT_EQ(m_context.Load().certStorage[1].authorizationPhone, newPhone);
    EXPECT_EQ(Detail(page, 1, 156), Q(newPhone));
    // Changing the second credential must leave the first one as the e-mail change left it.
    EXPECT_EQ(m_context.Load().certStorage[0].authorizationEmail, kNewEmail);
}

TEST_F(ContactDialogsTest, TheDialogRefusesBadInputAndStaysOpen) {
    MessageBoxScript boxes;
    // Codes have from 4 to 16 characters. The two code cases break one limit each, in different
    // fields: 3 characters in the first, and 17 in the second.
    const std::string codeLength = FormatText(Text(221), {4, 16});
    // One refusal in each row. A blank contact has its own message and the blanks stay in the
    // field, while a malformed number is cleared so that it can be typed again. The codes are left
    // as they were.
    const struct {
        ContactStep step;
        std::string first;
        std::string second;
        std::string refusal;
        bool secondEmptied;
    } cases[] = {
        {ContactStep::kContact, "", "   ", Text(293), false},
        {ContactStep::kContact, "", " +84 901 234 567", Text(271), true},
        {ContactStep::kContact, "", "123", Text(271), true},
        {ContactStep::kCodes, "123", "123456", codeLength, false},
        {ContactStep::kCodes, "123456", "12345678901234567", codeLength, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        CChangeAuthInfo dialog(m_context.store(), kLangIdEnglish, ContactKind::kPhone, c.step, "0901234567");
        const test::DialogEnding ending(dialog);
        dialog.show();
        // In the contact step the first field belongs to the current number, so only the code step
        // types into it.
        if (c.step == ContactStep::kCodes) {
            Type(dialog, "first", c.first);
        }
        Type(dialog, "second", c.second);
        // The list of boxes grows over all cases, so each case counts from where the one before it
        // ended.
        const std::size_t before = boxes.count();
        Child<QPushButton>(dialog, "ok").click();
        ASSERT_EQ(boxes.count(), before + 1);
        test::ExpectBox(boxes.boxes().back(), c.refusal, MessageIcon::kError);
        EXPECT_EQ(boxes.boxes().back().caption, Text(91));
        // A refusal must not end the dialog; the user corrects the entry in the same window.
        EXPECT_FALSE(ending.ended());
        EXPECT_EQ(Child<QLineEdit>(dialog, "second").text().isEmpty(), c.secondEmptied);
    }

    // Accepted values come back trimmed; Resend and Escape end with their own results.
    CChangeAuthInfo contact(m_context.store(), kLangIdEnglish, ContactKind::kPhone, ContactStep::kContact);
    const test::DialogEnding contactEnding(contact);
    contact.show();
    Type(contact, "second", " 0901 234 567 ");
    Child<QPushButton>(contact, "ok").click();
    EXPECT_EQ(contactEnding.result(), CChangeAuthInfo::kResultOk);
    // Only the outer spaces go: " 0901 234 567 " comes back as "0901 234 567".
    EXPECT_EQ(contact.fields().second, "0901 234 567");

    // Both code fields are empty here, and still no complaint about their length may hold the
    // dialog open: only Ok checks the input.
    for (const bool resend : {true, false}) {
        CChangeAuthInfo codes(m_context.store(), kLangIdEnglish, ContactKind::kEmail, ContactStep::kCodes);
        const test::DialogEnding ending(codes);
        codes.show();
        if (resend) {
            Child<QPushButton>(codes, "resend").click();
        } else {
            test::PressKey(codes, Qt::Key_Escape);
        }
        EXPECT_EQ(ending.result(), resend ? CChangeAuthInfo::kResultResend : CChangeAuthInfo::kResultCancel);
    }
}

TEST_F(ContactDialogsTest, TheEmailPageChangesTheAccountAddressInTwoSteps) {
    MessageBoxScript boxes;
    CChangeEmail page(m_context, kLangIdEnglish);
    page.show();
    auto& current = Child<QLineEdit>(page, "currentAddress");
    auto& address = Child<QLineEdit>(page, "newAddress");
    auto& submit = Child<QPushButton>(page, "submit");
    auto& confirm = Child<QPushButton>(page, "confirm");
    auto& oldCode = Child<QLineEdit>(page, "oldCode");
    auto& newCode = Child<QLineEdit>(page, "newCode");
    EXPECT_EQ(current.text(), kOwnerEmail);
    ASSERT_TRUE(submit.isEnabled());

    // Refused on the page, nothing sent.
    address.setText("an.work.example.vn");
    submit.click();
    ASSERT_EQ(boxes.count(), 1u);
    test::ExpectBox(boxes.boxes()[0], Text(270), MessageIcon::kError);
    EXPECT_TRUE(address.text().isEmpty());
    // Both codes are still empty, and this too has to be refused at once.
    confirm.click();
    ASSERT_EQ(boxes.count(), 2u);
    test::ExpectBox(boxes.boxes()[1], Text(267), MessageIcon::kError);
    EXPECT_EQ(page.focusWidget(), &newCode) << "the new address's code is asked for first";

    address.setText(kNewEmail);
    submit.click();
    // A request that reaches the service ends later, so the test waits for its box and for the
    // button to be enabled again before the next step.
    ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 3 && submit.isEnabled(); }));
    test::ExpectBox(boxes.boxes()[2], Text(273), MessageIcon::kInformation);

    // The code fields take digits only; wrong codes are reported and may be entered again.
    TypeKeys(oldCode, "1a2-");
    EXPECT_EQ(oldCode.text(), "12");
    oldCode.setText(Q(CodeSentTo(kOwnerEmail)));
    // Only the new address's code is wrong; one wrong code of the two has to be enough to fail the
    // change.
    newCode.setText("000000");
    confirm.click();
    // Checked before waiting for the answer: the fields are emptied as the codes are sent,
    // whatever the service says.
    EXPECT_TRUE(oldCode.text().isEmpty() && newCode.text().isEmpty()) << "the codes leave the page";
    ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 4 && confirm.isEnabled(); }));
    test::ExpectBox(boxes.boxes()[3], FormatText(Text(264), {4}), MessageIcon::kWarning);
    // A failed confirmation must not touch the address shown as current.
    EXPECT_EQ(current.text(), kOwnerEmail);

    // The address is not submitted again after the wrong code, so the change already under way has
    // to accept the right codes now. Both must be entered again because the page emptied them.
    oldCode.setText(Q(CodeSentTo(kOwnerEmail)));
    newCode.setText(Q(CodeSentTo(kNewEmail)));
    confirm.click();
    ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 5 && confirm.isEnabled(); }));
    test::ExpectBox(boxes.boxes()[4], Text(274), MessageIcon::kInformation);
    EXPECT_EQ(current.text(), kNewEmail);
    EXPECT_TRUE(address.text().isEmpty());
    // The new address has to be in the stored configuration as well as on the page.
    EXPECT_EQ(m_context.Load().restAPI.owner_email, kNewEmail);
}

TEST_F(ContactDialogsTest, TheEmailPageSitsInTheManagementViewAndNeedsACurrentAddress) {
    QTabWidget parent;
    const MainWindowPages pages = BuildMainWindowPages(m_context, kLangIdEnglish, &parent);
    auto& tabs = Child<QTabWidget>(pages.settings->Manage(), "tabs");
    ASSERT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.tabText(1), Q(Text(63)));
    // Compares the widget itself, so a page of the same title but another instance would fail.
    EXPECT_EQ(tabs.widget(1), pages.email);

    // Works on a copy: the session's record keeps its address, and saving that record further down
    // puts the address back.
    ConfigRecord noAddress = m_session.record();
    noAddress.restAPI.owner_email.clear();
    ASSERT_TRUE(m_context.Save(noAddress));
    CChangeEmail page(m_context, kLangIdEnglish);
    page.show();
    // Without a current address no change can be started or its codes sent again, but confirming
    // stays possible.
    EXPECT_FALSE(Child<QPushButton>(page, "submit").isEnabled());
    EXPECT_FALSE(Child<QPushButton>(page, "resend").isEnabled());
    EXPECT_TRUE(Child<QPushButton>(page, "confirm").isEnabled());

    ASSERT_TRUE(m_session.Save());
    // The same page is hidden and shown again, because the buttons are brought up to date by
    // showing it and not by the save.
    page.hide();
    page.show();
    EXPECT_TRUE(Child<QPushButton>(page, "submit").isEnabled()) << "each showing reads the file again";
    // Called while the parent and its pages still exist; they are destroyed when the test returns.
    pages.FinishWork();
}

}  // namespace
}  // namespace halden
