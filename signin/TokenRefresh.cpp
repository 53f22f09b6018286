/*
 * Exchanges the stored refresh token for a new access token, and revokes the sign-in on the
 * service. SignInAge and LocalTimeText are a pair: one reads the 14-digit local time that the
 * other writes, and the age decides whether a refresh is due. Both service calls fill a fresh
 * ServiceSession from the record, and tell a missing reply from one that carries an error. Only
 * the refresh changes and saves the record.
 */
#include "signin/TokenRefresh.h"

#include <cpprest/json.h>

#include <cstdlib>

#include "config/ConfigFile.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "service/CallService.h"
#include "service/ClientEnvironment.h"
#include "service/ServiceSession.h"

namespace halden {

namespace {

constexpr std::size_t kTimeTextLength = 14;
constexpr int kWaitText = 245;

// `at` must not lie beyond the end of the text, or substr throws; the length check in SignInAge
// ensures that. Characters that are not digits give 0.
int Digits(const std::string& text, std::size_t at, std::size_t count) {
    return std::atoi(text.substr(at, count).c_str());
}

CallSettings WaitSettings(const char* label, CallWaiter* waiter, std::int32_t langId) {
    CallSettings settings;
    settings.label = label;
    settings.waiter = waiter;
    settings.waitCaption = LookupText(langId, kWaitText);
    settings.waitText = settings.waitCaption;
    return settings;
}

}  // namespace

// Text of any other length, the empty one included, gives age 0. The struct counts years from 1900
// and months from 0, so year text 2031 becomes 131 and month text 05 becomes 4. The result is
// negative if the clock was set back since the sign-in.
double SignInAge(const std::string& loginedTime, std::time_t now) {
    if (loginedTime.size() != kTimeTextLength) {
        return 0.0;
    }
    std::tm local{};
    local.tm_year = Digits(loginedTime, 0, 4) - 1900;
    local.tm_mon = Digits(loginedTime, 4, 2) - 1;
    local.tm_mday = Digits(loginedTime, 6, 2);
    local.tm_hour = Digits(loginedTime, 8, 2);
    local.tm_min = Digits(loginedTime, 10, 2);
    local.tm_sec = Digits(loginedTime, 12, 2);
    local.tm_isdst = -1;  // the same local clock that wrote it decides
    return std::difftime(now, std::mktime(&local));
}

std::string LocalTimeText(std::time_t when) {
    std::tm local{};
    // The _r form fills the caller's struct rather than a shared static one, so calls on several
    // threads do not disturb each other.
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

RefreshResult RefreshTokenIfDue(ConfigRecord& record, CallWaiter* waiter, std::time_t now) {
    const double age = SignInAge(record.restAPI.loginedTime, now);
    WriteLog("difTime: %.f\n", age);
    // Both sides are seconds. At lifeTime 3600 an age of 3599 is not due and 3600 is, the same
    // boundary as in DecideSignIn.
    if (age < record.restAPI.lifeTime) {
        return {RefreshOutcome::kNotDue, {}};
    }

    // The session's own token type: the refresh is always "Bearer", whatever restAPI.tokenType says.
    ServiceSession session;
    session.SetLanguage(record.language.langId);
    session.relyingParty = record.restAPI.channel_code;
    session.refreshToken = record.restAPI.refreshToken;
    session.clientInfo.macAddr = GetMacAddressText();
    const auto json = CallService(record, session, session.refreshPath, session.LoginBody(),
                                  {AuthorizationKind::kRefresh},
                                  WaitSettings("refreshAccessToken", waiter, record.language.langId));
    if (!json) {
        return {RefreshOutcome::kNoReply, {}};
    }
    // Refused is the starting value, so the early return on an error hands back the service's
    // message with the record untouched.
    RefreshResult result{RefreshOutcome::kRefused, {}};
    ParseReply(result.reply, *json);
    if (result.reply.error != 0) {
        WriteLog("Error: %i. Message: %s\n", result.reply.error, result.reply.errorDescription.c_str());
        return result;
    }
    // `now` was taken before the call, so the new lifetime counts from before the exchange and
    // ends a little early rather than late. Time and lifetime must change together, since the age
    // is measured against both.
    record.restAPI.loginedTime = LocalTimeText(now);
    record.restAPI.lifeTime = result.reply.expiresIn;
    record.restAPI.accessToken = result.reply.accessToken;
    SaveConfig(record);
    return {RefreshOutcome::kRefreshed, {}};
}

// The record is const here: forgetting the tokens on this machine is left to the caller, which
// does so even when the service refuses.
RevokeResult RevokeTokens(const ConfigRecord& record, CallWaiter* waiter) {
    ServiceSession session;
    session.SetLanguage(record.language.langId);
    session.relyingParty = record.restAPI.channel_code;
    session.accessToken = record.restAPI.accessToken;
    session.tokenType = record.restAPI.tokenType;
    session.refreshToken = record.restAPI.refreshToken;
    // Revoking the refresh token (type 1) ends the whole sign-in on the service, access token included.
    session.revokeToken = record.restAPI.refreshToken;
    session.revokeTokenType = 1;
    const auto json = CallService(record, session, session.revokePath, session.RevokeBody(),
                                  {AuthorizationKind::kAccess},
                                  WaitSettings("revoke", waiter, record.language.langId));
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
