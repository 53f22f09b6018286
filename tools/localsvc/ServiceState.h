#pragma once

// The service's state and the helpers its operations share. Internal to the service.

#include <cpprest/json.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/localsvc/Authorization.h"
#include "tools/localsvc/Clock.h"
#include "tools/localsvc/Pki.h"
#include "tools/localsvc/Reply.h"
#include "tools/localsvc/Scenario.h"
#include "tools/localsvc/ServiceLogic.h"

namespace halden::localsvc {

// Wrong answers counted against a limit, then a lock-out for a while.
struct AttemptCounter {
    int failed = 0;
    std::time_t lockedUntil = 0;
};

struct Account {
    UserSettings settings;
    AttemptCounter passwordAttempts;
};

struct Credential {
    CredentialSettings settings;
    std::string owner;  // the account's user
    IssuedCertificate certificate;
    AttemptCounter passphraseAttempts;
    int order = 0;  // lists keep the scenario's order
};

struct Token {
    std::string user;  // empty for a relying-party token (the channel's own sign-in)
    bool refresh = false;
    std::string sessionID;  // the sign-in that issued it; a revoke ends the whole session
    std::time_t expires = 0;
};

// A change confirmed with one-time codes: codes sent by the first step, checked by the second.
struct PendingChange {
    std::string operation;
    std::string user;
    std::string credentialID;
    std::map<std::string, std::string> codes;  // which code ("old", "new", "code") -> its value
    std::string newValue;
    std::time_t expires = 0;
    AttemptCounter attempts;
};

struct OutboxMessage {
    std::string recipient;
    std::string code;
    std::string purpose;
    std::time_t sentAt = 0;
};

struct Approval {
    std::string id;
    std::string user;
    std::string rpName;
    std::string messageCaption;
    std::string message;
    std::string verificationCode;
    std::time_t expires = 0;
    Responder respond;
};

struct QrLogin {
    enum class Stage { kShown, kScanned, kConfirmed, kRejected };
    std::string qrCodeUUID;
    std::string responseID;
    std::time_t expires = 0;
    Stage stage = Stage::kShown;
    std::string user;                 // who scanned it
    std::optional<Reply> finalReply;  // repeated to every later poll
};

struct ServiceLogic::State {
    std::map<std::string, Account> accounts;        // by user
    std::map<std::string, Credential> credentials;  // by credentialID
    std::map<std::string, Token> tokens;            // by token value
    std::map<std::string, PendingChange> changes;   // by requestID
    std::vector<OutboxMessage> outbox;
    std::map<std::string, Approval> approvals;                     // by id
    std::map<std::string, QrLogin> qrLogins;                       // by qrCodeUUID
    std::map<std::string, AttemptCounter> accountCodeAttempts;     // by user
    std::map<std::string, AttemptCounter> credentialCodeAttempts;  // by credentialID
};

// What an operation works with.
struct OperationContext {
    const Scenario& scenario;
    const ServiceClock& clock;
    const CertificateAuthority& authority;
    ServiceLogic::State& state;
    const web::json::value& body;
    const RequestAuthorization& auth;

    std::time_t now() const { return clock.nowSeconds(); }
    std::string text(const char* key) const;  // a string member the schema check has vouched for
    int number(const char* key) const;
};

// "Bearer" in any case.
bool IsBearer(const std::string& scheme);

// Random identifiers, tokens and codes.
std::string RandomHex(std::size_t bytes);
std::string RandomDigits(int count);

// Checks `counter` before a guess: a reply when it is locked (with `lockedCode`), nothing when not.
std::optional<Reply> CheckLocked(AttemptCounter& counter, const OperationContext& context, int lockedCode);
// Counts a wrong guess: the wrong-guess reply with the attempts left, or the lock-out reply at the limit.
Reply CountFailure(AttemptCounter& counter, const OperationContext& context, int wrongCode, int lockedCode,
                   const std::string& what);

// The account that `userType` and `user` name: the user name, or an owner's identification number,
// e-mail or phone. Null when there is none; `badType` is set for a user type the service does not know.
Account* FindAccount(ServiceLogic::State& state, const std::string& userType, const std::string& user,
                     bool* badType = nullptr);

// Our password and passphrase rule: 6 to 32 characters, not one character repeated.
bool AcceptableSecret(const std::string& secret);

// Issues an access and a refresh token of a new session for `user` and answers as a sign-in does.
Reply SignInReply(const OperationContext& context, const Account& account);

// The token behind a "Bearer" access authorization; a reply when there is none that is valid.
struct AccessCheck {
    const Token* token = nullptr;
    std::optional<Reply> refusal;
};
AccessCheck CheckAccessToken(const OperationContext& context, bool allowRelyingParty = false);

Reply Success(web::json::value reply = web::json::value::object());

// A two-step change that the second step names by `requestID`: it must exist, be the same operation, user
// and credential, and still be valid. Null when not.
PendingChange* FindChange(OperationContext& context, const std::string& operation, const std::string& user,
                          const std::string& credentialID);
// Starts a change (voiding a pending one of the same operation, user and credential) and answers its id.
Reply StartChange(OperationContext& context, PendingChange change);

// Sends a one-time code to `recipient` through the outbox.
std::string SendCode(OperationContext& context, const std::string& recipient, const std::string& purpose);

std::string FormatServiceTime(std::time_t time);  // how the service writes certificate dates

// The operations, by area.
void HandleSignIn(const std::string& operation, OperationContext& context, const Responder& respond);
Reply HandleAccount(const std::string& operation, OperationContext& context);
Reply HandleCredentials(const std::string& operation, OperationContext& context);

}  // namespace halden::localsvc
