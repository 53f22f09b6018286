#include "app/CHaldenManagerDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "account/PasswordChange.h"
#include "account/gui/CChangePW.h"
#include "account/gui/COwnerInfo.h"
#include "app/CAboutDlg.h"
#include "app/SettingsWindow.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "credentials/CredentialSync.h"
#include "credentials/gui/CListCertView.h"
#include "service/CallService.h"
#include "session/LanguageChange.h"
#include "session/Notices.h"
#include "session/Reports.h"
#include "session/SessionFlows.h"
#include "settings/gui/CSettings.h"
#include "signin/gui/CLoginv2.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/DialogCallWaiter.h"
#include "ui/ProgramEnd.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui/WindowRoles.h"
#include "ui_CHaldenManagerDlg.h"

namespace halden {

namespace {

constexpr int kTextLogout = 35;
constexpr int kTextCredentials = 56;
constexpr int kTextSettings = 57;
constexpr int kTextAbout = 59;
constexpr int kTextDashboard = 60;
constexpr int kTextQuit = 61;
constexpr int kTextRefresh = 80;
constexpr int kTextOwner = 182;
constexpr int kTextQuitQuestion = 200;
constexpr int kTextLogoutQuestion = 258;
constexpr int kTextMenu = 1001;

// How long a start into the tray waits for a tray that the desktop starts after its programs.
constexpr int kTrayWaitMs = 10000;

}  // namespace

CHaldenManagerDlg::CHaldenManagerDlg(const Context& context, QWidget* parent)
    : QDialog(parent),
      m_context(context),
      m_ui(std::make_unique<Ui::CHaldenManagerDlg>()),
      m_noticeWatcher(context.config.DataFolder(), m_notices, [this] {
          QMetaObject::invokeMethod(this, &CHaldenManagerDlg::ShowNextNotice, Qt::QueuedConnection);
      }) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowRole(QString::fromLatin1(ui::kMainWindowRole));
    static_cast<void>(m_context.config.Load(m_record));  // unreadable: the defaults until the sign-in
    const std::int32_t langId = m_record.language.langId;

    CreateMenu();
    m_icon.addFile(QStringLiteral(":/icons/app-small.svg"), QSize(16, 16));
    m_icon.addFile(QStringLiteral(":/icons/app-small.svg"), QSize(22, 22));
    m_icon.addFile(QStringLiteral(":/icons/app.svg"));
    setWindowIcon(m_icon);

    // The pages of the credentials, the owner and the settings fill these tabs.
    m_pages = BuildMainWindowPages(m_context, langId, m_ui->tabs);
    m_pages.credentials->SetWindowActions(MainWindowActions());
    m_pages.owner->SetWindowActions(MainWindowActions());
    m_ui->tabs->AddSSLPage(ui::Text(langId, kTextCredentials), 0, m_pages.credentials);
    m_ui->tabs->AddSSLPage(ui::Text(langId, kTextOwner), 1, m_pages.owner);
    m_ui->tabs->AddSSLPage(ui::Text(langId, kTextSettings), 2, m_pages.settings);
    // After the page's button has returned: the relaunch closes this window and the page with it.
    connect(m_pages.settings, &CSettings::languageChanged, this, &CHaldenManagerDlg::RelaunchForLanguage,
            Qt::QueuedConnection);

    m_ui->logout->setIcon(QIcon(QStringLiteral(":/icons/logout.svg")));
    m_ui->logout->setToolTip(ui::Text(langId, kTextLogout));
    SetCaption();
    m_ui->footer->setText(QString::fromUtf8(kLegalNotice));
    // Refreshing belongs to the credentials page; the button stays hidden.
    m_ui->refresh->setText(ui::Text(langId, kTextRefresh));
    m_ui->refresh->hide();

    DiscardNotices(m_context.config.DataFolder());
    CleanUpLogFiles();
    ResumeNotices();

    connect(&m_tray, &CSystemTray::commandChosen, this, &CHaldenManagerDlg::OnCommand);
    connect(&m_tray, &CSystemTray::balloonDone, this, &CHaldenManagerDlg::ShowNextNotice);
    m_tray.Create(this, m_icon, ui::Text(langId, texts::kProgramTitle));
    m_tray.SetDefaultItem(kCommandDashboard);

    ui::SetFont(this, 10, QFont::Normal);
    ui::SetFont(m_ui->tabs, 10, QFont::Bold);
    ui::SetFont(m_ui->footer, 10, QFont::Normal);
    ui::SetFont(m_ui->logout, 10, QFont::Normal);
    for (QWidget* page :
         std::initializer_list<QWidget*>{m_pages.credentials, m_pages.owner, m_pages.settings}) {
        ui::SetFont(page, 10, QFont::Normal);
    }

    connect(m_ui->logout, &QPushButton::clicked, this, &CHaldenManagerDlg::OnLogout);
}

