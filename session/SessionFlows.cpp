/*
 * Decides what to do about the stored sign-in and carries out token refresh and logout. Both
 * refresh entry points share RefreshAndReport, which runs the exchange and shows any failure; they
 * differ in what a refusal does to the record. RunLogout reloads the record, refreshes when due,
 * and only then revokes the tokens and signs out locally. The caller's ConfigRecord is the shared
 * state, changed in place and saved on a refusal or a sign-out.
 */
#include "session/SessionFlows.h"

#include <exception>

#include "base/LogExcerpt.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "session/Context.h"
#include "session/Reports.h"
#include "session/TokenRefresh.h"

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
    // The limit is tested before the token's lifetime, so a sign-in past it is not merely
    // refreshed. With 30 minutes an age of exactly 1800 seconds already asks for a login.
    // Multiplying as double avoids the overflow that 40,000,000 minutes times 60 would cause in 32
    // bits.
    if (minutes != kNoTimeLimit && age >= static_cast<double>(minutes) * 60.0) {
        return SignInStep::kLogin;
    }
    return age >= record.restAPI.lifeTime ? SignInStep::kRefresh : SignInStep::kNothing;
}

namespace {

// Runs the refresh and tells the user what went wrong: text 253 when there is no reply (a failed exchange
// counts as none), the service's message for a refusal.
RefreshOutcome RefreshAndReport(const Context& context, ConfigRecord& record, UserInterface& ui,
                                CallWaiter* waiter, bool due) {
    const std::int32_t langId = record.language.langId;
    RefreshResult result;
    bool cancelled = false;
    try {
        result = due ? RefreshToken(context, record, waiter) : RefreshTokenIfDue(context, record, waiter);
    } catch (const std::exception& error) {
        LogCallException(error);
        // Set for a cancellation too, so the callers treat it as a failure and end the window,
        // only without a box.
        result.outcome = RefreshOutcome::kNoReply;
        // The program is ending (CancelCallsInFlight): a box would only hold the end up.
        cancelled = dynamic_cast<const CallCancelled*>(&error) != nullptr;
    }
    if (cancelled) {
        return result.outcome;
    }
    if (result.outcome == RefreshOutcome::kNoReply) {
        ShowError(ui, langId, LookupText(langId, kTextRefreshNoReply));
    } else if (result.outcome == RefreshOutcome::kRefused) {
        ShowError(ui, langId, result.reply.errorDescription);
    }
    return result.outcome;
}

// Any other outcome lets the caller carry on.
bool Failed(RefreshOutcome outcome) {
    return outcome == RefreshOutcome::kNoReply || outcome == RefreshOutcome::kRefused;
}

}  // namespace

RefreshVerdict RefreshForMainWindow(const Context& context, ConfigRecord& record, UserInterface& ui,
                                    CallWaiter* waiter, bool due) {
    const RefreshOutcome outcome = RefreshAndReport(context, record, ui, waiter, due);
    // Only a refusal touches the record here; after a missing reply the next start can try the
    // refresh again.
    if (outcome == RefreshOutcome::kRefused) {
        record.cache.requireLogin = true;
        // The window ends either way; unsaved, the next start refreshes and is refused again.
        static_cast<void>(context.config.Save(record));
    }
    return Failed(outcome) ? RefreshVerdict::kEndWindow : RefreshVerdict::kCarryOn;
}

RefreshVerdict RefreshForPage(const Context& context, ConfigRecord& record, UserInterface& ui,
                              CallWaiter* waiter) {
    const RefreshOutcome outcome = RefreshAndReport(context, record, ui, waiter, false);
    if (outcome == RefreshOutcome::kRefused) {
        // The language passed on below is read after this reload, so the sign-out speaks the
        // language the record then holds.
        context.config.Load(record);
        SignOutLocally(context.config, record, ui, false, record.language.langId);
    }
    return Failed(outcome) ? RefreshVerdict::kEndWindow : RefreshVerdict::kCarryOn;
}

LogoutOutcome RunLogout(const Context& context, ConfigRecord& record, UserInterface& ui, CallWaiter* waiter,
                        const std::function<void()>& resumeNotices) {
    context.config.Load(record);
    // Must come before the revoke, which works with the tokens in this record. The false leaves it
    // to RefreshTokenIfDue whether a refresh is needed.
    if (RefreshForMainWindow(context, record, ui, waiter, false) == RefreshVerdict::kEndWindow) {
        return LogoutOutcome::kEndWindow;
    }

    const std::int32_t langId = record.language.langId;
    RevokeResult revoke;
    try {
        revoke = RevokeTokens(record, waiter);
    } catch (const CallCancelled& cancelled) {
        LogCallException(cancelled);
        // Leaves at once after a cancellation: no box, no local sign-out, and the notices are not
        // resumed.
        return LogoutOutcome::kStillSignedIn;
    } catch (const std::exception& error) {
        LogCallException(error);
        revoke.outcome = RevokeOutcome::kNoReply;
    }
    // The callback may be empty, and calling an empty std::function would throw. After a
    // successful revoke it is not called, as the window is about to close.
    if (revoke.outcome != RevokeOutcome::kRevoked && resumeNotices) {
        resumeNotices();
    }
    if (revoke.outcome == RevokeOutcome::kNoReply) {
        ShowError(ui, langId, LookupText(langId, kTextRevokeNoReply));
        return LogoutOutcome::kStillSignedIn;
    }
    if (revoke.outcome == RevokeOutcome::kRefused) {
        // The service keeps its tokens, but this machine forgets the sign-in all the same.
        WriteLog("Logout Error: %i. Message: %s\n", revoke.reply.error,
                 LogExcerpt(revoke.reply.errorDescription).c_str());
    }
    // Reached when the service revoked the tokens and also when it refused; a missing reply has
    // returned above. The true has the tray icon removed along with the main window.
    SignOutLocally(context.config, record, ui, true, langId);
    return LogoutOutcome::kSignedOut;
}

}  // namespace halden
