#pragma once

#include <QObject>
#include <vector>

#include "config/ConfigRecord.h"
#include "credentials/CredentialList.h"
#include "session/Context.h"
#include "ui/WidgetUserInterface.h"

class QWidget;

namespace halden {

// The passphrase commands of the credentials page's menu (change 2013, reset 2014). They run on the GUI
// thread, each exchange under the please-wait window, on the credential of the page's record that the
// menu was opened on. The page owns it and hands in what it shows: its record, its rows and how its
// flows reach the main window.
class PassphraseCommands : public QObject {
    Q_OBJECT

  public:
    PassphraseCommands(const Context& context, QWidget* page, const ConfigRecord& record,
                       const std::vector<CredentialRow>& rows,
                       const ui::WidgetUserInterface::WindowActions& actions);

    // Runs `command` for the credential at `storageIndex`; false for a command that is not a passphrase one.
    bool Run(int command, int storageIndex);

  private:
    Context m_context;
    QWidget* m_page;
    const ConfigRecord& m_record;
    const std::vector<CredentialRow>& m_rows;
    const ui::WidgetUserInterface::WindowActions& m_actions;
    bool m_running = false;
};

}  // namespace halden