CHaldenManagerDlg::~CHaldenManagerDlg() {
    // The workers first, while the window and its pages still stand: what they ask of the window on their
    // way out (a lost sign-in closes it) must find it whole.
    m_pages.FinishWork();
    m_credentialsWorker.Finish();
    m_noticeWatcher.Pause();  // its thread ends with it; until then it posts nothing
}

void CHaldenManagerDlg::CreateMenu() {
    auto* bar = new QMenuBar(this);
    m_menu = bar->addMenu(QStringLiteral("Menu"));
    const auto add = [this](int command, const char* icon) {
        QAction* action = m_menu->addAction(QIcon(QString::fromLatin1(icon)), QString());
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    };
    add(kCommandDashboard, ":/icons/menu-dashboard.svg");
    m_menu->addSeparator();
    add(kCommandAbout, ":/icons/menu-about.svg");
    m_menu->addSeparator();
    add(kCommandQuit, ":/icons/menu-quit.svg");
    layout()->setMenuBar(bar);
    connect(m_menu, &QMenu::aboutToShow, this, &CHaldenManagerDlg::UpdateMenuTexts);
    UpdateMenuTexts();
}

void CHaldenManagerDlg::UpdateMenuTexts() {
    const std::int32_t langId = m_record.language.langId;
    const QString title = ui::Text(langId, kTextMenu);
    m_menu->setTitle(title.isEmpty() ? QStringLiteral("Menu") : title);
    for (QAction* action : m_menu->actions()) {
        switch (action->data().toInt()) {
            case kCommandDashboard:
                action->setText(ui::Text(langId, kTextDashboard));
                break;
            case kCommandAbout:
                action->setText(ui::Text(langId, kTextAbout));
                break;
            case kCommandQuit:
                action->setText(ui::Text(langId, kTextQuit));
                break;
            default:
                break;
        }
    }
}

void CHaldenManagerDlg::SetCaption() {
    const QString title = ui::Text(m_record.language.langId, texts::kProgramTitle);
    const QString owner = QString::fromStdString(m_record.restAPI.owner_fullname);
    // Before the sign-in there is nobody to name: no bar left dangling at the end.
    setWindowTitle(owner.isEmpty() ? title : QStringLiteral("%1 | %2").arg(title, owner));
}

void CHaldenManagerDlg::OnCommand(int command) {
    switch (command) {
        case kCommandDashboard:
            m_tray.RestoreFromTray(this);
            break;
        case kCommandAbout:
            ShowAbout();
            break;
        case kCommandQuit:
            OnQuit();
            break;
        default:
            break;
    }
}

void CHaldenManagerDlg::ShowAbout() {
    CAboutDlg about(m_record.language.langId, isVisible() ? this : nullptr);
    about.exec();
}

void CHaldenManagerDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_firstShown) {
        m_firstShown = true;
        // After the window has painted: the sign-in decision may open the login dialog over it.
        QTimer::singleShot(0, this, &CHaldenManagerDlg::OnFirstShowing);
    }
}

void CHaldenManagerDlg::StartInTray() {
    static_cast<void>(m_context.config.Load(m_record));  // unreadable: the defaults ask for a login
    if (DecideSignIn(m_record, m_context.clock.Now()) != SignInStep::kLogin) {
        // The credentials reach the stores at the start of the session, as they would with the window.
        m_firstShown = true;
        QTimer::singleShot(0, this, &CHaldenManagerDlg::OnFirstShowing);
    }
    if (m_tray.IconShown()) {
        return;
    }
    // A window left hidden with no tray to bring it back would leave the user with nothing.
    QTimer::singleShot(kTrayWaitMs, this, [this] {
        if (!m_ending && !m_tray.IconShown() && !isVisible()) {
            m_tray.RestoreFromTray(this);
        }
    });
}

void CHaldenManagerDlg::OnFirstShowing() {
    if (!RunSignInDecision()) {
        return;
    }
    SetCaption();
    StartCredentialsWorker();
    if (m_pages.password != nullptr) {
        m_pages.password->SetSubmitEnabled(PasswordSubmitEnabled(m_record));
    }
}

void CHaldenManagerDlg::StartCredentialsWorker() {
    m_credentialsWorker.Start(this, [this]() -> ui::GuiWorker::Continuation {
        ui::WidgetUserInterface user = MainWindowUser();
        ui::DialogCallWaiter waiter(this);
        SyncResult result = SynchronizeCredentials(m_context, SyncRun::kMainWindow, user, &waiter);
        return [this, outcome = result.outcome, record = std::move(result.record)] {
            if (outcome != SyncOutcome::kSynchronized) {
                EndWindow();  // reported already; a lost sign-in is saved
                return;
            }
            m_record = record;
            m_pages.credentials->SetRecord(record);
        };
    });
}

