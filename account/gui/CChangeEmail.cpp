/*
 * Shows the e-mail change page and runs its two steps on a worker. A click leads to OnRequest or
 * OnConfirm, which read the fields, run the local checks and start a lambda that drives m_change.
 * Both steps share m_step, and UpdateButtons turns its state into enabled or disabled buttons when
 * a step starts and again when it ends. Qt widgets may be used only on the GUI thread, so the
 * fields are read before the worker starts, and the new address is shown through RunOnGuiThread.
 */
#include "account/gui/CChangeEmail.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <initializer_list>

#include "config/TextNumbers.h"
#include "session/Reports.h"
#include "ui/DialogCallWaiter.h"
#include "ui/GuiThread.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui_CChangeEmail.h"

namespace halden {

namespace {

constexpr int kTextResend = 44;
constexpr int kTextClear = 68;
constexpr int kTextSubmit = 69;
constexpr int kTextAddressGroup = 73;
constexpr int kTextCurrentAddress = 74;
constexpr int kTextNewAddress = 75;
constexpr int kTextVerificationGroup = 76;
constexpr int kTextOldCode = 77;
constexpr int kTextNewCode = 78;
constexpr int kTextConfirm = 79;
constexpr int kTextCodeMissing = 267;

}  // namespace

CChangeEmail::CChangeEmail(Context context, std::int32_t langId, QWidget* parent)
    : CTabPageSSL(parent),
      m_ui(std::make_unique<Ui::CChangeEmail>()),
      m_context(context),
      m_langId(langId),
      m_change(context) {
    m_ui->setupUi(this);
    m_ui->addressGroup->setTitle(ui::Text(langId, kTextAddressGroup));
    m_ui->currentAddressLabel->setText(ui::Text(langId, kTextCurrentAddress));
    m_ui->newAddressLabel->setText(ui::Text(langId, kTextNewAddress));
    m_ui->submit->setText(ui::Text(langId, kTextSubmit));
    m_ui->clear->setText(ui::Text(langId, kTextClear));
    m_ui->verificationGroup->setTitle(ui::Text(langId, kTextVerificationGroup));
    m_ui->oldCodeLabel->setText(ui::Text(langId, kTextOldCode));
    m_ui->newCodeLabel->setText(ui::Text(langId, kTextNewCode));
    m_ui->confirm->setText(ui::Text(langId, kTextConfirm));
    m_ui->resend->setText(ui::Text(langId, kTextResend));

    // The codes are digits: the fields take nothing else.
    const QRegularExpression digits(QStringLiteral("[0-9]*"));
    // The pattern also accepts an empty string, so a missing code is left for OnConfirm to catch.
    // Each validator has its field as parent and is deleted with it.
    for (QLineEdit* code : {m_ui->oldCode, m_ui->newCode}) {
        code->setValidator(new QRegularExpressionValidator(digits, code));
    }

    ui::SetFont(this, 10, QFont::Normal);
    // The order runs from the outside in, because Qt passes a widget's font on to its children:
    // the bold of a group has to be set before its children are put back to normal. findChildren
    // searches the whole subtree, so nested widgets are covered too.
    for (QGroupBox* group : {m_ui->addressGroup, m_ui->verificationGroup}) {
        ui::SetFont(group, 10, QFont::Bold);
        // The group's weight is for its title only.
        for (QWidget* child : group->findChildren<QWidget*>()) {
            ui::SetFont(child, 10, QFont::Normal);
        }
    }

    connect(m_ui->submit, &QPushButton::clicked, this, &CChangeEmail::OnRequest);
    // A resend is a complete new request for the address the field holds at that moment, not a
    // repeat of the last one sent.
    connect(m_ui->resend, &QPushButton::clicked, this, &CChangeEmail::OnRequest);
    connect(m_ui->clear, &QPushButton::clicked, m_ui->newAddress, &QLineEdit::clear);
    connect(m_ui->confirm, &QPushButton::clicked, this, &CChangeEmail::OnConfirm);
}

CChangeEmail::~CChangeEmail() = default;

// Loads the record at each showing, so an address saved elsewhere appears here. The load has to
// come before UpdateButtons, which reads the address from m_record.
void CChangeEmail::showEvent(QShowEvent* event) {
    CTabPageSSL::showEvent(event);
    m_context.config.Load(m_record);
    m_ui->currentAddress->setText(QString::fromStdString(m_record.restAPI.owner_email));
    UpdateButtons();
}

// Confirm depends on the worker alone: with no stored address and no step running, it is the only
// one of the three buttons enabled.
void CChangeEmail::UpdateButtons() {
    const bool idle = !m_step.running();
    // Without a current address there is nowhere to send the first code.
    const bool requestAllowed = idle && !m_record.restAPI.owner_email.empty();
    m_ui->submit->setEnabled(requestAllowed);
    m_ui->resend->setEnabled(requestAllowed);
    m_ui->confirm->setEnabled(idle);
}

void CChangeEmail::Refuse(const std::string& message, QLineEdit* field) {
    ui::WidgetUserInterface user(m_context.config, this);
    ShowMessageBox(user, message, LookupText(m_langId, texts::kErrorCaption), MessageIcon::kError);
    field->clear();
    field->setFocus();
}

void CChangeEmail::OnRequest() {
    m_context.config.Load(m_record);
    // Copied out of the widget here; the lambda captures the string by value because it can still
    // be running after this method has returned.
    const std::string address = m_ui->newAddress->text().toStdString();
    if (const std::optional<std::string> refusal = CheckNewEmail(address, m_record.language.langId)) {
        Refuse(*refusal, m_ui->newAddress);
        return;
    }
    const bool started = m_step.Start(this, [this, address]() -> ui::GuiWorker::Continuation {
        ui::WidgetUserInterface user(m_context.config, this);
        ui::DialogCallWaiter waiter(this);
        // The outcome is not used: Request has told the user itself, and the buttons are set the
        // same way however it ended.
        m_change.Request(user, &waiter, address);
        return [this] { UpdateButtons(); };
    });
    if (started) {
        UpdateButtons();
    }
}

void CChangeEmail::OnConfirm() {
    const std::string oldCode = m_ui->oldCode->text().toStdString();
    const std::string newCode = m_ui->newCode->text().toStdString();
    if (const std::optional<EmailCodeField> missing = MissingEmailCode(oldCode, newCode)) {
        // With both codes missing the new code's field gets the focus, since MissingEmailCode
        // names that one first.
        Refuse(LookupText(m_langId, kTextCodeMissing),
               *missing == EmailCodeField::kNewAddress ? m_ui->newCode : m_ui->oldCode);
        return;
    }
    const bool started = m_step.Start(this, [this, oldCode, newCode]() -> ui::GuiWorker::Continuation {
        ui::WidgetUserInterface user(m_context.config, this);
        ui::DialogCallWaiter waiter(this);
        // Confirm calls this on the worker, and only after a success with a kept address. The
        // inner lambda holds `address` by reference, so it relies on RunOnGuiThread having run it
        // before the callback returns. m_record is changed along with the label because
        // UpdateButtons decides by the address in it.
        m_change.Confirm(user, &waiter, oldCode, newCode, [this](const std::string& address) {
            ui::RunOnGuiThread([this, &address] {
                m_record.restAPI.owner_email = address;
                m_ui->currentAddress->setText(QString::fromStdString(address));
                m_ui->newAddress->clear();
            });
        });
        return [this] { UpdateButtons(); };
    });
    // When no step was started the codes stay in their fields, so the user can press Confirm again
    // without retyping them.
    if (!started) {
        return;
    }
    // Spent or not, the codes leave the page.
    m_ui->oldCode->clear();
    // The step works on its own copies of the codes, so emptying the fields does not change what
    // is sent.
    m_ui->newCode->clear();
    UpdateButtons();
}

}  // namespace halden
