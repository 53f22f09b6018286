#include "session/TokenRefresh.h"

#include <cpprest/json.h>

#include "base/LocalTime.h"
#include "base/LogExcerpt.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "service/CallService.h"
#include "service/ClientEnvironment.h"
#include "service/ServiceSession.h"
#include "session/Context.h"

namespace halden {

double SignInAge(const std::string& loginedTime, std::time_t now) {
    const std::optional<std::time_t> signedIn = ParseLocalTime(loginedTime);
    return signedIn ? std::difftime(now, *signedIn) : 0.0;
}

RefreshResult RefreshTokenIfDue(const Context& context, ConfigRecord& record, CallWaiter* waiter) {
    const double age = SignInAge(record.restAPI.loginedTime, context.clock.Now());
    WriteLog("difTime: %.f\n", age);
    if (age < record.restAPI.lifeTime) {
        return {RefreshOutcome::kNotDue, {}};
    }
    return RefreshToken(context, record, waiter);
}

RefreshResult RefreshToken(const Context& context, ConfigRecord& record, CallWaiter* waiter) {
    // The session's own token type: the refresh is always "Bearer", whatever restAPI.tokenType says.
    ServiceSession session;
    session.SetLanguage(record.language.langId);
    session.relyingParty = record.restAPI.channel_code;
    session.refreshToken = record.restAPI.refreshToken;
    session.clientInfo.macAddr = GetMacAddressText();
    const auto json =
        CallService(record, session, session.refreshPath, session.LoginBody(), {AuthorizationKind::kRefresh},
                    WaitingCall("refreshAccessToken", waiter, record.language.langId));
    if (!json) {
        return {RefreshOutcome::kNoReply, {}};
    }
    RefreshResult result{RefreshOutcome::kRefused, {}};
    ParseReply(result.reply, *json);
    if (result.reply.error != 0) {
        WriteLog("Error: %i. Message: %s\n", result.reply.error,
                 LogExcerpt(result.reply.errorDescription).c_str());
        return result;
    }
    if (result.reply.accessToken.empty()) {
        // A refresh that brings no token refreshes nothing: the stored sign-in stays as it was, as after no
        // reply, rather than being replaced by an empty token with no lifetime.
        WriteLog("Refresh reply without an access token\n");
        return {RefreshOutcome::kNoReply, {}};
    }
    record.restAPI.loginedTime = FormatLocalTime(context.clock.Now());
    record.restAPI.lifeTime = result.reply.expiresIn;
    record.restAPI.accessToken = result.reply.accessToken;
    // The new token serves this run from the record; unsaved, the next start refreshes again.
    static_cast<void>(context.config.Save(record));
    return {RefreshOutcome::kRefreshed, {}};
}

ServiceSession SignedInUserSession(const ConfigRecord& record) {
    ServiceSession session;
    session.SetLanguage(record.language.langId);
    session.relyingParty = record.restAPI.channel_code;
    session.accessToken = record.restAPI.accessToken;
    session.tokenType = record.restAPI.tokenType;
    session.refreshToken = record.restAPI.refreshToken;
    return session;
}

RevokeResult RevokeTokens(const ConfigRecord& record, CallWaiter* waiter) {
    ServiceSession session = SignedInUserSession(record);
    // Revoking the refresh token (type 1) ends the whole sign-in on the service, access token included.
    session.revokeToken = record.restAPI.refreshToken;
    session.revokeTokenType = 1;
    const auto json =
        CallService(record, session, session.revokePath, session.RevokeBody(), {AuthorizationKind::kAccess},
                    WaitingCall("revoke", waiter, record.language.langId));
    if (!json) {
        return {RevokeOutcome::kNoReply, {}};
    }
    RevokeResult result{RevokeOutcome::kRefused, {}};
    ParseReply(result.reply, *json);
    if (result.reply.error == 0) {
        result.outcome = RevokeOutcome::kRevoked;
    }
    return result;
}

}  // namespace halden
