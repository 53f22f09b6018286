#pragma once

#include <string>

#include "config/ConfigRecord.h"
#include "service/ServiceReply.h"

namespace halden {

class CallWaiter;
class CertificateFiling;
class UserInterface;
struct Context;
struct ServiceSession;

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

// One credential of the list reply into `record`: the signing counter of a current entry is updated
// (and, for the main window, its certificate registered again); a new or newer credential is fetched with
// "credentials/info" and appended, its CA certificates filed and its own certificate registered. The store
// writes are gathered in `filing`; the caller commits them.
void FetchCredentialInfo(ConfigRecord& record, const ReplyCredential& summary, SyncRun run, UserInterface& ui,
                         CallWaiter* waiter, CertificateFiling& filing);

}  // namespace halden
