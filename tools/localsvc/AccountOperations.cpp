// owner/*: the account's own information, password and e-mail.
#include "tools/localsvc/ServiceState.h"

namespace halden::localsvc {
namespace {

using web::json::value;

bool LooksLikeEmail(const std::string& address) {
    const auto at = address.find('@');
    const auto dot = at == std::string::npos ? at : address.find('.', at + 2);
    return at != std::string::npos && at > 0 && dot != std::string::npos && dot + 1 < address.size();
}

Reply OwnerInfo(const Account& account) {
    const UserSettings& s = account.settings;
    value reply = value::object();
    reply["fullname"] = value::string(s.fullname);
    reply["email"] = value::string(s.email);
    reply["phone"] = value::string(s.phone);
    reply["identification"] = value::string(s.identification);
    reply["identificationType"] = value::string(s.identificationType);
    reply["type"] = value::string(s.type);
    return Success(reply);
}

// The lock is checked before the current password, so a locked account is refused even when the
// right one is given.
Reply ChangePassword(OperationContext& context, Account& account) {
    if (auto locked = CheckLocked(account.passwordAttempts, context, codes::kAccountLocked)) {
        return *locked;
    }
    if (context.text("oldPassword") != account.settings.password) {
        return CountFailure(account.passwordAttempts, context, codes::kWrongPassword, codes::kAccountLocked,
                            "The current password");
    }
    // The right current password clears the count before the new one is judged, so a refused new
    // password does not count towards the lock.
    account.passwordAttempts = {};
    const std::string newPassword = context.text("newPassword");
    if (!AcceptableSecret(newPassword) || newPassword == account.settings.password) {
        return ErrorReply(codes::kPassphraseRefused,
                          "The new password must be 6 to 32 characters, differ from the current one and not "
                          "repeat one character");
    }
    account.settings.password = newPassword;
    return Success();
}

// Where the account's codes go: its e-mail, or its phone when it has none.
std::string AccountContact(const Account& account) {
    return account.settings.email.empty() ? account.settings.phone : account.settings.email;
}

// Wrong one-time codes of the account's own operations count here; a lock outlives the request.
AttemptCounter& CodeCounter(OperationContext& context, const std::string& user) {
    // One counter per user serves both the password reset and the e-mail change, so wrong codes in
    // one can lock the other.
    return context.state.accountCodeAttempts[user];
}

// First of two steps: sends a code and stores a pending change, which ResetPasswordConfirm looks
// up by the same operation name and user. A locked counter ends it before a code goes out.
Reply ResetPasswordRequest(OperationContext& context) {
    bool badType = false;
    Account* account = FindAccount(context.state, context.text("userType"), context.text("user"), &badType);
    if (badType) {
        return ErrorReply(codes::kInvalidRequest, "Unknown user type " + context.text("userType"));
    }
    if (account == nullptr) {
        return ErrorReply(codes::kUnknownUser, "The user does not exist");
    }
    if (auto locked =
            CheckLocked(CodeCounter(context, account->settings.user), context, codes::kLockedByCode)) {
        return *locked;
    }
    PendingChange change;
    change.operation = "owner/resetPassword";
    change.user = account->settings.user;
    change.codes["code"] = SendCode(context, AccountContact(*account), "password reset");
    return StartChange(context, std::move(change));
}

Reply ResetPasswordConfirm(OperationContext& context) {
    Account* account = FindAccount(context.state, context.text("userType"), context.text("user"));
    // An unknown user and an unknown request get the same reply. The account is tested first
    // because the lookup needs its user name.
    PendingChange* change =
        account == nullptr ? nullptr : FindChange(context, "owner/resetPassword", account->settings.user, "");
    if (change == nullptr) {
        return ErrorReply(codes::kUnknownRequest, "The password reset request is unknown or has expired");
    }
    AttemptCounter& counter = CodeCounter(context, account->settings.user);
    if (auto locked = CheckLocked(counter, context, codes::kLockedByCode)) {
        return *locked;
    }
    if (context.text("authorizeCode") != change->codes["code"]) {
        Reply reply =
            CountFailure(counter, context, codes::kWrongCode, codes::kLockedByCode, "The verification code");
        // The failure that brings the lock also drops the pending change, so once the lock ends
        // the client has to ask for a new code. `change` must not be used after the erase.
        if (counter.lockedUntil > context.now()) {
            context.state.changes.erase(context.text("requestID"));
        }
        return reply;
    }
    const std::string newPassword = context.text("newPassword");
    // A refused password leaves the change and its code in place, so the client can confirm again
    // with a better one.
    if (!AcceptableSecret(newPassword)) {
        return ErrorReply(codes::kPassphraseRefused,
                          "The new password must be 6 to 32 characters and not repeat one character");
    }
    counter = {};
    account->settings.password = newPassword;
    // A lock earned by wrong passwords ends here too, since the password those attempts were aimed
    // at is gone.
    account->passwordAttempts = {};
    const std::string user = account->settings.user;
    // Signs the user out everywhere: tokens issued before the reset are removed from the state.
    std::erase_if(context.state.tokens, [&user](const auto& entry) { return entry.second.user == user; });
    context.state.changes.erase(context.text("requestID"));
    return Success();
}

// Asks for proof of both ends: one code goes to the account's current contact, which is the phone
// when it has no e-mail, the other to the new address. That address waits in newValue, and the
// account stays unchanged until ChangeEmailConfirm.
Reply ChangeEmailRequest(OperationContext& context, Account& account) {
    if (auto locked =
            CheckLocked(CodeCounter(context, account.settings.user), context, codes::kLockedByCode)) {
        return *locked;
    }
    const std::string newEmail = context.text("newEmail");
    if (!LooksLikeEmail(newEmail) || newEmail == account.settings.email) {
        return ErrorReply(codes::kPassphraseRefused,
                          "The new e-mail address is not valid or is the current one");
    }
    PendingChange change;
    change.operation = "owner/changeEmail";
    change.user = account.settings.user;
    change.newValue = newEmail;
    change.codes["old"] = SendCode(context, AccountContact(account), "e-mail change (current address)");
    change.codes["new"] = SendCode(context, newEmail, "e-mail change (new address)");
    return StartChange(context, std::move(change));
}

Reply ChangeEmailConfirm(OperationContext& context, Account& account) {
    PendingChange* change = FindChange(context, "owner/changeEmail", account.settings.user, "");
    if (change == nullptr) {
        return ErrorReply(codes::kUnknownRequest, "The e-mail change request is unknown or has expired");
    }
    AttemptCounter& counter = CodeCounter(context, account.settings.user);
    if (auto locked = CheckLocked(counter, context, codes::kLockedByCode)) {
        return *locked;
    }
    // Both codes have to match. One wrong code or two count as a single failure, and the reply
    // does not tell which was wrong.
    if (context.text("otpOldEmail") != change->codes["old"] ||
        context.text("otpNewEmail") != change->codes["new"]) {
        Reply reply =
            CountFailure(counter, context, codes::kWrongCode, codes::kLockedByCode, "A verification code");
        if (counter.lockedUntil > context.now()) {
            context.state.changes.erase(context.text("requestID"));
        }
        return reply;
    }
    counter = {};
    // newValue is read before the erase below, which destroys the object `change` points to.
    account.settings.email = change->newValue;
    context.state.changes.erase(context.text("requestID"));
    return Success();
}

}  // namespace

Reply HandleAccount(const std::string& operation, OperationContext& context) {
    const bool resetPassword = operation == "owner/resetPassword";
    const AccessCheck access = CheckAccessToken(context, resetPassword);
    if (access.refusal) {
        return *access.refusal;
    }
    // A body without requestType counts as the first step, not as a confirmation.
    const bool confirm = context.body.as_object().find("requestType") != context.body.as_object().end() &&
                         context.text("requestType") == "confirm";
    if (resetPassword) {
        // A token bound to a user is refused, as the account to reset is named in the request body
        // instead.
        if (!access.token->user.empty()) {
            return ErrorReply(codes::kUnauthorized, "A password reset needs the relying party's token");
        }
        return confirm ? ResetPasswordConfirm(context) : ResetPasswordRequest(context);
    }
    // A reference into the service state, so what the handlers write outlasts the request.
    Account& account = context.state.accounts.at(access.token->user);
    if (operation == "owner/info") {
        return OwnerInfo(account);
    }
    if (operation == "owner/changePassword") {
        return ChangePassword(context, account);
    }
    // Whatever was not matched above is handled as an e-mail change, so a new operation needs its
    // own branch before this line.
    return confirm ? ChangeEmailConfirm(context, account) : ChangeEmailRequest(context, account);
}

}  // namespace halden::localsvc
