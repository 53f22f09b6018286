#pragma once

#include <cpprest/json.h>

#include <chrono>
#include <string>

namespace halden::localsvc {

// What the service answers to one request.
struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::chrono::milliseconds delay{0};
    bool dropConnection = false;
    bool closeConnection = false;  // the listener closes the connection once the answer is out
};

Reply JsonReply(const web::json::value& body, int status = 200);

// {"error": code, "errorDescription": description} plus `extra` members.
Reply ErrorReply(int code, const std::string& description,
                 web::json::value extra = web::json::value::object(), int status = 200);

// How a fault bends the service's own answer to an operation.
enum class ReplyShape {
    kAsIs,
    kRetyped,    // every string member a number (its length), every number member its decimal text
    kTruncated,  // the body cut off halfway, sent as if complete
};

// `reply` bent to `shape`. Only JSON bodies are retyped; a body too short to cut loses its last byte.
Reply Shaped(Reply reply, ReplyShape shape);

// Error codes of the service that the manager tells apart, and our own for refusals it does not.
namespace codes {
inline constexpr int kSuccess = 0;
inline constexpr int kWrongCredentialsCode = 1004;  // wrong passphrase or code, with remainingCounter
inline constexpr int kCredentialLocked = 1005;      // with tempLockoutDuration
inline constexpr int kContactChangeRefused = 1006;
inline constexpr int kWrongPassword = 3000;        // with remainingCounter
inline constexpr int kInvalidRequest = 3001;       // malformed body, missing or mistyped member
inline constexpr int kAccountLocked = 3002;        // with tempLockoutDuration
inline constexpr int kUnauthorizedChannel = 3003;  // channel credential missing or refused
inline constexpr int kUnauthorized = 3004;         // missing, expired or revoked token
inline constexpr int kUnknownUser = 3005;
inline constexpr int kUnknownCredential = 3006;
inline constexpr int kUnknownRequest = 3007;  // requestID of a two-step change not found or expired
inline constexpr int kLockedByCode = 3011;    // too many wrong one-time codes, with tempLockoutDuration
inline constexpr int kQrPending = 3035;       // not scanned yet
inline constexpr int kQrScanned = 3037;       // scanned, not confirmed yet
inline constexpr int kApprovalRejected = 3039;
inline constexpr int kApprovalExpired = 3040;
inline constexpr int kSignInNotAllowed = 3042;   // the account cannot sign in this way
inline constexpr int kPassphraseRefused = 3043;  // new passphrase refused by policy, with a message
inline constexpr int kWrongCode = 3073;          // wrong one-time code, with remainingCounter
inline constexpr int kQrUnknown = 3253;
inline constexpr int kQrExpired = 3254;
}  // namespace codes

}  // namespace halden::localsvc
