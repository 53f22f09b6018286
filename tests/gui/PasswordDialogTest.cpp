// The password prompt of the sign-in, driven through its widgets.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "base/TextFormat.h"
#include "gui/GuiTestSupport.h"
#include "signin/gui/CPasswordlg.h"

namespace halden {
namespace {

using test::Child;
using test::DialogEnding;
using test::MessageBoxScript;

// The fixture adds nothing to GuiTest. Each case builds its own prompt, works its widgets and then
// compares how the dialog ended with what answer() holds. No waits are needed, as the outcome is
// there when click() or the emit returns.
class PasswordDialogTest : public test::GuiTest {};

// Repeats whole pieces, so a character of several bytes is never cut. Zero times gives an empty
// string.
std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The length rule counts UTF-16 units, neither bytes nor code points: one character of three bytes and
// one unit, and one of four bytes and two units.
const std::string kWide = "\xe1\xbb\x87";        // U+1EC7
// QString stores this character as a surrogate pair, so 16 of them make 32 units, exactly the
// longest password allowed.
const std::string kAstral = "\xf0\x9f\x98\x80";  // U+1F600

TEST_F(PasswordDialogTest, RefusedPasswordsShowOneErrorAndKeepThePromptOpen) {
    struct Case {
        std::string password;
        int text;
    };
    // Five units are one too few and 33 one too many. Counting bytes would let the 15 bytes of the
    // fourth case through, and counting code points would let the 17 of the last one through.
    const Case cases[] = {
        {"", 238},
        {"12345", 239},
        {std::string(33, 'x'), 239},
        {Repeat(kWide, 5), 239},           // 15 bytes, 5 characters
        {Repeat(kAstral, 16) + "x", 239},  // 17 code points, 33 units
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("password of " + std::to_string(c.password.size()) + " bytes");
        MessageBoxScript boxes;
        CPasswordlg prompt(m_context, kLangIdEnglish);
        const DialogEnding ending(prompt);
        prompt.open();
        Child<QLineEdit>(prompt, "password").setText(QString::fromStdString(c.password));
        Child<QPushButton>(prompt, "ok").click();

        ASSERT_EQ(boxes.count(), 1u);
        // Text 239 has places for the two limits, 6 and 32; the text for an empty password is
        // shown as it is.
        const std::string expected = c.text == 239 ? FormatText(Text(239), {6, 32}) : Text(c.text);
        test::ExpectBox(boxes.boxes()[0], expected, MessageIcon::kError);
        EXPECT_FALSE(ending.ended());
        EXPECT_TRUE(prompt.isVisible());
        // A refused password must not reach the answer, which still reads as cancelled.
        EXPECT_EQ(prompt.answer().choice, PasswordChoice::kCancelled);
        prompt.reject();
    }
}

TEST_F(PasswordDialogTest, AcceptedPasswordsEndThePromptWithThePassword) {
    // Both ends of the range in each kind of character. 32 wide ones are 96 bytes but 32 units;
    // three astral ones are only 3 code points but 6 units.
    const std::string passwords[] = {
        "123456",          std::string(32, 'y'), Repeat(kWide, 6),
        Repeat(kWide, 32), Repeat(kAstral, 3),   Repeat(kAstral, 16),
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE("password of " + std::to_string(password.size()) + " bytes");
        MessageBoxScript boxes;
        CPasswordlg prompt(m_context, kLangIdEnglish);
        const DialogEnding ending(prompt);
        prompt.open();
        Child<QLineEdit>(prompt, "password").setText(QString::fromStdString(password));
        Child<QPushButton>(prompt, "ok").click();

        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_EQ(ending.result(), QDialog::Accepted);
        EXPECT_FALSE(prompt.isVisible());
        EXPECT_EQ(prompt.answer().choice, PasswordChoice::kGiven);
        // Compares UTF-8 bytes, so the password must come through QString and back unchanged.
        EXPECT_EQ(prompt.answer().password, password);
    }
}

TEST_F(PasswordDialogTest, SignInWithZametGivesNoPassword) {
    MessageBoxScript boxes;
    CPasswordlg prompt(m_context, kLangIdEnglish);
    const DialogEnding ending(prompt);
    prompt.open();
    Child<QLineEdit>(prompt, "password").setText("Typed#2026");  // what was typed does not go along
    Child<QPushButton>(prompt, "loginByZamet").click();

    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(ending.result(), QDialog::Accepted);
    EXPECT_EQ(prompt.answer().choice, PasswordChoice::kGiven);
    // The empty password marks this way of signing in: a typed one that is accepted has at least 6
    // units, so the two cannot be confused.
    EXPECT_EQ(prompt.answer().password, "");
}

TEST_F(PasswordDialogTest, ForgotPasswordAsksFirst) {
    struct Case {
        MessageResult answer;
        bool ends;
        PasswordChoice choice;
    };
    // Yes ends the prompt with a choice of its own. No leaves it open, with the answer it had
    // before the question.
    const Case cases[] = {
        {MessageResult::kYes, true, PasswordChoice::kForgotPassword},
        {MessageResult::kNo, false, PasswordChoice::kCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends ? "yes" : "no");
        MessageBoxScript boxes(c.answer);
        CPasswordlg prompt(m_context, kLangIdEnglish);
        const DialogEnding ending(prompt);
        prompt.open();
        auto& link = Child<QLabel>(prompt, "forgotPassword");
        emit link.linkActivated(QStringLiteral("reset"));

        ASSERT_EQ(boxes.count(), 1u);
        test::ExpectBox(boxes.boxes()[0], Text(246), MessageIcon::kQuestion, MessageButtons::kYesNo);
        EXPECT_EQ(ending.ended(), c.ends);
        EXPECT_EQ(prompt.isVisible(), !c.ends);
        EXPECT_EQ(prompt.answer().choice, c.choice);
        // Needed for the No case, where the prompt is still open.
        prompt.reject();
    }
}

}  // namespace
}  // namespace halden
