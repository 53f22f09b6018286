/*
 * Moves seven text fields between the form and ChannelSettings, and tries them out on a worker
 * thread. Fill writes the stored values into the edits and Typed reads the edits back; saving and
 * testing both start from Typed, so a test covers text that was not saved. Browsing changes only
 * the container field. A running test uses the page itself, so Finish has to be called on the
 * worker before the page is destroyed.
 */
#include "settings/gui/CSetHandShakes.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <initializer_list>
#include <optional>
#include <string>

#include "config/TextNumbers.h"
#include "settings/ChannelTest.h"
#include "settings/ContainerFile.h"
#include "ui/DialogCallWaiter.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui_CSetHandShakes.h"

namespace halden {

namespace {

constexpr int kTextWindow = 6;
constexpr int kTextBrowse = 14;
constexpr int kTextTest = 15;
constexpr int kTextP12Data = 16;
constexpr int kTextP12Password = 18;
constexpr int kTextServiceUrl = 20;
constexpr int kTextChannelCode = 22;
constexpr int kTextChannelSig = 24;
constexpr int kTextChannelUsername = 26;
constexpr int kTextChannelUserpw = 28;
constexpr int kTextSave = 49;

const char kContainerFilter[] = "KeyStore Files (*.p12 *.pfx);;P12 Files (*.p12);;PFX Files (*.pfx)";

std::string EditText(const QLineEdit* edit) {
    return edit->text().toStdString();
}

}  // namespace

CSetHandShakes::CSetHandShakes(const Context& context, QWidget* parent)
    : CTabPageSSL(parent),
      m_ui(std::make_unique<Ui::CSetHandShakes>()),
      m_context(context),
      m_settings(context) {
    m_ui->setupUi(this);
    const std::int32_t langId = m_settings.langId();
    setWindowTitle(ui::Text(langId, kTextWindow));
    m_ui->serviceUrlLabel->setText(ui::Text(langId, kTextServiceUrl));
    m_ui->channelCodeLabel->setText(ui::Text(langId, kTextChannelCode));
    m_ui->channelSigLabel->setText(ui::Text(langId, kTextChannelSig));
    m_ui->channelUsernameLabel->setText(ui::Text(langId, kTextChannelUsername));
    m_ui->channelUserpwLabel->setText(ui::Text(langId, kTextChannelUserpw));
    m_ui->p12DataLabel->setText(ui::Text(langId, kTextP12Data));
    m_ui->p12PasswordLabel->setText(ui::Text(langId, kTextP12Password));
    m_ui->browse->setText(ui::Text(langId, kTextBrowse));
    m_ui->test->setText(ui::Text(langId, kTextTest));
    m_ui->save->setText(ui::Text(langId, kTextSave));
    m_ui->cancel->setText(ui::Text(langId, texts::kCancelButton));

    ui::SetFont(this, 10, QFont::Normal);
    for (QWidget* bold : std::initializer_list<QWidget*>{
             m_ui->serviceUrlLabel, m_ui->channelCodeLabel, m_ui->channelSigLabel, m_ui->channelUsernameLabel,
             m_ui->channelUserpwLabel, m_ui->p12DataLabel, m_ui->p12PasswordLabel, m_ui->browse, m_ui->test,
             m_ui->save, m_ui->cancel}) {
        ui::SetFont(bold, 10, QFont::Bold);
    }
    // The search goes through all nested children, so a line edit added to the form gets this font
    // without being listed here.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        ui::SetFont(edit, 10, QFont::Normal);
    }

    connect(m_ui->save, &QPushButton::clicked, this, &CSetHandShakes::OnSave);
    // Cancel closes nothing: it runs Fill, which overwrites what was typed with the stored values.
    connect(m_ui->cancel, &QPushButton::clicked, this, &CSetHandShakes::Fill);
    connect(m_ui->browse, &QPushButton::clicked, this, &CSetHandShakes::OnBrowse);
    connect(m_ui->test, &QPushButton::clicked, this, &CSetHandShakes::OnTest);
}

// The test's job holds `this` and uses the page as parent for its windows, so it must be over
// while the page and its members still exist.
CSetHandShakes::~CSetHandShakes() {
    m_test.Finish();
}

void CSetHandShakes::showEvent(QShowEvent* event) {
    CTabPageSSL::showEvent(event);
    Fill();
}

// The values are matched to ChannelFields by position and all of them are strings, so a swapped
// pair would still compile.
ChannelFields CSetHandShakes::Typed() const {
    return {EditText(m_ui->serviceUrl),      EditText(m_ui->channelCode),   EditText(m_ui->channelSig),
            EditText(m_ui->channelUsername), EditText(m_ui->channelUserpw), EditText(m_ui->p12Data),
            EditText(m_ui->p12Password)};
}

void CSetHandShakes::Fill() {
    const ChannelFields stored = m_settings.Stored();
    m_ui->serviceUrl->setText(QString::fromStdString(stored.serviceUrl));
    m_ui->channelCode->setText(QString::fromStdString(stored.channelCode));
    m_ui->channelSig->setText(QString::fromStdString(stored.channelSig));
    m_ui->channelUsername->setText(QString::fromStdString(stored.channelUsername));
    m_ui->channelUserpw->setText(QString::fromStdString(stored.channelUserpw));
    m_ui->p12Data->setText(QString::fromStdString(stored.p12Data));
    m_ui->p12Password->setText(QString::fromStdString(stored.p12Password));
}

void CSetHandShakes::OnSave() {
    ui::WidgetUserInterface user(m_context.config, this);
    static_cast<void>(m_settings.Save(Typed(), user));  // a failure has been shown
}

void CSetHandShakes::OnBrowse() {
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromLatin1(kContainerFilter));
    // The dialog gives an empty path when the user cancels it; the container field then keeps its
    // text.
    if (path.isEmpty()) {
        return;
    }
    ui::WidgetUserInterface user(m_context.config, this);
    // The loaded container goes into the edit only and reaches the settings with the next save.
    // Without a result the edit stays as it was.
    if (const std::optional<std::string> container =
            LoadContainerFile(path.toStdString(), user, m_settings.langId())) {
        m_ui->p12Data->setText(QString::fromStdString(*container));
    }
}

void CSetHandShakes::OnTest() {
    // Fields and language are captured here, on the GUI thread, so typing during the test does not
    // change what is tested and the job need not read the edits. The button is enabled again in
    // the returned continuation and not in the job's body, because Qt widgets may be touched only
    // on the GUI thread.
    const bool started = m_test.Start(this, [this, fields = Typed(), langId = m_settings.langId()] {
        ui::WidgetUserInterface user(m_context.config, this);
        ui::DialogCallWaiter waiter(this);
        TestChannel(m_context, user, &waiter, fields, langId);
        return ui::GuiWorker::Continuation([this] { m_ui->test->setEnabled(true); });
    });
    // The button is disabled only when the job was taken: without a job there is no continuation
    // to enable it again.
    if (started) {
        m_ui->test->setEnabled(false);
    }
}

}  // namespace halden
