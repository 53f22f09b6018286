#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config/ConfigRecord.h"
#include "credentials/CredentialList.h"
#include "session/Context.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/GuiWorker.h"
#include "ui/WidgetUserInterface.h"

class QLabel;
class QPoint;
class QTreeWidgetItem;

namespace Ui {
class CListCertView;
}

namespace halden {

namespace ui {
class FitColumns;
}  // namespace ui

class PassphraseCommands;

// Commands of the credential menu; the credential operations answer them.
enum CredentialCommand : int {
    kCommandChangePassphrase = 2013,
    kCommandResetPassphrase = 2014,
    kCommandChangeAuthorizationEmail = 2015,
    kCommandChangeAuthorizationPhone = 2016,
};

// The credentials page: one row per stored certificate, the details of the selected one, Refresh (the
// RefreshAndSynchronize flow on a worker), the credential menu and the certificate viewer.
class CListCertView : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    // `langId` is the language of the window that holds the page.
    CListCertView(const Context& context, std::int32_t langId, QWidget* parent = nullptr);
    ~CListCertView() override;

    // How the page's flows reach the user and the main window (a lost sign-in ends the program).
    void SetWindowActions(ui::WidgetUserInterface::WindowActions actions) { m_actions = std::move(actions); }

    // Takes a synchronised record and shows it. Row clicks and the credential menu read this record: the
    // page never reloads the file itself.
    void SetRecord(const ConfigRecord& record);

    void ShowCredentialDetail(int row);

    // Lets a synchronisation under way end; the window that holds the page calls it before it goes.
    void FinishWork() { m_synchronisation.Finish(); }

    // The certStorage index of the selected row; -1 without a selection.
    int SelectedStorageIndex() const;

  signals:
    // A command of the credential menu for the credential at `storageIndex`.
    void credentialCommand(int command, int storageIndex);

  private:
    // Shows `rows` of `record`, writes their expiry notices, selects the first row.
    void ShowRows(const ConfigRecord& record, std::vector<CredentialRow> rows);
    void OnRefresh();
    void OnToggleDetail();
    void OnContextMenu(const QPoint& position);
    void OnDoubleClick();

    std::unique_ptr<Ui::CListCertView> m_ui;
    Context m_context;
    ConfigRecord m_record;
    std::vector<CredentialRow> m_rows;
    bool m_detailShown = true;
    ui::WidgetUserInterface::WindowActions m_actions;
    ui::GuiWorker m_synchronisation;
    PassphraseCommands* m_passphrase = nullptr;  // a child of the page
    QLabel* m_noCredentials = nullptr;           // a child of the list's viewport
    ui::FitColumns* m_fitColumns = nullptr;      // a child of the list
    ui::FitColumns* m_fitDetails = nullptr;      // a child of the detail list
};

}  // namespace halden
