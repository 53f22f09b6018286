/*
 * Checks a password change typed by the user, sends it to the service and reports how it ended.
 * ChangePassword stops at the first stage that fails: the local checks, the token refresh, a
 * missing reply, then an error in the reply. Each of these has its own outcome, so the caller can
 * tell how far the change got. The passwords go into the session for the one call and not into the
 * configuration record.
 */
#include "account/PasswordChange.h"

#include <cpprest/json.h>

#include "base/TextFormat.h"
#include "base/Utf8.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "session/SessionFlows.h"
#include "session/TokenRefresh.h"

namespace halden {

namespace {

constexpr int kTextLength = 247;
constexpr int kTextOldEmpty = 248;
constexpr int kTextNewEmpty = 249;
constexpr int kTextConfirmationEmpty = 250;
constexpr int kTextConfirmationDiffers = 251;
constexpr int kTextChanged = 252;
constexpr int kTextSameAsOld = 294;

// Both bounds are inclusive: 6 and 32 units pass, 5 and 33 do not. A character that needs a
// surrogate pair, such as an emoji, counts as two, so three of them reach the minimum.
bool LengthAllowed(const std::string& password) {
    const std::size_t length = platform::Utf16Length(password);
    return length >= static_cast<std::size_t>(kMinPasswordLength) &&
           length <= static_cast<std::size_t>(kMaxPasswordLength);
}

}  // namespace

// The order of the tests decides which message wins. The new password's length comes last, so
// "abc" confirmed as "abd" is reported as differing, and only "abc" confirmed as "abc" as having
// the wrong length.
std::optional<std::string> CheckPasswordInput(const PasswordInput& input, std::int32_t langId) {
    const auto text = [langId](int number) { return LookupText(langId, number); };
    const auto lengthText = [langId] {
        return FormatText(LookupText(langId, kTextLength), {kMinPasswordLength, kMaxPasswordLength});
    };
    if (input.oldPassword.empty()) {
        return text(kTextOldEmpty);
    }
    if (!LengthAllowed(input.oldPassword)) {
        return lengthText();
    }
    if (input.newPassword.empty()) {
        return text(kTextNewEmpty);
    }
    if (input.newPassword == input.oldPassword) {
        return text(kTextSameAsOld);
    }
    if (input.confirmation.empty()) {
        return text(kTextConfirmationEmpty);
    }
    if (input.confirmation != input.newPassword) {
        return text(kTextConfirmationDiffers);
    }
    if (!LengthAllowed(input.newPassword)) {
        return lengthText();
    }
    return std::nullopt;
}

PasswordChangeOutcome ChangePassword(const Context& context, UserInterface& ui, CallWaiter* waiter,
                                     const PasswordInput& input, const std::function<void()>& emptyEdits) {
    ConfigRecord record;
    context.config.Load(record);
    const std::int32_t langId = record.language.langId;
    // Runs before the refresh, so input that fails a check causes no exchange at all.
    if (const std::optional<std::string> failure = CheckPasswordInput(input, langId)) {
        ShowMessageBox(ui, *failure, LookupText(langId, texts::kErrorCaption), MessageIcon::kError);
        return PasswordChangeOutcome::kInvalidInput;
    }
    // kEndWindow is the one verdict that stops the change; any other goes on to the call.
    if (RefreshForPage(context, record, ui, waiter) == RefreshVerdict::kEndWindow) {
        return PasswordChangeOutcome::kRefreshFailed;
    }

    // Built after the refresh and from the same record; built earlier, it would hold the sign-in
    // as it was before the refresh.
    ServiceSession session = SignedInUserSession(record);
    session.oldPassword = input.oldPassword;
    session.newPassword = input.newPassword;
    const std::optional<ServiceReply> answer = CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.changePasswordPath, session.ChangePasswordBody(),
                           {AuthorizationKind::kAccess}, WaitingCall("changePw", waiter, langId));
    });
    if (!answer) {
        return PasswordChangeOutcome::kNoReply;
    }
    if (answer->error != 0) {
        ReportRefusal(ui, "changePw", *answer, langId);
        return PasswordChangeOutcome::kRefused;
    }
    // Callers may leave the callback out, and an empty std::function must not be called.
    if (emptyEdits) {
        emptyEdits();
    }
    ShowMessageBox(ui, LookupText(langId, kTextChanged), LookupText(langId, texts::kInformationCaption),
                   MessageIcon::kInformation);
    return PasswordChangeOutcome::kChanged;
}

}  // namespace halden
