/*
 * Runs the page that changes the password and sets how long a sign-in is kept. The password half
 * gathers three fields into a PasswordInput and runs ChangePassword on the m_change worker. The
 * cache half calls LoginCache straight from its slots, which save each choice as it is made.
 * showEvent loads the record and sets both halves from it. The period list is enabled only while
 * the sign-in is kept, a rule that ShowCacheChoice and the two radio button slots each apply.
 */
#include "account/gui/CChangePW.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <initializer_list>

#include "account/PasswordChange.h"
#include "ui/DialogCallWaiter.h"
#include "ui/GuiThread.h"
#include "ui/Texts.h"
#include "ui_CChangePW.h"

namespace halden {

namespace {

constexpr int kTextPasswordGroup = 64;
constexpr int kTextOldPassword = 65;
constexpr int kTextNewPassword = 66;
constexpr int kTextConfirmation = 67;
constexpr int kTextClear = 68;
constexpr int kTextSubmit = 69;
constexpr int kTextCacheGroup = 70;
constexpr int kTextKeepSignIn = 71;
constexpr int kTextAlwaysAsk = 72;

}  // namespace

CChangePW::CChangePW(Context context, std::int32_t langId, QWidget* parent)
    : CTabPageSSL(parent),
      m_ui(std::make_unique<Ui::CChangePW>()),
      m_context(context),
      m_langId(langId),
      m_cache(context) {
    m_ui->setupUi(this);
    m_ui->passwordGroup->setTitle(ui::Text(langId, kTextPasswordGroup));
    m_ui->oldPasswordLabel->setText(ui::Text(langId, kTextOldPassword));
    m_ui->newPasswordLabel->setText(ui::Text(langId, kTextNewPassword));
    m_ui->confirmationLabel->setText(ui::Text(langId, kTextConfirmation));
    m_ui->submit->setText(ui::Text(langId, kTextSubmit));
    m_ui->clear->setText(ui::Text(langId, kTextClear));
    m_ui->cacheGroup->setTitle(ui::Text(langId, kTextCacheGroup));
    m_ui->keepSignIn->setText(ui::Text(langId, kTextKeepSignIn));
    m_ui->alwaysAsk->setText(ui::Text(langId, kTextAlwaysAsk));
    // Entry n gets text 101 + n, so a position in the list is also the index into
    // kLoginCachePeriods: position 2 shows text 103 and stands for 10080 minutes. Sorting or
    // filtering the list would break that link.
    for (std::size_t index = 0; index < kLoginCachePeriods.size(); ++index) {
        m_ui->periods->addItem(ui::Text(langId, kFirstLoginCachePeriodText + static_cast<int>(index)));
    }

    ui::SetFont(this, 10, QFont::Normal);
    for (QGroupBox* group : {m_ui->passwordGroup, m_ui->cacheGroup}) {
        // Has to come before the loop over the children, since Qt passes a group's font on to
        // them.
        ui::SetFont(group, 10, QFont::Bold);
        // The group's weight is for its title only.
        for (QWidget* child : group->findChildren<QWidget*>()) {
            ui::SetFont(child, 10, QFont::Normal);
        }
    }

    connect(m_ui->submit, &QPushButton::clicked, this, &CChangePW::OnSubmit);
    connect(m_ui->clear, &QPushButton::clicked, this, &CChangePW::OnClear);
    // Only the user's own choices are saved: `clicked` and `activated` do not fire when the page shows
    // the stored choice.
    connect(m_ui->keepSignIn, &QRadioButton::clicked, this, &CChangePW::OnKeepSignIn);
    connect(m_ui->alwaysAsk, &QRadioButton::clicked, this, &CChangePW::OnAlwaysAsk);
    connect(m_ui->periods, &QComboBox::activated, this, &CChangePW::OnPeriodChosen);
}

CChangePW::~CChangePW() = default;

void CChangePW::showEvent(QShowEvent* event) {
    CTabPageSSL::showEvent(event);
    m_context.config.Load(m_record);
    SetSubmitEnabled(PasswordSubmitEnabled(m_record));
    ShowCacheChoice(ReadLoginCache(m_record));
}

// Keeps what the account allows apart from what the worker is doing. m_submitAllowed remembers
// `enabled` even while a change runs, so showing the page at that time leaves the button disabled,
// and the continuation in OnSubmit can apply the remembered value later.
void CChangePW::SetSubmitEnabled(bool enabled) {
    m_submitAllowed = enabled;
    m_ui->submit->setEnabled(enabled && !m_change.running());
}

// For a choice of {false, 3} the list shows its fourth entry but is disabled, and alwaysAsk is
// checked.
void CChangePW::ShowCacheChoice(const LoginCacheChoice& choice) {
    m_ui->periods->setCurrentIndex(choice.periodIndex);
    m_ui->keepSignIn->setChecked(choice.keepSignIn);
    m_ui->alwaysAsk->setChecked(!choice.keepSignIn);
    m_ui->periods->setEnabled(choice.keepSignIn);
}

void CChangePW::OnSubmit() {
    // The fields are read here on the GUI thread, and the input then moves into the lambda, so the
    // worker does not touch the widgets for it.
    PasswordInput input{m_ui->oldPassword->text().toStdString(), m_ui->newPassword->text().toStdString(),
                        m_ui->confirmation->text().toStdString()};
    const bool started =
        m_change.Start(this, [this, input = std::move(input)]() -> ui::GuiWorker::Continuation {
            ui::WidgetUserInterface user(m_context.config, this, m_actions);
            ui::DialogCallWaiter waiter(this);
            // ChangePassword calls the callback on the worker, so OnClear, which changes widgets,
            // is passed on through RunOnGuiThread. The outcome is not used because ChangePassword
            // reports it to the user itself.
            ChangePassword(m_context, user, &waiter, input,
                           [this] { ui::RunOnGuiThread([this] { OnClear(); }); });
            return [this] { SetSubmitEnabled(m_submitAllowed); };
        });
    if (started) {
        // Sets the button directly, not through SetSubmitEnabled(false), which would overwrite the
        // m_submitAllowed value that the continuation needs.
        m_ui->submit->setEnabled(false);
    }
}

// Serves both the clear button and a successful change; either way the focus returns to the first
// field.
void CChangePW::OnClear() {
    for (QLineEdit* edit : {m_ui->oldPassword, m_ui->newPassword, m_ui->confirmation}) {
        edit->clear();
    }
    m_ui->oldPassword->setFocus();
}

void CChangePW::OnKeepSignIn() {
    m_ui->alwaysAsk->setChecked(false);
    m_ui->periods->setEnabled(true);
    static_cast<void>(m_cache.KeepSignIn());  // a failure is logged by the store; the page shows the choice
}

// The period stays selected in the disabled list and stored in the configuration, so OnKeepSignIn
// can take it up again.
void CChangePW::OnAlwaysAsk() {
    m_ui->keepSignIn->setChecked(false);
    m_ui->periods->setEnabled(false);
    static_cast<void>(m_cache.AlwaysAsk());
}

// The list is filled in the order of kLoginCachePeriods, so `index` needs no translation: choosing
// entry 1 stores 1440 minutes.
void CChangePW::OnPeriodChosen(int index) {
    static_cast<void>(m_cache.ChoosePeriod(index));
}

}  // namespace halden
