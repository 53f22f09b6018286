/*
 * Runs the login dialog, with a password side handled by a worker and a QR side handled by
 * QrLoginPanel. OnOk copies the input and starts LoginFlow on m_attempt; the flow calls back
 * through AskPassword and RunApprovalWait, which show their windows on the GUI thread. Its outcome
 * returns to OnAttemptOver, which closes the dialog, starts a password reset or leaves the dialog
 * open. While m_busy is set, OK, the settings and closing are refused. m_record is the dialog's
 * own copy of the configuration, and workers get a copy of that.
 */
#include "signin/gui/CLoginv2.h"

#include <QCloseEvent>
#include <QIcon>

#include "config/TextNumbers.h"
#include "session/LanguageChange.h"
#include "session/Reports.h"
#include "signin/PasswordReset.h"
#include "signin/gui/CPasswordlg.h"
#include "signin/gui/CZAMETPooling.h"
#include "signin/gui/QrLoginPanel.h"
#include "ui/CResetPW.h"
#include "ui/DialogCallWaiter.h"
#include "ui/GuiThread.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui/WindowRoles.h"
#include "ui_CLoginv2.h"

namespace halden {

namespace {

constexpr int kTextSettings = 6;
constexpr int kTextUserName = 31;
constexpr int kTextEnglish = 111;
constexpr int kTextVietnamese = 112;
constexpr int kTextLanguage = 113;
constexpr int kTextTitle = 115;
constexpr int kTextUserType = 125;
constexpr int kTextMethodQr = 161;
constexpr int kTextMethodPassword = 162;
constexpr int kTextQrHint = 163;
constexpr int kTextQrRefresh = 164;
constexpr int kTextMethod = 166;
// Index of the QR entry in the method box; it must match the order in which SetTexts adds the
// items.
constexpr int kMethodQr = 1;

// Follows the item order of the language box: 1 is Vietnamese, and any other index, including -1
// for no selection, is English.
std::int32_t LanguageOfItem(int index) {
    return index == 1 ? kLangIdVietnamese : kLangIdEnglish;
}

}  // namespace

CLoginv2::CLoginv2(const Context& context, QWidget* parent) : CLoginv2(context, nullptr, parent) {}

CLoginv2::CLoginv2(const Context& context, std::unique_ptr<Ticker> qrTicker, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CLoginv2>()), m_context(context) {
    m_ui->setupUi(this);
    // The dialog starts from the file as it is: the language, the last user name, the channel.
    static_cast<void>(m_context.config.Load(m_record));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    SetTexts();
    m_ui->settings->setIcon(QIcon(QStringLiteral(":/icons/settings.svg")));
    m_qr = std::make_unique<QrLoginPanel>(m_context, m_record.language.langId,
                                          QrLoginPanel::Widgets{m_ui->qrImage, m_ui->qrRefresh}, this,
                                          std::move(qrTicker));
    connect(m_qr.get(), &QrLoginPanel::signedIn, this, &QDialog::accept);
    // Puts the dialog in password mode. It calls m_qr->Leave(), so the panel has to exist by now.
    // The signals are connected further down, so none of this setup reaches the slots.
    OnMethodChanged(0);
    m_ui->userName->setFocus();  // the user name is what a person types first

    connect(m_ui->ok, &QPushButton::clicked, this, &CLoginv2::OnOk);
    connect(m_ui->cancel, &QPushButton::clicked, this, &CLoginv2::reject);
    connect(m_ui->language, &QComboBox::currentIndexChanged, this, &CLoginv2::OnLanguageChanged);
    connect(m_ui->loginMethod, &QComboBox::currentIndexChanged, this, &CLoginv2::OnMethodChanged);
    connect(m_ui->settings, &QToolButton::clicked, this, &CLoginv2::OnSettings);
}

CLoginv2::~CLoginv2() {
    // While the dialog still stands: the attempt may still ask it for a box or end it.
    m_attempt.Finish();
}

// Meant to run once: it appends to the three combo boxes, and a second call would double their
// entries. A new language does not need one, because that closes the dialog.
void CLoginv2::SetTexts() {
    const std::int32_t langId = m_record.language.langId;
    using ui::Text;
    setWindowTitle(Text(langId, texts::kProgramTitle));
    setWindowRole(QString::fromLatin1(ui::kLoginRole));
    m_ui->methodLabel->setText(Text(langId, kTextMethod));
    m_ui->title->setText(Text(langId, kTextTitle));
    m_ui->languageLabel->setText(Text(langId, kTextLanguage));
    m_ui->userTypeLabel->setText(Text(langId, kTextUserType));
    m_ui->userNameLabel->setText(Text(langId, kTextUserName));
    m_ui->ok->setText(Text(langId, texts::kYesButton));
    m_ui->cancel->setText(Text(langId, texts::kOkButton));
    m_ui->settings->setToolTip(Text(langId, kTextSettings));
    m_ui->qrHint->setText(Text(langId, kTextQrHint));
    m_ui->qrRefresh->setText(Text(langId, kTextQrRefresh));

    // The first addItem on an empty box moves its index from -1 to 0 and would signal a change;
    // the blockers hold that back until the function ends.
    const QSignalBlocker methodBlocker(m_ui->loginMethod);
    m_ui->loginMethod->addItem(Text(langId, kTextMethodPassword));
    m_ui->loginMethod->addItem(Text(langId, kTextMethodQr));
    m_ui->loginMethod->setCurrentIndex(0);

    const QSignalBlocker languageBlocker(m_ui->language);
    m_ui->language->addItem(Text(langId, kTextEnglish));
    m_ui->language->addItem(Text(langId, kTextVietnamese));
    m_ui->language->setCurrentIndex(langId == kLangIdVietnamese ? 1 : 0);

    for (const UserTypeItem& item : kUserTypeItems) {
        m_ui->userType->addItem(Text(langId, item.textNumber));
    }
    m_ui->userType->setCurrentIndex(0);

    ui::SetFont(m_ui->title, 12, QFont::Bold);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_ui->methodLabel, m_ui->languageLabel,
                                                           m_ui->userTypeLabel, m_ui->userNameLabel, m_ui->ok,
                                                           m_ui->cancel, m_ui->qrHint, m_ui->qrRefresh}) {
        ui::SetFont(widget, font().pointSize(), QFont::Bold);
    }
}

