// The three-field dialog of the password reset and the passphrase operations, driven through its widgets.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <string>

#include "base/TextFormat.h"
#include "gui/GuiTestSupport.h"
#include "ui/CResetPW.h"

namespace halden {
namespace {

using test::Child;
using test::DialogEnding;
using test::MessageBoxScript;
using ui::CResetPW;

// Opens the reset dialog in its two prompt modes, types into its three fields and presses its
// buttons. The first two tests compare texts, masking and focus with what the prompt asked for.
// The other two read the outcome in three places that have to agree: the recorded message boxes,
// the way the dialog ended and the answer it holds. The dialogs are opened without blocking, so
// the test body itself does the typing and clicking, and a dialog that is still open is rejected
// at the end.
class ResetDialogTest : public test::GuiTest {
  protected:
    static void Type(CResetPW& dialog, const std::string& first, const std::string& newSecret,
                     const std::string& confirmation) {
        Child<QLineEdit>(dialog, "first").setText(QString::fromStdString(first));
        Child<QLineEdit>(dialog, "newSecret").setText(QString::fromStdString(newSecret));
        Child<QLineEdit>(dialog, "confirmation").setText(QString::fromStdString(confirmation));
    }
    static std::string Label(CResetPW& dialog, const char* name) {
        return Child<QLabel>(dialog, name).text().toStdString();
    }
};

TEST_F(ResetDialogTest, TheCodeModeShowsTheCodeAndItsOwnTexts) {
    // The four texts are left empty, so the title and labels checked below are the ones the dialog
    // supplies for this mode.
    CResetPW dialog(m_context.store(), kLangIdEnglish, {ResetPromptMode::kCode, {}, {}, {}, {}});
    dialog.open();
    EXPECT_EQ(dialog.windowTitle().toStdString(), Text(120));
    EXPECT_EQ(Label(dialog, "firstLabel"), Text(118));
    EXPECT_EQ(Label(dialog, "newLabel"), Text(66));
    EXPECT_EQ(Label(dialog, "confirmationLabel"), Text(67));
    EXPECT_EQ(Child<QPushButton>(dialog, "ok").text().toStdString(), Text(49));
    EXPECT_EQ(Child<QPushButton>(dialog, "cancel").text().toStdString(), Text(84));
    // The code stays readable while it is typed; only the new secret and its confirmation are
    // masked.
    EXPECT_EQ(Child<QLineEdit>(dialog, "first").echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Child<QLineEdit>(dialog, "newSecret").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QLineEdit>(dialog, "confirmation").echoMode(), QLineEdit::Password);
    // focusWidget() names the field that holds the focus inside the dialog, even if the dialog is
    // not the active window.
    EXPECT_EQ(dialog.focusWidget(), &Child<QLineEdit>(dialog, "first"));
    dialog.reject();
}

TEST_F(ResetDialogTest, TheSecretModeHidesTheFirstFieldAndTakesTheCallersTexts) {
    CResetPW dialog(m_context.store(), kLangIdEnglish,
                    {ResetPromptMode::kSecret, Text(48), Text(45), Text(46), Text(47)});
    dialog.open();
    // The texts after the mode are, in order, the title and the labels of the first, new and
    // confirmation fields. Each expectation takes a different text number, so two swapped texts
    // would show.
    EXPECT_EQ(dialog.windowTitle().toStdString(), Text(48));
    EXPECT_EQ(Label(dialog, "firstLabel"), Text(45));
    EXPECT_EQ(Label(dialog, "newLabel"), Text(46));
    EXPECT_EQ(Label(dialog, "confirmationLabel"), Text(47));
    auto& first = Child<QLineEdit>(dialog, "first");
    EXPECT_EQ(first.echoMode(), QLineEdit::Password);
    // The hint is the masking character as a Unicode code point. The field is passed along so that
    // a style applying to this widget has its say.
    EXPECT_EQ(first.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &first), 0x25CF);
    dialog.reject();
}

TEST_F(ResetDialogTest, OkShowsTheFirstFailedCheckAndStaysUntilTheTextsPass) {
    struct Case {
        ResetPromptMode mode;
        std::string first;
        std::string newSecret;
        std::string confirmation;
        std::string shown;  // empty: accepted
    };
    // The first three rows each break one rule: a code of 3 characters where 4 to 16 are allowed,
    // a confirmation that differs in its last character, and a matching pair of 5 characters where
    // 6 to 32 are allowed. In the fourth row the new secret equals the first field and the
    // confirmation is empty as well, but only one box may appear. The last two rows pass, one in
    // each mode.
    const Case cases[] = {
        {ResetPromptMode::kCode, "123", "Fresh#2027", "Fresh#2027", FormatText(Text(221), {4, 16})},
        {ResetPromptMode::kCode, "1234", "Fresh#2027", "Fresh#2028", Text(251)},
        {ResetPromptMode::kCode, "1234", "12345", "12345", FormatText(Text(247), {6, 32})},
        {ResetPromptMode::kSecret, "An#123456", "An#123456", "", Text(295)},
        {ResetPromptMode::kSecret, "", "Fresh#2027", "Fresh#2027", Text(292)},
        {ResetPromptMode::kCode, "1234", "Fresh#2027", "Fresh#2027", ""},
        {ResetPromptMode::kSecret, "An#123456", "Fresh#2027", "Fresh#2027", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.newSecret + " / " + c.confirmation);
        // The boxes and the dialog are new in each round, so a count of 1 belongs to this row
        // alone.
        MessageBoxScript boxes;
        CResetPW dialog(m_context.store(), kLangIdEnglish, {c.mode, {}, {}, {}, {}});
        const DialogEnding ending(dialog);
        dialog.open();
        Type(dialog, c.first, c.newSecret, c.confirmation);
        // The checks run inside click(), so the box or the ending can be read right after it.
        Child<QPushButton>(dialog, "ok").click();
        if (c.shown.empty()) {
            EXPECT_EQ(boxes.count(), 0u);
            EXPECT_EQ(ending.result(), QDialog::Accepted);
            // Must hold before the answer is dereferenced below; a failure here ends the test with
            // the remaining rows untried.
            ASSERT_TRUE(dialog.answer().has_value());
            EXPECT_EQ(dialog.answer()->first, c.first);
            EXPECT_EQ(dialog.answer()->newSecret, c.newSecret);
            EXPECT_EQ(dialog.answer()->confirmation, c.confirmation);
        } else {
            ASSERT_EQ(boxes.count(), 1u);
            test::ExpectBox(boxes.boxes()[0], c.shown, MessageIcon::kError);
            // A failed check keeps the dialog open and gives no answer, so the caller never
            // receives texts that did not pass.
            EXPECT_FALSE(ending.ended());
            EXPECT_FALSE(dialog.answer().has_value());
            dialog.reject();
        }
    }
}

TEST_F(ResetDialogTest, CancelGivesNoAnswer) {
    MessageBoxScript boxes;
    CResetPW dialog(m_context.store(), kLangIdEnglish, {ResetPromptMode::kCode, {}, {}, {}, {}});
    const DialogEnding ending(dialog);
    dialog.open();
    // These texts would pass with OK, as the table above shows, so the missing answer comes from
    // Cancel alone. No box also means that Cancel does not run the checks.
    Type(dialog, "1234", "Fresh#2027", "Fresh#2027");
    Child<QPushButton>(dialog, "cancel").click();
    EXPECT_EQ(ending.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.answer().has_value());
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
}  // namespace halden