bool CHaldenManagerDlg::RunSignInDecision() {
    static_cast<void>(m_context.config.Load(m_record));  // unreadable: the defaults ask for a login
    switch (DecideSignIn(m_record, m_context.clock.Now())) {
        case SignInStep::kNothing:
            return true;
        case SignInStep::kRefresh: {
            ui::WidgetUserInterface user = MainWindowUser();
            ui::DialogCallWaiter waiter(this);
            if (RefreshForMainWindow(m_context, m_record, user, &waiter, true) ==
                RefreshVerdict::kEndWindow) {
                EndWindow();
                return false;
            }
            return true;
        }
        case SignInStep::kLogin:
            break;
    }
    if (!isVisible()) {
        // Started into the tray: the login dialog comes with the window, when the user asks for it.
        m_firstShown = false;
        return false;
    }

    m_tray.HideIcon();
    CLoginv2 login(m_context, this);
    OfferSettingsWindow(login, m_context);
    const int result = login.exec();
    if (result == QDialog::Rejected) {
        EndWindow();
        return false;
    }
    if (result == CLoginv2::kLanguageChanged) {
        RelaunchForLanguage();
        return false;
    }
    static_cast<void>(m_context.config.Load(m_record));  // the sign-in just saved it
    m_tray.ShowIcon();
    return true;
}

void CHaldenManagerDlg::RelaunchForLanguage() {
    ui::WidgetUserInterface user = MainWindowUser();
    // The please-wait window belongs to no window: the main window goes while it is up.
    ui::DialogCallWaiter waiter;
    LanguageChange(m_context.config, user, waiter).Relaunch(m_record.language.langId);
}

bool CHaldenManagerDlg::ConfirmWithNoticesPaused(int question) {
    // No balloon pops up over the question; a "no" lets the notices come again.
    m_noticeWatcher.Pause();
    ui::WidgetUserInterface user = MainWindowUser();
    const std::int32_t langId = m_record.language.langId;
    const MessageResult answer =
        ShowMessageBox(user, LookupText(langId, question), LookupText(langId, texts::kQuestionCaption),
                       MessageIcon::kQuestion, MessageButtons::kYesNo);
    if (answer != MessageResult::kYes) {
        ResumeNotices();
        return false;
    }
    return true;
}

void CHaldenManagerDlg::OnQuit() {
    if (!ConfirmWithNoticesPaused(kTextQuitQuestion)) {
        return;
    }
    m_tray.HideIcon();
    EndWindow();
}

void CHaldenManagerDlg::OnLogout() {
    if (!ConfirmWithNoticesPaused(kTextLogoutQuestion)) {
        return;
    }
    ui::WidgetUserInterface user = MainWindowUser();
    ui::DialogCallWaiter waiter(this);
    switch (RunLogout(m_context, m_record, user, &waiter, [this] { ResumeNotices(); })) {
        case LogoutOutcome::kStillSignedIn:
            break;  // the notices run again already
        case LogoutOutcome::kEndWindow:
            EndWindow();
            break;
        case LogoutOutcome::kSignedOut:
            break;  // the window is gone and a new instance is starting
    }
}

void CHaldenManagerDlg::EndFromOutside() {
    ui::MarkProgramEnding();
    // An exchange in flight would hold the exit sequence up to its timeout.
    CancelCallsInFlight();
    m_tray.HideIcon();
    EndWindow();
    // Whatever dialog or message box is open ends too: every event loop of the GUI thread returns, and
    // none starts again, so the exit sequence follows at once.
    QCoreApplication::exit(0);
}

void CHaldenManagerDlg::ShowOnRequest() {
    if (m_ending) {
        return;
    }
    m_tray.RestoreFromTray(this);
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        modal->raise();
        modal->activateWindow();
    }
}

void CHaldenManagerDlg::ResumeNotices() {
    if (!m_noticeWatcher.Resume()) {
        WriteLog("Unable to obtain timer");
    }
}

void CHaldenManagerDlg::ShowNextNotice() {
    switch (m_tray.Balloons()) {
        case CSystemTray::BalloonState::kBusy:
            break;
        case CSystemTray::BalloonState::kFree:
            if (const std::optional<std::string> text = m_notices.TakeNext()) {
                m_tray.Balloon(QString::fromStdString(*text));
            }
            break;
        case CSystemTray::BalloonState::kNever:
            while (m_notices.TakeNext()) {
            }
            break;
    }
}

void CHaldenManagerDlg::EndWindow() {
    m_noticeWatcher.Pause();
    m_ending = true;
    hide();
    done(QDialog::Rejected);
}

ui::WidgetUserInterface::WindowActions CHaldenManagerDlg::MainWindowActions() {
    ui::WidgetUserInterface::WindowActions actions;
    actions.removeTrayIcon = [this] { m_tray.HideIcon(); };
    actions.closeWindow = [this] {
        m_ending = true;
        m_noticeWatcher.Pause();
        hide();
    };
    actions.postQuit = [this](int) { done(QDialog::Rejected); };
    return actions;
}

void CHaldenManagerDlg::reject() {
    if (m_ending) {
        QDialog::reject();
        return;
    }
    m_tray.ShowIcon();
    m_tray.MinimiseToTray(this);
}

void CHaldenManagerDlg::closeEvent(QCloseEvent* event) {
    if (m_ending) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    m_tray.ShowIcon();
    m_tray.MinimiseToTray(this);
}

}  // namespace halden
