#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "session/Context.h"

namespace halden {

class CallWaiter;
class UserInterface;

// The e-mail page's check of a new address, as typed (no trimming): the message of the check it fails,
// in the language `langId`, or nothing.
std::optional<std::string> CheckNewEmail(const std::string& address, std::int32_t langId);

// The code fields of the e-mail page.
enum class EmailCodeField { kOldAddress, kNewAddress };

// The first code field the confirmation finds empty; the new address's is looked at first.
std::optional<EmailCodeField> MissingEmailCode(const std::string& oldCode, const std::string& newCode);

enum class EmailStepOutcome {
    kNoReply,  // reported
    kRefused,  // reported: a lock-out, a wrong code, anything the service turned down
    kDone,     // the codes are sent, or the address is changed: the success box is up
};

// The account's e-mail change as the e-mail page runs it: the request that sends codes to the old and
// the new address, then the confirmation with both codes. The address and the request id of the last
// request that succeeded are kept for the confirmation. Run the steps off the GUI thread, one at a time;
// every exchange runs in `waiter` (the please-wait window) when there is one.
class EmailChange {
  public:
    explicit EmailChange(const Context& context) : m_context(context) {}

    // Submit and "Resend": asks for codes for `newAddress`, which has passed CheckNewEmail. A new request
    // replaces the one kept before only when it succeeds: the kept id and address always belong together.
    EmailStepOutcome Request(UserInterface& ui, CallWaiter* waiter, const std::string& newAddress);

    // Confirm: sends the kept request id and the two codes. On success the kept address is stored as the
    // owner's and saved, then `changed` gets it before the box is shown (the page shows it at once), and
    // nothing is kept any more. Without a request that succeeded the id sent is empty.
    EmailStepOutcome Confirm(UserInterface& ui, CallWaiter* waiter, const std::string& oldCode,
                             const std::string& newCode,
                             const std::function<void(const std::string&)>& changed = {});

    const std::string& pendingAddress() const { return m_pendingAddress; }

  private:
    Context m_context;
    std::string m_pendingAddress;
    std::string m_requestID;
};

}  // namespace halden
