/*
 * Decides from the stored sign-in whether to log in, refresh or do nothing, and runs the refresh
 * and the logout with their error boxes. The functions share one ConfigRecord, which carries the
 * tokens, their age and the requireLogin flag between calls. A refused refresh sets that flag and
 * saves it, so the next DecideSignIn asks for a login. Logout goes through the same refresh first,
 * then revokes, then clears the local sign-in.
 */
#include "signin/SessionFlows.h"

#include <exception>

#include "config/ConfigFile.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "service/Reports.h"
#include "signin/TokenRefresh.h"

namespace halden {

namespace {

constexpr int kTextRefreshNoReply = 253;
constexpr int kTextRevokeNoReply = 257;
constexpr std::int32_t kNoTimeLimit = -1;

void ShowError(UserInterface& ui, std::int32_t langId, const std::string& message) {
    ShowMessageBox(ui, message, LookupText(langId, texts::kErrorCaption), MessageIcon::kError);
}

}  // namespace

SignInStep DecideSignIn(const ConfigRecord& record, std::time_t now) {
    if (record.cache.requireLogin) {
        return SignInStep::kLogin;
    }
    const double age = SignInAge(record.restAPI.loginedTime, now);
    WriteLog("difTime: %.f\n", age);
    const std::int32_t minutes = record.cache.owner_timeCache;
    // The limit is in minutes and the age in seconds: a limit of 30 asks for a login from age 1800
    // on. This test precedes the refresh test, so an expired limit wins over a token that could
    // still be refreshed.
    if (minutes != kNoTimeLimit && age >= static_cast<double>(minutes) * 60.0) {
        return SignInStep::kLogin;
    }
    return age >= record.restAPI.lifeTime ? SignInStep::kRefresh : SignInStep::kNothing;
}

// With `due` the caller has already decided and the exchange is made at once; without it the age
// is checked first. A missing reply leaves requireLogin alone, so a later try can still refresh.
RefreshVerdict RefreshForMainWindow(ConfigRecord& record, UserInterface& ui, CallWaiter* waiter, bool due,
                                    std::time_t now) {
    const std::int32_t langId = record.language.langId;
    RefreshResult result;
    try {
        result = due ? RefreshToken(record, waiter, now) : RefreshTokenIfDue(record, waiter, now);
    } catch (const std::exception& error) {
        // A failed exchange is a refresh without reply: the user is told so, nothing is stored.
        LogCallException(error);
        result.outcome = RefreshOutcome::kNoReply;
    }
    switch (result.outcome) {
    case RefreshOutcome::kNotDue:
    case RefreshOutcome::kRefreshed:
        return RefreshVerdict::kCarryOn;
    case RefreshOutcome::kNoReply:
        ShowError(ui, langId, LookupText(langId, kTextRefreshNoReply));
        return RefreshVerdict::kEndWindow;
    case RefreshOutcome::kRefused:
        break;
    }
    ShowError(ui, langId, result.reply.errorDescription);
    record.cache.requireLogin = true;
    SaveConfig(record);
    return RefreshVerdict::kEndWindow;
}

LogoutOutcome RunLogout(ConfigRecord& record, UserInterface& ui, CallWaiter* waiter, std::time_t now) {
    LoadConfig(record);
    // Refreshing first lets the revoke call below carry a current access token. If the refresh
    // fails, nothing is revoked.
    if (RefreshForMainWindow(record, ui, waiter, false, now) == RefreshVerdict::kEndWindow) {
        return LogoutOutcome::kEndWindow;
    }

    const std::int32_t langId = record.language.langId;
    RevokeResult revoke;
    try {
        revoke = RevokeTokens(record, waiter);
    } catch (const std::exception& error) {
        LogCallException(error);
        revoke.outcome = RevokeOutcome::kNoReply;
    }
    if (revoke.outcome == RevokeOutcome::kNoReply) {
        ShowError(ui, langId, LookupText(langId, kTextRevokeNoReply));
        return LogoutOutcome::kStillSignedIn;
    }
    if (revoke.outcome == RevokeOutcome::kRefused) {
        // The service keeps its tokens, but this machine forgets the sign-in all the same.
        WriteLog("Logout Error: %i. Message: %s\n", revoke.reply.error, revoke.reply.errorDescription.c_str());
    }
    SignOutLocally(record, ui, true, langId);
    return LogoutOutcome::kSignedOut;
}

}  // namespace halden
