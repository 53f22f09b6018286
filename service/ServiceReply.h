#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace web::json {
class value;
}

namespace halden {

// The signing service answers every operation with the same vocabulary of member names, so one record
// holds any reply and each flow reads the fields it needs. Member names are the JSON keys. Text is UTF-8
// (what is not, a lone surrogate escape or bytes outside UTF-8, is read with U+FFFD in its place);
// every field starts empty, 0 or false and keeps that value unless its member is present with the
// expected JSON type.

struct ReplyOwner {
    std::string email;
    std::string fullName;
    std::string oauth2;
    std::string phone;

    bool operator==(const ReplyOwner&) const = default;
};

struct ReplyCredential {
    std::string credentialID;
    std::string issuerDN;
    std::string purpose;
    std::string serialNumber;
    std::string subjectDN;
    std::string validFrom;
    std::string validTo;
    std::int32_t multisign = 0;
    std::int32_t remainingSigningCounter = 0;
    std::int32_t version = 0;

    bool operator==(const ReplyCredential&) const = default;
};

struct ReplyCertificateProfile {
    std::string name;
    std::string description;

    bool operator==(const ReplyCertificateProfile&) const = default;
};

struct ReplyCertificate {
    ReplyCertificateProfile certificateProfile;
    std::vector<std::string> certificates;  // base64 DER, one per certificate of the chain
    std::string issuerDN;
    std::string purpose;
    std::string serialNumber;
    std::string status;
    std::string subjectDN;
    std::string thumbprint;
    std::string validFrom;
    std::string validTo;
    std::int32_t version = 0;

    bool operator==(const ReplyCertificate&) const = default;
};

struct ReplySso {
    std::string authUrl;
    std::string tokenUrl;
    std::string clientId;
    std::string clientSecret;   // a secret: never logged
    std::string directEnabled;  // the service sends it as a string
    std::string accessType;
    std::string accountId;
    std::string redirectUri;

    bool operator==(const ReplySso&) const = default;
};

struct ServiceReply {
    std::int32_t error = 0;  // 0 is success, also when the reply has no "error"
    std::string errorDescription;
    std::string responseID;
    std::string accessToken;
    std::string refreshToken;
    std::int32_t expiresIn = 0;
    std::int32_t remainingCounter = 0;
    std::int32_t tempLockoutDuration = 0;  // seconds
    ReplyOwner ownerInfo;
    std::vector<ReplyCredential> certs;
    ReplyCertificate cert;
    std::int32_t SCAL = 0;
    std::string authMode;
    std::vector<std::string> authModes;
    std::string sharedMode;
    std::int32_t multisign = 0;
    std::string createdRP;
    std::int32_t remainingSigningCounter = 0;
    std::string authorizationEmail;
    std::string authorizationPhone;
    std::string twoFactorMethod;
    std::string SAD;
    ReplySso sso;
    std::string codeChallenge;
    std::string codeChallengeMethod;
    std::string state;
    std::string scope;
    bool ssoEnabled = false;
    std::string qrCode;
    std::string qrCodeUUID;
    std::string fullname;
    std::string email;
    std::string phone;
    std::string identification;
    std::string identificationType;
    std::string type;

    bool operator==(const ServiceReply&) const = default;
};

// Resets `reply` and fills it from `json`. A member is read only when it is present with the expected
// type; integers only from numbers stored as integers that fit 32 bits (3.0, 3.5 and 4294967296 are
// skipped). A reply that is not an object leaves the record empty. An element of "certs" that is not an
// object gives an empty ReplyCredential.
//
// Throws web::json::json_exception when "authModes" or "cert"."certificates" holds an element that is not
// a string: the service never sends one, so the whole reply is distrusted and the operation reports it
// like any other failed exchange.
void ParseReply(ServiceReply& reply, const web::json::value& json);

}  // namespace halden
