/*
 * Asks for the password of a sign-in and records the user's choice in m_answer. Each way out with
 * a choice sets m_answer before it ends the dialog, and the opener reads it through answer() after
 * exec(). Cancel leaves it at its default value. Input that fails a check gets an error box and
 * the prompt stays open.
 */
#include "signin/gui/CPasswordlg.h"

#include "config/TextNumbers.h"
#include "session/Reports.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui_CPasswordlg.h"

namespace halden {

namespace {

constexpr int kTextPrompt = 51;
constexpr int kTextForgotPassword = 81;
constexpr int kTextForgotPasswordTip = 82;
constexpr int kTextSignIn = 83;
constexpr int kTextLoginByZamet = 1002;
constexpr int kTextPasswordRequired = 238;
constexpr int kTextResetQuestion = 246;

}  // namespace

CPasswordlg::CPasswordlg(const Context& context, std::int32_t langId, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CPasswordlg>()), m_context(context), m_langId(langId) {
    m_ui->setupUi(this);
    using ui::Text;
    setWindowTitle(Text(langId, texts::kProgramTitle));
    m_ui->prompt->setText(Text(langId, kTextPrompt));
    // The link target is never used; it is there so that a click emits linkActivated. The text is
    // escaped because the label reads it as HTML, where a "<" or "&" in a translation would be
    // taken as markup.
    m_ui->forgotPassword->setText(
        QStringLiteral("<a href=\"reset\">%1</a>").arg(Text(langId, kTextForgotPassword).toHtmlEscaped()));
    m_ui->forgotPassword->setToolTip(Text(langId, kTextForgotPasswordTip));
    m_ui->ok->setText(Text(langId, kTextSignIn));
    m_ui->cancel->setText(Text(langId, texts::kOkButton));
    m_ui->loginByZamet->setText(Text(langId, kTextLoginByZamet));
    m_ui->password->setFocus();

    connect(m_ui->ok, &QPushButton::clicked, this, &CPasswordlg::OnOk);
    connect(m_ui->cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->loginByZamet, &QPushButton::clicked, this, &CPasswordlg::OnLoginByZamet);
    connect(m_ui->forgotPassword, &QLabel::linkActivated, this, &CPasswordlg::OnForgotPassword);
}

CPasswordlg::~CPasswordlg() = default;

void CPasswordlg::OnOk() {
    const std::int32_t langId = m_langId;
    const std::string password = m_ui->password->text().toStdString();
    ui::WidgetUserInterface user(m_context.config, this);
    // An empty password must not get through here, because an empty one with kGiven is the answer
    // that OnLoginByZamet gives.
    if (password.empty()) {
        ShowMessageBox(user, LookupText(langId, kTextPasswordRequired),
                       LookupText(langId, texts::kErrorCaption), MessageIcon::kError);
        return;
    }
    if (!PasswordLengthAccepted(password)) {
        ShowMessageBox(user, PasswordLengthMessage(langId), LookupText(langId, texts::kErrorCaption),
                       MessageIcon::kError);
        return;
    }
    m_answer = {PasswordChoice::kGiven, password};
    accept();
}

// Gives the same choice as OnOk but with an empty password, which is how the flow can tell the two
// apart. The field's content is ignored.
void CPasswordlg::OnLoginByZamet() {
    m_answer = {PasswordChoice::kGiven, {}};
    accept();
}

void CPasswordlg::OnForgotPassword() {
    const std::int32_t langId = m_langId;
    ui::WidgetUserInterface user(m_context.config, this);
    const MessageResult result = ShowMessageBox(user, LookupText(langId, kTextResetQuestion),
                                                LookupText(langId, texts::kQuestionCaption),
                                                MessageIcon::kQuestion, MessageButtons::kYesNo);
    // The dialog ends as rejected, yet m_answer sets this apart from Cancel. On No the prompt
    // stays open with its answer unchanged.
    if (result == MessageResult::kYes) {
        m_answer = {PasswordChoice::kForgotPassword, {}};
        reject();
    }
}

}  // namespace halden
