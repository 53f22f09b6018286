#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class CallWaiter;
class UserInterface;

// What the user typed on the password page, untrimmed.
struct PasswordInput {
    std::string oldPassword;
    std::string newPassword;
    std::string confirmation;
};

inline constexpr int kMinPasswordLength = 6;
inline constexpr int kMaxPasswordLength = 32;

// The message of the first check that `input` fails, in the language `langId`; nothing when it passes.
// The old password's length is checked before the new one is looked at; lengths count UTF-16 code
// units.
std::optional<std::string> CheckPasswordInput(const PasswordInput& input, std::int32_t langId);

// Single sign-on accounts have no password of their own to change here.
inline bool PasswordSubmitEnabled(const ConfigRecord& record) {
    return !record.restAPI.ssoEnabled;
}

enum class PasswordChangeOutcome {
    kInvalidInput,   // a check failed and was shown; nothing sent
    kRefreshFailed,  // the token refresh before it failed and was reported; a refusal has signed out
    kNoReply,        // reported
    kRefused,        // the service refused (wrong password, lock-out, policy): reported
    kChanged,        // the service took the new password: the success box is up, the edits are to be emptied
};

// The password page's Submit: checks the input, refreshes the access token when it is due, sends
// "owner/changePassword" and tells the user how it went; on success `emptyEdits` runs before the box, so
// that no password stays on the page behind it. Nothing is stored: the saved sign-in stays as it is. Run
// it off the GUI thread; every exchange runs in `waiter` (the please-wait window) when there is one.
PasswordChangeOutcome ChangePassword(const Context& context, UserInterface& ui, CallWaiter* waiter,
                                     const PasswordInput& input,
                                     const std::function<void()>& emptyEdits = {});

}  // namespace halden
