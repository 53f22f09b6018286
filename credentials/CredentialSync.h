#pragma once

#include <string>

#include "config/ConfigRecord.h"
#include "credentials/CertificateStores.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"

namespace halden {

class CallWaiter;
class UserInterface;
struct Context;

// Who runs a synchronisation: the main window once at its first showing, or the credentials page's
// Refresh. They differ in how a lost sign-in ends and in re-registering current certificates.
enum class SyncRun { kMainWindow, kPage };

enum class SyncOutcome {
    kSynchronized,  // `record` is saved and ready for the page
    kNoReply,       // reported (text 226): the window that ran it ends with Cancel
    kSignInLost,    // reported and saved (login required, no credentials); a page run has also signed out
                    // and relaunched, a main-window run leaves ending the main window to its caller
};

struct SyncResult {
    SyncOutcome outcome = SyncOutcome::kNoReply;
    ConfigRecord record;
};

// Brings certStorage and the certificate stores in line with the service: lists the credentials, fetches
// the new and the newer ones, registers their certificates, drops the ones the service no longer lists,
// saves to the context's store. Only one synchronisation runs at a time in the process; a second one waits
// for the first. Every exchange runs in `waiter` (the please-wait window) when there is one.
SyncResult SynchronizeCredentials(const Context& context, SyncRun run, UserInterface& ui, CallWaiter* waiter);

// The session of the credential calls: the signed-in user's, with the machine's MAC address.
ServiceSession CredentialSession(const ConfigRecord& record);

// What the credentials of one synchronisation share: the session their exchanges are copied from (the
// machine described once for the run: its MAC address and User-Agent), and the store writes gathered so
// far, which the run commits.
struct CredentialRun {
    ServiceSession session;
    CertificateFiling filing;
};

// CredentialSession of `record`, with the User-Agent of this machine, for a run of exchanges.
ServiceSession CredentialRunSession(const ConfigRecord& record);

// One credential of the list reply into `record`: the signing counter of a current entry is updated
// (and, for the main window, its certificate registered again); a new or newer credential is fetched with
// "credentials/info" and appended, its CA certificates filed and its own certificate registered.
void FetchCredentialInfo(ConfigRecord& record, const ReplyCredential& summary, SyncRun run, UserInterface& ui,
                         CallWaiter* waiter, CredentialRun& shared);

}  // namespace halden
