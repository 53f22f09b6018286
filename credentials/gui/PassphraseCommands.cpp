#include "credentials/gui/PassphraseCommands.h"

#include <QWidget>
#include <string>

#include "credentials/PassphraseOperations.h"
#include "credentials/gui/CListCertView.h"
#include "ui/CResetPW.h"
#include "ui/DialogCallWaiter.h"

namespace halden {

PassphraseCommands::PassphraseCommands(const Context& context, QWidget* page, const ConfigRecord& record,
                                       const std::vector<CredentialRow>& rows,
                                       const ui::WidgetUserInterface::WindowActions& actions)
    : QObject(page), m_context(context), m_page(page), m_record(record), m_rows(rows), m_actions(actions) {}

bool PassphraseCommands::Run(int command, int storageIndex) {
    if (command != kCommandChangePassphrase && command != kCommandResetPassphrase) {
        return false;
    }
    // The command's own windows are modal, but a second menu command could still come through a queued
    // signal while they are up.
    if (m_running) {
        return true;
    }
    m_running = true;
    std::string commonName;
    for (const CredentialRow& row : m_rows) {
        if (static_cast<int>(row.storageIndex) == storageIndex) {
            commonName = row.commonName;
        }
    }
    // A copy: a synchronisation that ends meanwhile may give the page a new record.
    const ConfigRecord record = m_record;
    ui::WidgetUserInterface user(m_context.config, m_page, m_actions);
    ui::DialogCallWaiter waiter(m_page);
    ui::ResetDialogPrompt prompt(m_context.config, record.language.langId, m_page);
    RunPassphraseOperation(
        m_context, user, prompt, &waiter,
        command == kCommandChangePassphrase ? PassphraseOperation::kChange : PassphraseOperation::kReset,
        {record, storageIndex, commonName});
    m_running = false;
    return true;
}

}  // namespace halden
