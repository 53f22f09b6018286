#pragma once

#include <cstdint>
#include <string>

#include "session/ContactChecks.h"
#include "session/Context.h"

namespace halden {

class CallWaiter;
class UserInterface;

// How the contact dialog ended.
enum class ContactDialogResult { kOk = 1, kResend = 2, kCancel = 8 };

struct ContactDialogAnswer {
    ContactDialogResult result = ContactDialogResult::kCancel;
    ContactFields fields;  // after OK: both fields, trimmed and checked
};

// The contact dialog, as the change asks for it. The window implements it; tests script it.
class ContactPrompts {
  public:
    virtual ~ContactPrompts() = default;

    // Runs the dialog of `kind` at `step` in the language `langId`. `current` fills the first field
    // (read-only) of the contact step; the code step starts empty.
    virtual ContactDialogAnswer AskContact(ContactKind kind, ContactStep step, const std::string& current,
                                           std::int32_t langId) = 0;
};

enum class ContactChangeOutcome {
    kNotFound,   // the credential is not stored (any more): logged, nothing shown
    kNoCurrent,  // the service could not tell the current contact: reported
    kCancelled,  // the user left a dialog
    kNoReply,    // a step got no reply: reported
    kRefused,    // the service refused a step for good: reported
    kChanged,    // stored and saved, the success box shown
};

struct ContactChangeResult {
    ContactChangeOutcome outcome = ContactChangeOutcome::kNotFound;
    std::string newContact;  // for kChanged: the contact now stored in the credential's entry
};

// A credential's authorization e-mail or phone change, from the credential menu. The credential is the
// stored entry whose agreementUUID is `credentialID`; `row` is the page's row, for the log line when the
// entry is gone. Asks the service for the current contact when none is stored, then runs the contact
// step, the request that sends a code to the old and to the new contact (again on "Resend"), and the
// code step with its confirmation until it succeeds or stops. A wrong code or a refused contact leads
// back to the code step. On success the new contact is stored in the entry as the file holds it then,
// and saved. Every exchange runs in `waiter` (the please-wait window) when there is one.
ContactChangeResult ChangeCredentialContact(const Context& context, UserInterface& ui,
                                            ContactPrompts& prompts, CallWaiter* waiter, ContactKind kind,
                                            const std::string& credentialID, int row);

}  // namespace halden
