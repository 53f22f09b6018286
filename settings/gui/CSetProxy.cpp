/*
 * Shows the stored proxy choices and saves what the user makes of them. Fill copies the stored
 * values into the controls and OnSave collects them again. ApplyControlRules runs after a click on
 * either check box and at the end of Fill, so that the enabled controls match the ticks at all
 * times. It changes no values, which lets a disabled field keep its text.
 */
#include "settings/gui/CSetProxy.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <initializer_list>

#include "config/TextNumbers.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui_CSetProxy.h"

namespace halden {

namespace {

constexpr int kTextSave = 49;
constexpr int kTextUseProxy = 167;
constexpr int kTextAutoDetect = 168;
constexpr int kTextAddress = 169;
constexpr int kTextPort = 170;

}  // namespace

CSetProxy::CSetProxy(const Context& context, QWidget* parent)
    : CTabPageSSL(parent), m_ui(std::make_unique<Ui::CSetProxy>()), m_context(context), m_settings(context) {
    m_ui->setupUi(this);
    const std::int32_t langId = m_settings.langId();
    m_ui->useProxy->setText(ui::Text(langId, kTextUseProxy));
    m_ui->autoDetect->setText(ui::Text(langId, kTextAutoDetect));
    m_ui->hostLabel->setText(ui::Text(langId, kTextAddress));
    m_ui->portLabel->setText(ui::Text(langId, kTextPort));
    m_ui->save->setText(ui::Text(langId, kTextSave));
    m_ui->cancel->setText(ui::Text(langId, texts::kCancelButton));
    // Digits only, as the port field always took.
    m_ui->port->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_ui->port));

    ui::SetFont(this, 10, QFont::Normal);
    for (QWidget* normal : std::initializer_list<QWidget*>{m_ui->useProxy, m_ui->autoDetect, m_ui->hostLabel,
                                                           m_ui->host, m_ui->portLabel, m_ui->port}) {
        ui::SetFont(normal, 10, QFont::Normal);
    }
    for (QWidget* bold : std::initializer_list<QWidget*>{m_ui->save, m_ui->cancel}) {
        ui::SetFont(bold, 10, QFont::Bold);
    }

    // `clicked` comes from the user's own action and not from setChecked, so Fill can set both
    // boxes without running the rules on a half-filled page.
    connect(m_ui->useProxy, &QCheckBox::clicked, this, &CSetProxy::ApplyControlRules);
    connect(m_ui->autoDetect, &QCheckBox::clicked, this, &CSetProxy::ApplyControlRules);
    connect(m_ui->save, &QPushButton::clicked, this, &CSetProxy::OnSave);
    connect(m_ui->cancel, &QPushButton::clicked, this, &CSetProxy::Fill);
}

CSetProxy::~CSetProxy() = default;

void CSetProxy::showEvent(QShowEvent* event) {
    CTabPageSSL::showEvent(event);
    Fill();
}

void CSetProxy::Fill() {
    const ProxyFields stored = m_settings.Stored();
    m_ui->host->setText(QString::fromStdString(stored.host));
    m_ui->port->setText(QString::fromStdString(stored.port));
    m_ui->autoDetect->setChecked(stored.autoDetect);
    m_ui->useProxy->setChecked(stored.useProxy);
    // setChecked sends no `clicked` signal, so the rules must be applied by hand, once both boxes
    // hold their stored state.
    ApplyControlRules();
}

// Both ticks are passed to ProxyControlsFor, which makes the decision; address and port share one
// answer and are enabled or disabled together.
void CSetProxy::ApplyControlRules() {
    const ProxyControls controls =
        ProxyControlsFor(m_ui->useProxy->isChecked(), m_ui->autoDetect->isChecked());
    m_ui->autoDetect->setEnabled(controls.autoDetectEnabled);
    m_ui->host->setEnabled(controls.addressEnabled);
    m_ui->port->setEnabled(controls.addressEnabled);
}

// The port is passed on as text, as it stands in the field, and can be empty because the validator
// accepts zero digits.
void CSetProxy::OnSave() {
    ui::WidgetUserInterface user(m_context.config, this);
    // Disabled controls count too: their values are kept for when they are used again.
    const ProxyFields fields{m_ui->useProxy->isChecked(), m_ui->autoDetect->isChecked(),
                             m_ui->host->text().toStdString(), m_ui->port->text().toStdString()};
    static_cast<void>(m_settings.Save(fields, user));  // a failure has been shown
}

}  // namespace halden
