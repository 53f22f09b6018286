#pragma once

#include <string>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class CallWaiter;
class ResetPrompt;
class UserInterface;

enum class PassphraseOperation {
    kChange,  // knowing the current passphrase
    kReset,   // with a code sent to the credential's authorization contact
};

enum class PassphraseOutcome {
    kNotStarted,     // no such credential, or the user said no to the question: nothing sent
    kCancelled,      // the user cancelled the dialog
    kRefreshFailed,  // the token refresh before it failed and was reported; a refusal has signed out
    kNoReply,        // reported
    kRefused,        // the service refused (lock-out, unknown request, ...): reported
    kDone,           // the service took the new passphrase: the success box has been shown
};

// The credential the page's menu was opened on: its entry in the page's record and the name its row shows.
struct PassphraseTarget {
    const ConfigRecord& pageRecord;
    int storageIndex = -1;
    std::string commonName;
};

// The passphrase commands of the credential menu: asks whether to go on, then changes the passphrase of
// the credential (its agreementUUID) or resets it with a one-time code, asking for the secrets in the
// three-field dialog as often as the service lets the user try again. The passphrase lives on the service
// only: nothing is stored. The tokens come from the file as it is now, refreshed first when they are due.
// Every exchange runs in `waiter` (the please-wait window) when there is one.
PassphraseOutcome RunPassphraseOperation(const Context& context, UserInterface& ui, ResetPrompt& prompt,
                                         CallWaiter* waiter, PassphraseOperation operation,
                                         const PassphraseTarget& target);

}  // namespace halden
