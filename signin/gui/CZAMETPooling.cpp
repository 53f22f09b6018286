/*
 * Shows the verification code and a progress bar while an ApprovalWait runs, and opens the
 * provider's page when a store picture is clicked. The window starts the wait when it is shown and
 * passes itself as the view; the wait then drives it through ShowProgress and Close. Cancel,
 * Escape and the close box just ask the wait to cancel, so the window goes away when the wait
 * calls Close. The opener reads result() after that.
 */
#include "signin/gui/CZAMETPooling.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QIcon>
#include <QMouseEvent>
#include <QUrl>

#include "config/TextNumbers.h"
#include "platform/MachineSettings.h"
#include "signin/gui/TimerTicker.h"
#include "ui/Texts.h"
#include "ui_CZAMETPooling.h"

namespace halden {

namespace {

constexpr int kTextInstruction = 286;
constexpr int kTextApplication = 158;
constexpr int kTextVerificationCode = 159;
constexpr int kTextInstallHint = 285;
constexpr char kDefaultProviderPage[] = "https://tarnwell.example/zamet";

}  // namespace

// The setting is read anew on each call, so a changed value counts from the next click.
std::string ProviderWebPage() {
    return platform::ReadMachineSetting("ProviderWebPage").value_or(kDefaultProviderPage);
}

CZAMETPooling::CZAMETPooling(std::int32_t langId, const std::string& appName,
                             const std::string& verificationCode, ApprovalExchange exchange, QWidget* parent)
    : CZAMETPooling(langId, appName, verificationCode, std::move(exchange), std::make_unique<TimerTicker>(),
                    parent) {}

// Only stores the exchange and the ticker in m_wait; nothing runs until the window is shown. The
// texts are set once, in the opener's language.
CZAMETPooling::CZAMETPooling(std::int32_t langId, const std::string& appName,
                             const std::string& verificationCode, ApprovalExchange exchange,
                             std::unique_ptr<Ticker> ticker, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CZAMETPooling>()),
      m_wait(std::move(exchange), std::move(ticker)) {
    m_ui->setupUi(this);
    using ui::Text;
    setWindowTitle(Text(langId, texts::kProgramTitle));
    m_ui->instruction->setText(Text(langId, kTextInstruction));
    m_ui->applicationLabel->setText(Text(langId, kTextApplication));
    m_ui->codeLabel->setText(Text(langId, kTextVerificationCode));
    m_ui->installHint->setText(Text(langId, kTextInstallHint));
    m_ui->cancel->setText(Text(langId, texts::kCancelButton));
    // Both values are selectable, so that one text engine draws both and its tab stops put the two in one
    // column; a plain label expands the tab to another width.
    m_ui->applicationName->setText(QStringLiteral(":\t%1").arg(QString::fromStdString(appName)));
    m_ui->verificationCode->setText(QStringLiteral(":\t%1").arg(QString::fromStdString(verificationCode)));
    for (QLabel* label : {m_ui->instruction, m_ui->applicationLabel, m_ui->codeLabel, m_ui->installHint}) {
        ui::SetFont(label, 10, QFont::Normal);
    }
    ui::SetFont(m_ui->applicationName, 10, QFont::Bold);
    ui::SetFont(m_ui->verificationCode, 10, QFont::Bold);
    ui::SetFont(m_ui->cancel, 10, QFont::Normal);

    m_ui->phonePicture->setPixmap(QIcon(QStringLiteral(":/icons/approval-phone.svg")).pixmap(96, 96));
    m_ui->storeAndroid->setPixmap(QIcon(QStringLiteral(":/icons/store-android.svg")).pixmap(160, 48));
    m_ui->storeIos->setPixmap(QIcon(QStringLiteral(":/icons/store-ios.svg")).pixmap(160, 48));
    // A QLabel has no clicked signal, so the window watches the mouse events of both pictures in
    // eventFilter.
    m_ui->storeAndroid->installEventFilter(this);
    m_ui->storeIos->installEventFilter(this);

    m_ui->progress->setRange(0, 100);
    m_ui->progress->setValue(0);
    // Connected to this class's reject(), which cancels the wait and leaves the window open.
    connect(m_ui->cancel, &QPushButton::clicked, this, &CZAMETPooling::reject);
}

// The wait, a member, cancels and awaits its request on its way out.
CZAMETPooling::~CZAMETPooling() = default;

void CZAMETPooling::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Started after the base class has handled the event, so that the wait's reports find a window
    // already on display.
    m_wait.Start(*this);
}

void CZAMETPooling::ShowProgress(int percent) {
    m_ui->progress->setValue(percent);
}

// The wait's end arrives here, after a cancel too. The dialog code is therefore accepted in each
// case and does not tell whether the approval was given; result() does.
void CZAMETPooling::Close() {
    accept();
}

// QDialog::reject is deliberately not called: it would close the window while the request is still
// under way, and exec() would return before the wait had a result.
void CZAMETPooling::reject() {
    m_wait.Cancel();
}

void CZAMETPooling::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open. The base closeEvent is not needed, as the cancel
    // is asked for directly.
    event->ignore();
    reject();
}

bool CZAMETPooling::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first because the cast to QMouseEvent is valid only for mouse events.
    // Acting on the left button's release gives one page per click, and returning true stops the
    // event from going on to the label.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        (watched == m_ui->storeAndroid || watched == m_ui->storeIos)) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(ProviderWebPage())));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace halden