void CLoginv2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The stored name fills only an empty field, so showing the dialog again keeps what the user
    // has typed.
    if (!m_record.restAPI.username.empty() && m_ui->userName->text().isEmpty()) {
        m_ui->userName->setText(QString::fromStdString(m_record.restAPI.username));
    }
}

// Finds the code by comparing the displayed text with the same table that filled the box. The
// language must therefore still be the one SetTexts used; without a match the default type is
// returned.
std::string CLoginv2::SelectedUserType() const {
    const QString chosen = m_ui->userType->currentText();
    for (const UserTypeItem& item : kUserTypeItems) {
        if (chosen.compare(ui::Text(m_record.language.langId, item.textNumber), Qt::CaseInsensitive) == 0) {
            return item.code;
        }
    }
    return kDefaultUserType;
}

void CLoginv2::OnOk() {
    if (m_busy || m_ui->loginMethod->currentIndex() == kMethodQr) {
        return;
    }
    // The whole attempt runs on a worker; the GUI thread keeps painting behind the windows it shows.
    const bool started =
        m_attempt.Start(this,
                        [this, record = m_record, userName = m_ui->userName->text().toStdString(),
                         userType = SelectedUserType()]() -> ui::GuiWorker::Continuation {
                            ui::WidgetUserInterface user(m_context.config, this);
                            ui::DialogCallWaiter waiter(this);
                            LoginFlow flow(m_context, record, user, *this, &waiter);
                            const LoginOutcome outcome = flow.Run(userName, userType);
                            // Handed back rather than called here, because OnAttemptOver touches
                            // widgets and may open or close windows.
                            return [this, outcome] { OnAttemptOver(outcome); };
                        });
    // Set only if the worker took the job, since the continuation is what clears it. This relies
    // on the continuation running after this slot; if it ran earlier, m_busy would stay true and
    // the dialog could not be closed.
    if (started) {
        m_busy = true;
        m_ui->ok->setEnabled(false);
    }
}

