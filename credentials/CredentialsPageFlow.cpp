/*
 * Runs the token refresh and then the synchronisation, and turns the result of either into one
 * outcome for the page; a refresh that ends the window returns before the credential list is asked
 * for.
 */
#include "credentials/CredentialsPageFlow.h"

#include <utility>

#include "credentials/CredentialSync.h"
#include "session/Context.h"
#include "session/SessionFlows.h"

namespace halden {

PageRefreshResult RefreshAndSynchronize(const Context& context, UserInterface& ui, CallWaiter* waiter) {
    PageRefreshResult result;
    context.config.Load(result.record);
    if (RefreshForPage(context, result.record, ui, waiter) == RefreshVerdict::kEndWindow) {
        result.outcome = PageRefreshOutcome::kRefreshFailed;
        return result;
    }
    SyncResult synchronised = SynchronizeCredentials(context, SyncRun::kPage, ui, waiter);
    // Replaces the record loaded above, as the synchronisation loads its own. The rows are built
    // from it after this move and stay empty for the other two outcomes.
    result.record = std::move(synchronised.record);
    switch (synchronised.outcome) {
        case SyncOutcome::kSynchronized:
            result.outcome = PageRefreshOutcome::kSynchronized;
            result.rows = BuildCredentialRows(result.record);
            break;
        case SyncOutcome::kNoReply:
            result.outcome = PageRefreshOutcome::kNoReply;
            break;
        case SyncOutcome::kSignInLost:
            result.outcome = PageRefreshOutcome::kSignInLost;
            break;
    }
    return result;
}

}  // namespace halden
