/*
 * Changes the authorization e-mail or phone of one credential and carries the new value into the
 * record the page shows. RunContactCommand hands ChangeCredentialContact a prompts object that
 * asks through modal dialogs; events still run meanwhile, so the entry is checked again before it
 * is written.
 */
#include "credentials/gui/ContactCommand.h"

#include <QPointer>

#include "config/Log.h"
#include "credentials/ContactChange.h"
#include "credentials/gui/CListCertView.h"
#include "ui/CChangeAuthInfo.h"
#include "ui/DialogCallWaiter.h"

namespace halden {

namespace {

// The contact dialog, run modally over the page.
class DialogContactPrompts : public ContactPrompts {
  public:
    DialogContactPrompts(const ConfigStore& config, QWidget* owner) : m_config(config), m_owner(owner) {}

    ContactDialogAnswer AskContact(ContactKind kind, ContactStep step, const std::string& current,
                                   std::int32_t langId) override {
        ui::CChangeAuthInfo dialog(m_config, langId, kind, step, current, m_owner);
        switch (dialog.exec()) {
            case ui::CChangeAuthInfo::kResultOk:
                return {ContactDialogResult::kOk, dialog.fields()};
            case ui::CChangeAuthInfo::kResultResend:
                return {ContactDialogResult::kResend, {}};
            // Every other way of ending the dialog counts as a cancel; the fields go back only
            // with kOk.
            default:
                return {ContactDialogResult::kCancel, {}};
        }
    }

  private:
    const ConfigStore& m_config;
    // Becomes null if the widget is destroyed, so a later dialog would open without a parent
    // instead of using a dangling pointer.
    QPointer<QWidget> m_owner;
};

}  // namespace

// True means that the command was one of these two, not that it succeeded: a bad index, a
// cancelled dialog and a completed change all return true.
bool RunContactCommand(const Context& context, const ui::WidgetUserInterface::WindowActions& actions,
                       ConfigRecord& pageRecord, int command, int storageIndex, int row, QWidget* owner) {
    if (command != kCommandChangeAuthorizationEmail && command != kCommandChangeAuthorizationPhone) {
        return false;
    }
    if (storageIndex < 0 || static_cast<std::size_t>(storageIndex) >= pageRecord.certStorage.size()) {
        WriteLog("Certificate not found: %i\n", row);
        return true;
    }
    const ContactKind kind =
        command == kCommandChangeAuthorizationEmail ? ContactKind::kEmail : ContactKind::kPhone;
    // The entry is named by its credential, not its place: the file may have been synchronised since the
    // page was filled.
    const std::string credentialID = pageRecord.certStorage[storageIndex].agreementUUID;

    ui::WidgetUserInterface user(context.config, owner, actions);
    DialogContactPrompts prompts(context.config, owner);
    ui::DialogCallWaiter waiter(owner);
    const ContactChangeResult result =
        ChangeCredentialContact(context, user, prompts, &waiter, kind, credentialID, row);
    if (result.outcome != ContactChangeOutcome::kChanged) {
        return true;
    }
    // The page's record may have been replaced while the dialogs ran.
    if (static_cast<std::size_t>(storageIndex) < pageRecord.certStorage.size()) {
        CredentialEntry& entry = pageRecord.certStorage[storageIndex];
        // If a synchronisation removed entry 0 while the dialogs ran, index 1 now holds what was
        // entry 2. Its agreementUUID differs, so nothing is written and the other credential keeps
        // its own contact.
        if (entry.agreementUUID == credentialID) {
            (kind == ContactKind::kEmail ? entry.authorizationEmail : entry.authorizationPhone) =
                result.newContact;
        }
    }
    return true;
}

}  // namespace halden