void CLoginv2::OnAttemptOver(LoginOutcome outcome) {
    // Cleared before the outcome is handled, because StartPasswordReset sets it again for its own
    // run. Outcomes other than the two below leave the dialog open for another try.
    m_busy = false;
    m_ui->ok->setEnabled(true);
    if (outcome == LoginOutcome::kSignedIn) {
        accept();
    } else if (outcome == LoginOutcome::kResetPassword) {
        StartPasswordReset();
    }
}

// Uses the same worker as the sign-in, with the user name and type as they stand now. The result
// of the reset is not passed on: the dialog just becomes usable again, and the user signs in with
// OK.
void CLoginv2::StartPasswordReset() {
    // OK stays off until the reset is over: a sign-in beside it would share the dialog's windows.
    const bool started =
        m_attempt.Start(this,
                        [this, record = m_record, userName = m_ui->userName->text().toStdString(),
                         userType = SelectedUserType()]() -> ui::GuiWorker::Continuation {
                            ui::WidgetUserInterface user(m_context.config, this);
                            ui::DialogCallWaiter waiter(this);
                            ui::ResetDialogPrompt prompt(m_context.config, record.language.langId, this);
                            PasswordReset(m_context, record, user, prompt, &waiter).Run(userName, userType);
                            return [this] {
                                m_busy = false;
                                m_ui->ok->setEnabled(true);
                            };
                        });
    if (started) {
        m_busy = true;
        m_ui->ok->setEnabled(false);
    }
}

void CLoginv2::OnLanguageChanged(int index) {
    const std::int32_t chosen = LanguageOfItem(index);
    // Choosing the language already in use needs no question and no relaunch.
    if (chosen == m_record.language.langId) {
        return;
    }
    ui::WidgetUserInterface user(m_context.config, this);
    ui::DialogCallWaiter waiter(this);
    // On a refusal the box goes back to the language still in the record, with its signal blocked
    // so that this slot is not entered again.
    if (!LanguageChange(m_context.config, user, waiter).ConfirmAndStore(m_record, chosen)) {
        const QSignalBlocker blocker(m_ui->language);
        m_ui->language->setCurrentIndex(m_record.language.langId == kLangIdVietnamese ? 1 : 0);
        return;
    }
    // The main window relaunches the program in the new language.
    done(kLanguageChanged);
}

void CLoginv2::OnSettings() {
    if (m_busy) {
        return;
    }
    // The reload below needs a receiver that is connected directly and returns after its window
    // has closed; a queued one would run after the file was read.
    emit settingsRequested();
    static_cast<void>(m_context.config.Load(m_record));
}

// Leaving the QR side comes before its widgets are hidden, and entering it comes last. adjustSize
// follows the visibility changes so that the dialog takes the size of the side now shown.
void CLoginv2::OnMethodChanged(int index) {
    const bool qr = index == kMethodQr;
    if (!qr) {
        m_qr->Leave();
    }
    m_ui->passwordMode->setVisible(!qr);
    m_ui->qrMode->setVisible(qr);
    m_ui->ok->setVisible(!qr);
    adjustSize();
    if (qr) {
        m_qr->Enter();  // the code is asked for with the QR side already on display
    }
}

// Cancel and Escape arrive here, and so does the close box, because QDialog::closeEvent calls
// reject() on a visible dialog.
void CLoginv2::reject() {
    if (!m_busy) {
        m_qr->Leave();  // no poll goes on behind a closed dialog
        QDialog::reject();
    }
}

void CLoginv2::closeEvent(QCloseEvent* event) {
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Called on the flow's worker, which waits here until the prompt has ended. The exec() code is not
// needed: the answer itself tells a password, a forgotten password and a dismissed prompt apart.
PasswordAnswer CLoginv2::AskPassword() {
    return ui::RunOnGuiThread([this] {
        CPasswordlg prompt(m_context, m_record.language.langId, this);
        prompt.exec();
        return prompt.answer();
    });
}

ApprovalWaitResult CLoginv2::RunApprovalWait(const std::string& appName, const std::string& verificationCode,
                                             const ApprovalExchange& exchange) {
    // Capturing by reference works because the call returns the window's result, so the arguments
    // outlive the lambda.
    return ui::RunOnGuiThread([&] {
        CZAMETPooling window(m_record.language.langId, appName, verificationCode, exchange, this);
        window.exec();
        return window.result();
    });
}

}  // namespace halden
