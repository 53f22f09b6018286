/*
 * Fills one form for both contact kinds and both steps, and turns its buttons into the result
 * codes the opener gets from exec(). The constructor picks the texts and field setup from kind and
 * step. OnOk runs both fields through CheckContactFields: a refusal shows an error box and keeps
 * the dialog open, a pass stores the checked fields and closes it. The other ways out store
 * nothing, so fields() is filled only after kResultOk.
 */
#include "ui/CChangeAuthInfo.h"

#include "config/TextNumbers.h"
#include "session/Reports.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui_CChangeAuthInfo.h"

namespace halden::ui {

namespace {

constexpr int kTextResend = 44;
constexpr int kTextSubmit = 69;
constexpr int kTextConfirm = 79;

// The caption and the two labels of each kind and step.
struct StepTexts {
    int caption;
    int firstLabel;
    int secondLabel;
};

// The numbers are text ids. Any kind other than e-mail takes the second set: its code step has
// caption 139 and labels 140 and 141.
StepTexts TextsOf(ContactKind kind, ContactStep step) {
    if (kind == ContactKind::kEmail) {
        return step == ContactStep::kContact ? StepTexts{122, 74, 75} : StepTexts{76, 77, 78};
    }
    return step == ContactStep::kContact ? StepTexts{123, 137, 138} : StepTexts{139, 140, 141};
}

}  // namespace

CChangeAuthInfo::CChangeAuthInfo(const ConfigStore& config, std::int32_t langId, ContactKind kind,
                                 ContactStep step, const std::string& current, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CChangeAuthInfo>()),
      m_config(config),
      m_langId(langId),
      m_kind(kind),
      m_step(step) {
    m_ui->setupUi(this);
    const StepTexts texts = TextsOf(kind, step);
    setWindowTitle(Text(langId, texts.caption));
    m_ui->firstLabel->setText(Text(langId, texts.firstLabel));
    m_ui->secondLabel->setText(Text(langId, texts.secondLabel));
    m_ui->cancel->setText(Text(langId, halden::texts::kOkButton));
    m_ui->resend->setText(Text(langId, kTextResend));

    if (step == ContactStep::kContact) {
        m_ui->ok->setText(Text(langId, kTextSubmit));
        m_ui->first->setText(QString::fromStdString(current));
        m_ui->first->setReadOnly(true);
        m_ui->resend->hide();
        m_ui->second->setFocus();
    } else {
        m_ui->ok->setText(Text(langId, kTextConfirm));
        m_ui->first->setFocus();
    }

    connect(m_ui->ok, &QPushButton::clicked, this, &CChangeAuthInfo::OnOk);
    connect(m_ui->cancel, &QPushButton::clicked, this, &CChangeAuthInfo::reject);
    // Skips the field checks, so codes can be sent again while the fields are still empty.
    connect(m_ui->resend, &QPushButton::clicked, this, [this] { done(kResultResend); });
}

// Defined here because the header only forward-declares the form class, and unique_ptr needs the
// complete type to delete it.
CChangeAuthInfo::~CChangeAuthInfo() = default;

// QDialog's own version would end with 0, which is not one of the Result values.
void CChangeAuthInfo::reject() {
    done(kResultCancel);
}

void CChangeAuthInfo::OnOk() {
    const ContactCheck check = CheckContactFields(
        m_kind, m_step, {m_ui->first->text().toStdString(), m_ui->second->text().toStdString()}, m_langId);
    if (check.refusal) {
        WidgetUserInterface user(m_config, this);
        ShowMessageBox(user, check.refusal->message, LookupText(m_langId, halden::texts::kErrorCaption),
                       MessageIcon::kError);
        // Only the second field is cleared, so the user keeps what the first one holds.
        if (check.refusal->emptySecond) {
            m_ui->second->clear();
            m_ui->second->setFocus();
        }
        return;
    }
    m_fields = check.fields;
    done(kResultOk);
}

}  // namespace halden::ui
