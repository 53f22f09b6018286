#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace halden {

// Commands of the main window's menu, which the tray menu shares.
enum TrayCommand : int {
    kCommandAbout = 2005,
    kCommandDashboard = 2006,  // restore the main window; the tray's default item
    kCommandQuit = 2008,
};

// The program's notification-area icon: its menu, double-click to restore, hiding the main window into
// the tray and back, and balloons. Some desktops start their tray after the programs of the session:
// when there is none yet, the icon keeps trying for a while, and until it is there the main window
// minimises to the task bar instead of hiding, so that it stays reachable.
class CSystemTray : public QObject {
    Q_OBJECT

  public:
    explicit CSystemTray(QObject* parent = nullptr);

    // Adds the icon with the program icon, its tooltip and a first balloon; every balloon carries `title`
    // (the program's name). False when there is no tray now; the icon then appears as soon as one turns up
    // within the retry time.
    bool Create(QWidget* mainWindow, const QIcon& icon, const QString& title);
    void SetDefaultItem(int command);

    void ShowIcon();
    void HideIcon();
    // The icon is wanted (not hidden by the program) and a tray shows it.
    bool IconShown() const;

    void MinimiseToTray(QWidget* window);
    void RestoreFromTray(QWidget* window);

    // Whether a balloon can go up now: kFree; kBusy while one is up, the icon is hidden or the tray is
    // not there yet; kNever when balloons cannot be shown at all (no tray came, or no balloon support).
    enum class BalloonState { kFree, kBusy, kNever };
    BalloonState Balloons() const;

    // A notice: the text as a balloon of the icon under the program's name, with no icon, up for its whole
    // time unless clicked.
    void Balloon(const QString& text);

  signals:
    // The balloon's time is over or it was clicked, or the wait for a tray has ended: the next may come.
    void balloonDone();

    // A command chosen in the tray menu, or the default item by a double-click.
    void commandChosen(int command);

  private:
    void AddIcon();
    void RetryAdd();
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QTimer m_retry;
    QTimer m_balloonUp;
    int m_retriesLeft = 0;
    bool m_hidden = true;  // the program wants no icon (before the login dialog, after Quit)
    bool m_created = false;
    int m_defaultCommand = kCommandDashboard;
    QPointer<QWidget> m_target;
    QString m_title;
};

}  // namespace halden
