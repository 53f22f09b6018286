#pragma once

#include <ctime>
#include <string>

#include "service/ServiceReply.h"

namespace halden {

struct ConfigRecord;
struct Context;
struct ServiceSession;
class CallWaiter;

enum class RefreshOutcome { kNotDue, kRefreshed, kNoReply, kRefused };

struct RefreshResult {
    RefreshOutcome outcome = RefreshOutcome::kNotDue;
    ServiceReply reply;  // the service's refusal for kRefused
};

// Seconds between `now` and restAPI.loginedTime read as local time ("%Y%m%d%H%M%S"). A text that is not
// exactly 14 characters long counts as `now`, so its age is 0.
double SignInAge(const std::string& loginedTime, std::time_t now);

// Gets a new access token with the refresh token once the sign-in is restAPI.lifeTime seconds old.
// `record` must be freshly loaded; on success its loginedTime, lifeTime and accessToken are replaced and
// it is saved to the context's store (the refresh token stays). A reply with error 0 but no access token
// is kNoReply and changes nothing. The exchange runs in `waiter` (the
// please-wait window) when there is one. What the user is told is the caller's choice.
//
// Throws what CallService and ParseReply throw (transport failure, a 200 answer that is not JSON, an
// invalid service URL): the caller reports it like any failed exchange (ReportCallException).
RefreshResult RefreshTokenIfDue(const Context& context, ConfigRecord& record, CallWaiter* waiter);

// The refresh itself, for a caller that has already found it due (and logged the age). Never kNotDue.
RefreshResult RefreshToken(const Context& context, ConfigRecord& record, CallWaiter* waiter);

enum class RevokeOutcome { kNoReply, kRefused, kRevoked };

struct RevokeResult {
    RevokeOutcome outcome = RevokeOutcome::kNoReply;
    ServiceReply reply;  // the service's refusal for kRefused
};

// The session of a call made for the signed-in user: the record's language, relying party and tokens.
ServiceSession SignedInUserSession(const ConfigRecord& record);

// The logout's "auth/revoke" of the refresh token (and with it the whole sign-in), authorized with the
// access token under restAPI.tokenType. Changes nothing locally: the logout signs out (or not) and logs
// the refusal itself. Throws like RefreshTokenIfDue.
RevokeResult RevokeTokens(const ConfigRecord& record, CallWaiter* waiter);

}  // namespace halden
