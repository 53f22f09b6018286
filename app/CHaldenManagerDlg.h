#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>

#include "app/CSystemTray.h"
#include "app/MainWindowPages.h"
#include "config/ConfigRecord.h"
#include "session/Context.h"
#include "session/Notices.h"
#include "ui/GuiWorker.h"
#include "ui/WidgetUserInterface.h"

class QMenu;

namespace Ui {
class CHaldenManagerDlg;
}

namespace halden {

namespace ui {
class CTabPageSSL;
}  // namespace ui

// The program's one top-level window: the three pages, the menu, Logout. It lives in the tray; its
// close box only hides it. On its first showing it settles the sign-in (login, token refresh, or
// nothing), and it shows the notices that its watcher finds, one balloon at a time.
class CHaldenManagerDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CHaldenManagerDlg(const Context& context, QWidget* parent = nullptr);
    ~CHaldenManagerDlg() override;

    // Ends the window as Quit does, without asking, and every dialog open over it (the session is
    // ending).
    void EndFromOutside();

    // A later start of the program asks for the window: it comes back from the tray to the front, and with
    // it whatever dialog is open over it.
    void ShowOnRequest();

    // Instead of showing the window first: the window stays in the tray until the user asks for it (the
    // tray icon, a later start). A kept sign-in is settled at once, without the window; a login waits
    // until the window shows. Without a tray that comes within a short wait the window shows after all.
    void StartInTray();

    // The Escape key hides the window like the close box; only Quit, Logout and a failed sign-in end it.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateMenu();
    void UpdateMenuTexts();
    void SetCaption();
    void OnCommand(int command);
    void OnFirstShowing();
    bool RunSignInDecision();
    void RelaunchForLanguage();
    // Asks text `question` with Yes and No while the notices wait; true for Yes.
    bool ConfirmWithNoticesPaused(int question);
    void OnQuit();
    void OnLogout();
    void ShowAbout();
    void ResumeNotices();
    // The next notice read by a pass goes up as a balloon once the one before has had its time.
    void ShowNextNotice();
    void EndWindow();
    void StartCredentialsWorker();
    ui::WidgetUserInterface::WindowActions MainWindowActions();
    ui::WidgetUserInterface MainWindowUser() {
        return ui::WidgetUserInterface(m_context.config, this, MainWindowActions());
    }

    Context m_context;
    std::unique_ptr<Ui::CHaldenManagerDlg> m_ui;
    CSystemTray m_tray;
    ConfigRecord m_record;
    MainWindowPages m_pages;
    QMenu* m_menu = nullptr;
    QIcon m_icon;
    bool m_firstShown = false;  // the first showing has been done (or is under way)
    bool m_ending = false;      // the window is on its way out: closing really closes
    NoticeQueue m_notices;
    NoticeWatcher m_noticeWatcher;  // after the queue it fills
    ui::GuiWorker m_credentialsWorker;
};

}  // namespace halden
