#pragma once

#include <optional>
#include <string>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class CallWaiter;
class ResetPrompt;
class UserInterface;
struct ServiceSession;

enum class PasswordResetOutcome {
    kNoReply,    // an exchange got no usable reply: reported
    kRefused,    // the service refused a step (lock-out, unknown user, ...): reported
    kCancelled,  // the user cancelled the code dialog: nothing shown
    kReset,      // the service took the new password: the success box has been shown
};

// The reset of a forgotten password, started from the password prompt: a login of the relying party
// alone, the reset request for the user of the login dialog (the service sends a code), then the code
// and the new password in the three-field dialog until the service takes them or the user gives up.
// Signs nobody in and stores nothing. Runs on the calling thread, which must not be the GUI thread; every
// exchange runs in `waiter` (the please-wait window) when there is one.
class PasswordReset {
  public:
    // `record` is the login dialog's copy; the reset reads the file afresh and keeps this one only when
    // the file cannot be read.
    PasswordReset(const Context& context, ConfigRecord record, UserInterface& ui, ResetPrompt& prompt,
                  CallWaiter* waiter);

    // `userName` as the login dialog holds it (the reset trims it), `userType` the service's code for its
    // list.
    PasswordResetOutcome Run(const std::string& userName, const std::string& userType);

  private:
    std::optional<std::string> RelyingPartyToken();
    PasswordResetOutcome ConfirmWithCodes(ServiceSession& session);

    Context m_context;
    ConfigRecord m_record;
    UserInterface& m_ui;
    ResetPrompt& m_prompt;
    CallWaiter* m_waiter;
};

}  // namespace halden
