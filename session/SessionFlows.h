#pragma once

#include <ctime>
#include <functional>

#include "config/ConfigRecord.h"

namespace halden {

class CallWaiter;
class UserInterface;
struct Context;

// What the main window does about the stored sign-in when it first shows.
enum class SignInStep {
    kNothing,  // the sign-in and its access token are still good
    kLogin,    // show the login dialog
    kRefresh,  // the access token has run out: refresh it
};

// Decides from cache.requireLogin, the age of the last sign-in (logged as "difTime") against
// cache.owner_timeCache minutes (-1: no limit), and restAPI.lifeTime.
SignInStep DecideSignIn(const ConfigRecord& record, std::time_t now = std::time(nullptr));

// What became of a token refresh for the main window.
enum class RefreshVerdict {
    kCarryOn,    // not due, or refreshed and saved
    kEndWindow,  // reported to the user; the main window ends and the process with it
};

// The main window's token refresh: `due` skips the age check (the sign-in decision made it). No reply (or
// a failed exchange) shows text 253 and leaves the file alone; a refusal shows the service's message and
// saves cache.requireLogin so that the next start asks for a sign-in.
RefreshVerdict RefreshForMainWindow(const Context& context, ConfigRecord& record, UserInterface& ui,
                                    CallWaiter* waiter, bool due);

// The token refresh before a page's own request (the credentials page's Refresh, the password change):
// no reply shows text 253 and the page ends; a refusal shows the service's message and signs out (the
// file reloaded first, so that only the sign-in and the credentials change), relaunching the program.
RefreshVerdict RefreshForPage(const Context& context, ConfigRecord& record, UserInterface& ui,
                              CallWaiter* waiter);

enum class LogoutOutcome {
    kSignedOut,      // signed out locally: the window is closed and a new instance is on its way
    kStillSignedIn,  // the service did not answer the revoke: text 257 shown, nothing changed
    kEndWindow,      // the token refresh before the revoke failed and was reported: end the main window
};

// The logout after the user said yes: reloads `record`, refreshes the token when due, revokes the
// tokens on the service, and signs out locally (also when the service refuses the revoke).
// `resumeNotices` starts the notices again (they pause for the question) once the revoke has been
// answered or has failed, before anything is shown.
LogoutOutcome RunLogout(const Context& context, ConfigRecord& record, UserInterface& ui, CallWaiter* waiter,
                        const std::function<void()>& resumeNotices);

}  // namespace halden
