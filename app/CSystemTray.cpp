#include "app/CSystemTray.h"

#include <QAction>
#include <QWidget>

namespace halden {

namespace {

constexpr char kTooltip[] = "Halden";
constexpr int kFirstBalloonMs = 20000;
constexpr int kNoticeBalloonMs = 29000;
constexpr int kRetryIntervalMs = 2000;
constexpr int kRetries = 90;  // three minutes

}  // namespace

CSystemTray::CSystemTray(QObject* parent) : QObject(parent) {
    // The tray menu keeps the texts it was built with, whatever the language of the windows.
    struct Item {
        int command;
        const char* text;
        const char* icon;
    };
    const Item items[] = {
        {kCommandDashboard, "Bảng Điều Khiển", ":/icons/menu-dashboard.svg"},
        {0, nullptr, nullptr},
        {kCommandAbout, "Giới Thiệu", ":/icons/menu-about.svg"},
        {0, nullptr, nullptr},
        {kCommandQuit, "Thoát", ":/icons/menu-quit.svg"},
    };
    for (const Item& item : items) {
        if (item.text == nullptr) {
            m_menu.addSeparator();
            continue;
        }
        QAction* action =
            m_menu.addAction(QIcon(QString::fromLatin1(item.icon)), QString::fromUtf8(item.text));
        action->setData(item.command);
        connect(action, &QAction::triggered, this,
                [this, command = item.command] { emit commandChosen(command); });
    }
    m_icon.setContextMenu(&m_menu);
    m_icon.setToolTip(QString::fromLatin1(kTooltip));
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CSystemTray::OnActivated);

    m_retry.setInterval(kRetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &CSystemTray::RetryAdd);

    // One balloon at a time, each for its whole time: a new one would take the last one down at once.
    m_balloonUp.setSingleShot(true);
    connect(&m_balloonUp, &QTimer::timeout, this, &CSystemTray::balloonDone);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        m_balloonUp.stop();
        emit balloonDone();
    });
}

bool CSystemTray::Create(QWidget* mainWindow, const QIcon& icon, const QString& title) {
    m_target = mainWindow;
    m_title = title;
    m_icon.setIcon(icon);
    m_created = true;
    m_hidden = false;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        m_retriesLeft = kRetries;
        m_retry.start();
        return false;
    }
    AddIcon();
    return true;
}

void CSystemTray::AddIcon() {
    m_icon.show();
    if (QSystemTrayIcon::supportsMessages()) {
        m_icon.showMessage(m_title, QString::fromLatin1(kTooltip), QSystemTrayIcon::NoIcon, kFirstBalloonMs);
        m_balloonUp.start(kFirstBalloonMs);
    }
}

void CSystemTray::RetryAdd() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_retry.stop();
        if (!m_hidden) {
            // Qt docks an icon only when a tray exists as it is shown: show it afresh now that one does.
            m_icon.hide();
            AddIcon();
        }
        return;
    }
    if (--m_retriesLeft <= 0) {
        m_retry.stop();
        emit balloonDone();  // the notices waiting for a tray learn that none will come
    }
}

void CSystemTray::SetDefaultItem(int command) {
    m_defaultCommand = command;
    for (QAction* action : m_menu.actions()) {
        QFont font = action->font();
        font.setBold(action->data().toInt() == command);
        action->setFont(font);
    }
    for (QAction* action : m_menu.actions()) {
        if (action->data().toInt() == command) {
            m_menu.setDefaultAction(action);
        }
    }
}

void CSystemTray::ShowIcon() {
    if (!m_created) {
        return;
    }
    m_hidden = false;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon.show();
    }
}

void CSystemTray::HideIcon() {
    m_hidden = true;
    if (m_icon.isVisible()) {
        // A balloon goes with its icon: an empty message takes down the one still up.
        m_icon.showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
    }
    m_balloonUp.stop();
    m_icon.hide();
}

bool CSystemTray::IconShown() const {
    return !m_hidden && m_icon.isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void CSystemTray::MinimiseToTray(QWidget* window) {
    if (IconShown()) {
        window->hide();  // a hidden window leaves the task bar
    } else {
        window->showMinimized();
    }
}

void CSystemTray::RestoreFromTray(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
}

CSystemTray::BalloonState CSystemTray::Balloons() const {
    if (!QSystemTrayIcon::supportsMessages() || !m_created) {
        return BalloonState::kNever;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !m_retry.isActive()) {
        return BalloonState::kNever;  // no tray came within the retry time
    }
    return IconShown() && !m_balloonUp.isActive() ? BalloonState::kFree : BalloonState::kBusy;
}

void CSystemTray::Balloon(const QString& text) {
    if (IconShown() && QSystemTrayIcon::supportsMessages()) {
        m_icon.showMessage(m_title, text, QSystemTrayIcon::NoIcon, kNoticeBalloonMs);
        m_balloonUp.start(kNoticeBalloonMs);
    }
}

void CSystemTray::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        if (m_target) {
            m_target->raise();
        }
        emit commandChosen(m_defaultCommand);
    }
}

}  // namespace halden
