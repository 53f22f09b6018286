// auth/* and qrCode/*: the service's side of every sign-in.
#include <openssl/evp.h>

#include <algorithm>

#include "base/Base64.h"
#include "base/Hex.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "tools/localsvc/QrPng.h"
#include "tools/localsvc/ServiceState.h"

namespace halden::localsvc {
namespace {

using web::json::value;

// The one digest algorithm an approval may name. ApprovalSignIn compares it as exact text.
constexpr char kSha256Oid[] = "2.16.840.1.101.3.4.2.1";
// Upper bound on how long an approval is held: a longer validityPeriod is shortened to this, not
// refused.
constexpr int kLongestApprovalSeconds = 300;
// Both limits are themselves allowed and apply to width and height separately: 100 by 1000 passes,
// 99 by 100 does not.
constexpr int kSmallestQr = 100;
constexpr int kLargestQr = 1000;

// An account with no method set yields the empty string, which the sign-ins below treat the same
// as "NONE".
std::string MethodOf(const Account& account) {
    return account.settings.twoFactorMethod.value_or("");
}

// The code the phone shows: digest bytes 0, 1, 30 and 31 in upper-case hexadecimal.
std::optional<std::string> VerificationCode(const std::string& hashes) {
    // Encoding the decoded bytes again and comparing rejects text that decodes to 32 bytes but is
    // not their exact Base64 form, such as a valid digest with something trailing it.
    const std::string digest = DecodeBase64UntilStop(hashes);
    if (digest.size() != 32 || EncodeBase64(digest) != hashes) {
        return std::nullopt;
    }
    // A digest that begins AB CD and ends 12 34 gives "ABCD-1234". The size check above guarantees
    // that offset 30 exists.
    return EncodeHex(digest.substr(0, 2)) + "-" + EncodeHex(digest.substr(30, 2));
}

// The user of a Basic value: lock and password as the service checks them before any sign-in.
struct UserCheck {
    // Points into state.accounts. It can be set even when there is a refusal, so callers test
    // refusal first.
    Account* account = nullptr;
    std::optional<Reply> refusal;
};

// Needs context.auth.user to be set; HandleSignIn calls the password and approval sign-ins only
// then. The lock is tested before the password, so even the right password is refused during a
// lock-out.
UserCheck CheckUser(OperationContext& context, bool passwordMayBeEmpty) {
    UserCheck check;
    const RequestAuthorization::User& user = *context.auth.user;
    bool badType = false;
    check.account = FindAccount(context.state, user.userType, user.user, &badType);
    // An unknown type also leaves the account null, so this test has to come first to tell a bad
    // request from a missing user.
    if (badType) {
        check.refusal = ErrorReply(codes::kInvalidRequest, "Unknown user type " + user.userType);
    } else if (check.account == nullptr) {
        check.refusal = ErrorReply(codes::kUnknownUser, "The user does not exist");
    } else if (auto locked = CheckLocked(check.account->passwordAttempts, context, codes::kAccountLocked)) {
        check.refusal = std::move(locked);
    } else if (user.password.empty() && passwordMayBeEmpty) {
        // An absent password is neither a failure nor a success: earlier failures stay counted,
        // and the caller decides whether this account may go without one.
        return check;
    } else if (user.password != check.account->settings.password) {
        check.refusal = CountFailure(check.account->passwordAttempts, context, codes::kWrongPassword,
                                     codes::kAccountLocked, "The password");
    } else {
        // A correct password clears the earlier failures, so only wrong guesses since the last
        // success count toward the lock-out.
        check.account->passwordAttempts = {};
    }
    return check;
}

// Tells a client how the account signs in, before any password is given. It reads the lock but
// counts no attempt. With discovery an unset method is reported as "NONE" and ssoEnabled is left
// out; otherwise the method is sent as it stands, possibly empty.
Reply PreLogin(OperationContext& context, bool discovery) {
    bool badType = false;
    Account* account = FindAccount(context.state, context.text("userType"), context.text("user"), &badType);
    if (badType) {
        return ErrorReply(codes::kInvalidRequest, "Unknown user type " + context.text("userType"));
    }
    if (account == nullptr) {
        return ErrorReply(codes::kUnknownUser, "The user does not exist");
    }
    if (auto locked = CheckLocked(account->passwordAttempts, context, codes::kAccountLocked)) {
        return *locked;
    }
    value reply = value::object();
    const std::string method = MethodOf(*account);
    reply["twoFactorMethod"] = value::string(discovery && method.empty() ? "NONE" : method);
    if (!discovery) {
        reply["ssoEnabled"] = value::boolean(false);
    }
    return Success(reply);
}

Reply PasswordSignIn(OperationContext& context) {
    UserCheck check = CheckUser(context, false);
    if (check.refusal) {
        return *check.refusal;
    }
    // The method is looked at only after the password has passed, so a wrong password on such an
    // account is still counted and answered as a wrong password.
    if (MethodOf(*check.account) == "ZAMET") {
        return ErrorReply(codes::kSignInNotAllowed, "This account signs in with approval on the ZAMET app");
    }
    if (!MethodOf(*check.account).empty() && MethodOf(*check.account) != "NONE") {
        return ErrorReply(codes::kSignInNotAllowed, "This account cannot sign in with a password");
    }
    return SignInReply(context, *check.account);
}

// Answers at once only when it refuses. Otherwise it stores the responder in a new approval and
// returns with the request still open. The direct lookups in the notification rely on the schema
// check having found those members.
void ApprovalSignIn(OperationContext& context, const Responder& respond) {
    const value& notification = context.body.as_object().find("zametNotification")->second;
    const auto& n = notification.as_object();
    const auto code = VerificationCode(n.find("hashes")->second.as_string());
    const int validity = n.find("validityPeriod")->second.as_integer();
    // Checked before the user, so a malformed notification never costs a password attempt. The
    // digest must be valid even when vcEnabled is false and no code will be shown.
    if (n.find("hashAlgorithmOID")->second.as_string() != kSha256Oid || !code || validity < 1) {
        respond(
            ErrorReply(codes::kInvalidRequest,
                       "zametNotification needs the SHA-256 OID, a 32-byte digest and a validity period"));
        return;
    }
    // An empty password gets through here because accounts without the ZAMET method may leave it
    // out; a password that is given is still checked for every account.
    UserCheck check = CheckUser(context, true);
    if (check.refusal) {
        respond(*check.refusal);
        return;
    }
    const std::string accountMethod = MethodOf(*check.account);
    // An account whose own method is ZAMET must send its password as well, so leaving it out
    // counts as a wrong guess and can lock the account.
    if (accountMethod == "ZAMET" && context.auth.user->password.empty()) {
        respond(CountFailure(check.account->passwordAttempts, context, codes::kWrongPassword,
                             codes::kAccountLocked, "The password"));
        return;
    }
    if (!accountMethod.empty() && accountMethod != "NONE" && accountMethod != "ZAMET") {
        respond(ErrorReply(codes::kSignInNotAllowed, "This account cannot sign in with the ZAMET app"));
        return;
    }
    // One approval per user at a time: a newer request replaces the older one.
    for (auto it = context.state.approvals.begin(); it != context.state.approvals.end(); ++it) {
        if (it->second.user == check.account->settings.user) {
            // The older request is answered before its entry goes, since the responder lives in
            // that entry and its caller is still waiting.
            it->second.respond(
                ErrorReply(codes::kApprovalExpired, "A newer sign-in request replaced this one"));
            context.state.approvals.erase(it);
            // Erasing invalidates the iterator, so the loop must stop here. One match is enough,
            // because each new approval first removes the user's previous one.
            break;
        }
    }
    Approval approval;
    approval.id = RandomHex(8);
    approval.user = check.account->settings.user;
    approval.rpName = n.find("rpName")->second.as_string();
    approval.messageCaption = n.find("messageCaption")->second.as_string();
    approval.message = n.find("message")->second.as_string();
    approval.verificationCode = n.find("vcEnabled")->second.as_bool() ? *code : "";
    // A validityPeriod of 120 is held for 120 seconds, one of 600 for 300.
    approval.expires = context.now() + std::min(validity, kLongestApprovalSeconds);
    approval.respond = respond;
    context.state.approvals[approval.id] = std::move(approval);
}

// Trades a refresh token for a new access token. The same refresh token is handed back with its
// expiry unchanged, so refreshing does not prolong the session.
Reply RefreshSignIn(OperationContext& context) {
    const auto it = context.state.tokens.find(context.auth.token->value);
    // The end test must precede the reads through the iterator. A token that expires at this very
    // second already counts as expired.
    if (!IsBearer(context.auth.token->scheme) || it == context.state.tokens.end() || !it->second.refresh ||
        it->second.expires <= context.now()) {
        return ErrorReply(codes::kUnauthorized, "The refresh token is invalid or has expired");
    }
    // This reference stays valid while the new token is added below, because inserting into a
    // std::map does not move its other entries.
    const Token& refresh = it->second;
    const auto account = context.state.accounts.find(refresh.user);
    if (account == context.state.accounts.end()) {
        return ErrorReply(codes::kUnauthorized, "The refresh token is invalid or has expired");
    }
    const std::string access = RandomHex(32);
    // The new token joins the refresh token's session, so revoking that refresh token later
    // removes this one too.
    context.state.tokens[access] =
        Token{refresh.user, false, refresh.sessionID, context.now() + context.scenario.accessTokenSeconds};
    value reply = value::object();
    reply["accessToken"] = value::string(access);
    reply["refreshToken"] = value::string(context.auth.token->value);
    reply["tokenType"] = value::string("Bearer");
    reply["expiresIn"] = value::number(context.scenario.accessTokenSeconds);
    return Success(reply);
}

// Signs in the channel itself: the token has an empty user and no session, and no refresh token
// comes with it.
Reply RelyingPartySignIn(OperationContext& context) {
    const std::string access = RandomHex(32);
    context.state.tokens[access] = Token{"", false, "", context.now() + context.scenario.accessTokenSeconds};
    value reply = value::object();
    reply["accessToken"] = value::string(access);
    reply["tokenType"] = value::string("Bearer");
    reply["expiresIn"] = value::number(context.scenario.accessTokenSeconds);
    return Success(reply);
}

// Type 0 removes one access token; type 1 takes a refresh token and ends its whole session.
Reply Revoke(OperationContext& context) {
    const AccessCheck access = CheckAccessToken(context);
    if (access.refusal) {
        return *access.refusal;
    }
    const int type = context.number("tokenType");
    const auto target = context.state.tokens.find(context.text("token"));
    if ((type != 0 && type != 1)) {
        return ErrorReply(codes::kInvalidRequest, "tokenType must be 0 or 1");
    }
    // Another user's token, or one of the other kind, gets the same answer as a token that does
    // not exist, so the reply does not reveal which it was.
    if (target == context.state.tokens.end() || target->second.user != access.token->user ||
        target->second.refresh != (type == 1)) {
        return ErrorReply(codes::kUnauthorized, "The token to revoke is unknown");
    }
    if (type == 0) {
        // The session's refresh token stays, so the client can still obtain a new access token.
        context.state.tokens.erase(target);
        return Success();
    }
    // Copied, because the erase below destroys the target entry while the comparison still needs
    // its session. The token that authorized this call goes as well if it belongs to that session.
    const std::string session = target->second.sessionID;
    std::erase_if(context.state.tokens,
                  [&session](const auto& entry) { return entry.second.sessionID == session; });
    return Success();
}

Reply QrSendRequest(OperationContext& context) {
    const int width = context.number("width");
    const int height = context.number("height");
    if (context.text("action") != "LOGIN" || context.text("format") != "png" || width < kSmallestQr ||
        width > kLargestQr || height < kSmallestQr || height > kLargestQr) {
        return ErrorReply(codes::kInvalidRequest, "QR codes are LOGIN, png, 100 to 1000 pixels");
    }
    QrLogin qr;
    // The first id goes into the QR image, while the second is returned only to the requester.
    // QrGetResult wants both, so scanning the code is not enough to collect the sign-in.
    qr.qrCodeUUID = RandomHex(16);
    qr.responseID = RandomHex(16);
    qr.expires = context.now() + context.scenario.qrSeconds;
    value reply = value::object();
    reply["qrCode"] =
        value::string(EncodeBase64(EncodeQrPng("zamet://login?uuid=" + qr.qrCodeUUID, width, height)));
    reply["qrCodeUUID"] = value::string(qr.qrCodeUUID);
    reply["responseID"] = value::string(qr.responseID);
    // The reply is filled before this line because the move empties qr's strings.
    context.state.qrLogins[qr.qrCodeUUID] = std::move(qr);
    return Success(reply);
}

// Polled until the sign-in ends. The body's requestID must carry the responseID that QrSendRequest
// returned.
Reply QrGetResult(OperationContext& context) {
    const auto it = context.state.qrLogins.find(context.text("qrCodeUUID"));
    if (it == context.state.qrLogins.end() || it->second.responseID != context.text("requestID")) {
        return ErrorReply(codes::kQrUnknown, "The QR request is unknown");
    }
    QrLogin& qr = it->second;
    // Tested before the expiry, so a client that lost the final answer can still fetch it after
    // the code has run out.
    if (qr.finalReply) {
        return *qr.finalReply;
    }
    // Tested before the stage, so a confirmation that nobody polled for in time yields no sign-in.
    if (qr.expires <= context.now()) {
        return ErrorReply(codes::kQrExpired, "The QR code has expired");
    }
    switch (qr.stage) {
        case QrLogin::Stage::kShown:
            return ErrorReply(codes::kQrPending, "Waiting for the QR code to be scanned");
        case QrLogin::Stage::kScanned:
            return ErrorReply(codes::kQrScanned, "Waiting for the confirmation on the ZAMET app");
        case QrLogin::Stage::kRejected:
            qr.finalReply = ErrorReply(codes::kApprovalRejected, "The sign-in was rejected on the ZAMET app");
            return *qr.finalReply;
        case QrLogin::Stage::kConfirmed:
            break;
    }
    Account& account = context.state.accounts.at(qr.user);
    if (auto locked = CheckLocked(account.passwordAttempts, context, codes::kAccountLocked)) {
        // Not kept as the final reply: if the lock-out ends while the code is still valid, a later
        // poll can succeed.
        return *locked;
    }
    // Storing the reply means tokens are issued once per QR code; later polls repeat the same
    // ones.
    qr.finalReply = SignInReply(context, account);
    return *qr.finalReply;
}

}  // namespace

// Returns the first match in user-name order, as a pointer into the state. badType is only ever
// set to true, so callers start it at false.
Account* FindAccount(ServiceLogic::State& state, const std::string& userType, const std::string& user,
                     bool* badType) {
    // Removes spaces and nothing else: "088 123" equals "088123", but a plus sign or a dash still
    // counts.
    auto digits = [](std::string text) {
        std::erase(text, ' ');
        return text;
    };
    static const char* const kIdentificationTypes[] = {"PERSONAL-ID", "PASSPORT-ID", "CITIZEN-IDENTITY-CARD",
                                                       "BUDGET-CODE", "TAX-CODE"};
    const bool byIdentification =
        std::find_if(std::begin(kIdentificationTypes), std::end(kIdentificationTypes),
                     [&](const char* type) { return userType == type; }) != std::end(kIdentificationTypes);
    if (userType != "USERNAME" && userType != "EMAIL" && userType != "PHONE" && !byIdentification) {
        if (badType != nullptr) {
            *badType = true;
        }
        return nullptr;
    }
    for (auto& [name, account] : state.accounts) {
        const UserSettings& s = account.settings;
        // The checks for an empty e-mail and phone keep an empty search from matching an account
        // that lacks them. An identification number must match exactly and be of the type asked
        // for.
        const bool match = (userType == "USERNAME" && EqualsIgnoringCase(s.user, user)) ||
                           (userType == "EMAIL" && !s.email.empty() && EqualsIgnoringCase(s.email, user)) ||
                           (userType == "PHONE" && !s.phone.empty() && digits(s.phone) == digits(user)) ||
                           (byIdentification && s.identificationType == userType && s.identification == user);
        if (match) {
            return &account;
        }
    }
    return nullptr;
}

bool AcceptableSecret(const std::string& secret) {
    const std::size_t length = platform::Utf16Length(secret);
    // The length test comes first, so front() is never called on an empty string. "aaaaaa" is
    // refused and "aaaaab" accepted.
    return length >= 6 && length <= 32 && secret.find_first_not_of(secret.front()) != std::string::npos;
}

// Named operations go first; anything else is a login, told apart by its authorization. A token
// means refresh, the channel alone a relying-party sign-in, and channel plus user an approval or
// password sign-in, depending on zametNotification.
void HandleSignIn(const std::string& operation, OperationContext& context, const Responder& respond) {
    if (operation == "auth/preLogin" || operation == "auth/getTwoFactorMethod") {
        respond(PreLogin(context, operation == "auth/getTwoFactorMethod"));
    } else if (operation == "auth/revoke") {
        respond(Revoke(context));
    } else if (operation == "qrCode/sendRequest") {
        respond(QrSendRequest(context));
    } else if (operation == "qrCode/getResult") {
        // From here the order matters: the token is tested before the channel, so a refresh needs
        // no relying-party credential.
        respond(QrGetResult(context));
    } else if (context.auth.token) {
        if (context.body.as_object().find("zametNotification") != context.body.as_object().end()) {
            respond(ErrorReply(codes::kInvalidRequest, "a token refresh carries no zametNotification"));
        } else {
            respond(RefreshSignIn(context));
        }
    } else if (!context.auth.channel) {
        respond(ErrorReply(codes::kUnauthorizedChannel, "auth/login needs the relying party's credential"));
    } else if (!context.auth.user) {
        if (context.body.as_object().find("zametNotification") != context.body.as_object().end()) {
            respond(ErrorReply(codes::kInvalidRequest, "an approval needs the user's authorization"));
        } else {
            respond(RelyingPartySignIn(context));
        }
    } else if (context.body.as_object().find("zametNotification") != context.body.as_object().end()) {
        // Gets the responder itself rather than returning a reply, since its answer may come much
        // later.
        ApprovalSignIn(context, respond);
    } else {
        respond(PasswordSignIn(context));
    }
}

}  // namespace halden::localsvc
