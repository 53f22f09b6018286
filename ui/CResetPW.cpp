/*
 * Fills a three-field dialog from a request and turns what is typed into an answer. Captions the
 * request leaves empty fall back to numbered texts of the language. OnOk stores the fields only
 * when they pass the check, and Ask runs the dialog on the GUI thread and returns what was stored,
 * which is nothing after a cancel.
 */
#include "ui/CResetPW.h"

#include <QLineEdit>
#include <utility>

#include "config/TextNumbers.h"
#include "session/Reports.h"
#include "ui/GuiThread.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui_CResetPW.h"

namespace halden::ui {

namespace {

constexpr int kTextApply = 49;
constexpr int kTextNewPassword = 66;
constexpr int kTextConfirmPassword = 67;
constexpr int kTextCode = 118;
constexpr int kTextCaption = 120;

constexpr char16_t kBlackCircle = 0x25CF;

QString TextOr(const std::string& given, std::int32_t langId, int number) {
    return given.empty() ? Text(langId, number) : QString::fromStdString(given);
}

}  // namespace

CResetPW::CResetPW(const ConfigStore& config, std::int32_t langId, const ResetPromptRequest& request,
                   QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CResetPW>()),
      m_config(config),
      m_langId(langId),
      m_mode(request.mode) {
    m_ui->setupUi(this);
    setWindowTitle(TextOr(request.caption, langId, kTextCaption));
    m_ui->firstLabel->setText(TextOr(request.firstLabel, langId, kTextCode));
    m_ui->newLabel->setText(TextOr(request.newLabel, langId, kTextNewPassword));
    m_ui->confirmationLabel->setText(TextOr(request.confirmationLabel, langId, kTextConfirmPassword));
    m_ui->ok->setText(Text(langId, kTextApply));
    m_ui->cancel->setText(Text(langId, texts::kOkButton));

    // A code is read off a phone or a mail and typed as seen; a current secret is hidden like the others.
    for (QLineEdit* edit : {m_ui->newSecret, m_ui->confirmation}) {
        // The style sheet takes the character as a decimal code point, so 0x25CF is written as
        // 9679.
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: %1").arg(int{kBlackCircle}));
    }
    if (m_mode == ResetPromptMode::kSecret) {
        m_ui->first->setEchoMode(QLineEdit::Password);
        m_ui->first->setStyleSheet(QStringLiteral("lineedit-password-character: %1").arg(int{kBlackCircle}));
    } else {
        m_ui->first->setEchoMode(QLineEdit::Normal);
    }
    m_ui->first->setFocus();

    connect(m_ui->ok, &QPushButton::clicked, this, &CResetPW::OnOk);
    connect(m_ui->cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because the unique_ptr needs the complete Ui::CResetPW, which the header only
// declares.
CResetPW::~CResetPW() = default;

void CResetPW::OnOk() {
    ResetPromptAnswer typed{m_ui->first->text().toStdString(), m_ui->newSecret->text().toStdString(),
                            m_ui->confirmation->text().toStdString()};
    // On failure m_answer is left untouched and the dialog stays open with the typed texts for
    // correction.
    if (const std::optional<std::string> failure = CheckResetInput(m_mode, typed, m_langId)) {
        WidgetUserInterface user(m_config, this);
        ShowMessageBox(user, *failure, LookupText(m_langId, texts::kErrorCaption), MessageIcon::kError);
        return;
    }
    // Stored before accept(), which ends the exec() in Ask; the answer is read right after that.
    m_answer = std::move(typed);
    accept();
}

std::optional<ResetPromptAnswer> ResetDialogPrompt::Ask(const ResetPromptRequest& request) {
    return RunOnGuiThread([&] {
        // The dialog is built, run and destroyed inside this one call on the GUI thread; the
        // answer is returned as a copy and outlives it.
        CResetPW dialog(m_config, m_langId, request, m_owner);
        dialog.exec();
        return dialog.answer();
    });
}

}  // namespace halden::ui
