#pragma once

#include <ctime>
#include <vector>

#include "config/ConfigRecord.h"
#include "credentials/CredentialList.h"

namespace halden {

class CallWaiter;
class UserInterface;
struct Context;

enum class PageRefreshOutcome {
    kSynchronized,   // `record` is saved, `rows` are its rows: the page shows them
    kRefreshFailed,  // the token refresh before it failed and was reported; a refusal has signed out
    kNoReply,        // the list call got no reply (reported); the page keeps what it shows
    kSignInLost,     // the service refused the list (reported): signed out, the program relaunches
};

struct PageRefreshResult {
    PageRefreshOutcome outcome = PageRefreshOutcome::kNoReply;
    ConfigRecord record;
    std::vector<CredentialRow> rows;
};

// The credentials page's Refresh: the token refresh when the sign-in is due for one, then the
// synchronisation with the service. Reads the record afresh, so what other windows saved since the page
// was filled counts. Every exchange runs in `waiter` (the please-wait window) when there is one; run it
// off the GUI thread.
PageRefreshResult RefreshAndSynchronize(const Context& context, UserInterface& ui, CallWaiter* waiter);

}  // namespace halden
