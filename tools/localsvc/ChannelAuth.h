#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace halden::localsvc {

// A relying-party channel as the service has registered it.
struct ChannelAccount {
    std::string code;      // "EXTERNAL_RP"; requests name it as their relying party
    std::string username;  // "externalRP"
    std::string userpw;
    std::string sig;
    std::string certificatePem;  // the channel's certificate; its key checks the credential's signature
};

enum class ChannelCheck {
    kOk,
    kMissing,              // nothing after "SSL2 " (the client could not build its credential)
    kMalformed,            // not base64, fields missing, timestamp or signature text not in their form
    kUnknownUser,          // another channel user name
    kWrongPassword,        // right channel, signed by its key, but the password differs
    kWrongSignatureValue,  // right channel, signed by its key, but the channel signature value differs
    kStale,                // signed by its key, but the timestamp lies outside the window (past or future)
    kBadSignature,         // the signature does not verify with the channel's certificate
};

const char* ChannelCheckName(ChannelCheck check);

// Checks the credential that follows "SSL2 " in the Authorization header: the base64 of
//   user ":" userpw ":" sig ":" timestamp ":" signatureText
// where timestamp is the seconds since 1970 (UTC) followed by "000", and signatureText is the base64 of an
// SHA-1 signature (RSA PKCS #1 v1.5, or ECDSA for an EC key) over user + userpw + sig + timestamp, with a
// line feed after every 72 characters and after the last line.
//
// Splitting: the signature text, the timestamp and the channel signature (base64) cannot hold ":", so they
// are taken from the right at the last three ":"; the user name ends at the first ":", and the password is
// everything in between, so a password may hold ":".
//
// Order: form, user name, then the signature, so that only a holder of the channel's key learns whether
// the password, the channel signature value or the clock was wrong. The timestamp counts when it lies
// within `window` of `now` in either direction, bounds included.
ChannelCheck VerifyChannelCredential(std::string_view credential, const ChannelAccount& channel,
                                     std::time_t now, std::chrono::seconds window);

}  // namespace halden::localsvc
