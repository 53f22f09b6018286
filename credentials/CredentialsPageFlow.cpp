#include "credentials/CredentialsPageFlow.h"

#include <utility>

#include "config/ConfigFile.h"
#include "credentials/CredentialSync.h"
#include "session/SessionFlows.h"

namespace halden {

PageRefreshResult RefreshAndSynchronize(UserInterface& ui, CallWaiter* waiter, std::time_t now) {
    PageRefreshResult result;
    LoadConfig(result.record);
    if (RefreshForPage(result.record, ui, waiter, now) == RefreshVerdict::kEndWindow) {
        result.outcome = PageRefreshOutcome::kRefreshFailed;
        return result;
    }
    SyncResult synchronised = SynchronizeCredentials(SyncRun::kPage, ui, waiter);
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
