#pragma once

#include <cstdint>
#include <string>

namespace web::json {
class value;
}

namespace halden {

struct ConfigRecord;

// The three texts of a request's "clientInfo"; each is sent only when it is not empty.
struct ClientInfo {
    std::string iccid;
    std::string macAddr;
    std::string imei;
};

// Everything one exchange with the signing service needs: the protocol's request defaults, the endpoint
// paths, the user's credentials and tokens, and the operation's parameters. A fresh one is built for each
// exchange, filled from the caller's ConfigRecord and the user's input, and dropped after the reply; a
// run of many exchanges (a synchronisation) copies each from one built for the run.
struct ServiceSession {
    // Credentials and tokens.
    std::string userType = "USERNAME";
    std::string user;
    std::string password;           // travels in the "Basic" authorization only, never in a body
    std::string channelCredential;  // BuildChannelCredential's result; the "SSL2" authorization
    std::string tokenType = "Bearer";
    std::string accessToken;
    std::string refreshToken;

    // Request defaults.
    std::string profile = "vifaoc-564.903-o5.5";
    std::string relyingParty = "EXTERNAL_RP";
    std::string lang = "VN";
    bool rememberMe = true;
    ClientInfo clientInfo;
    bool ssoInfo = true;
    std::string certificates = "chain";
    bool certInfo = true;
    std::string certificateStatus = "GOOD";
    std::string certificatePurpose = "SIGNATURE";
    std::string contentType = "application/json";
    // The User-Agent header; empty: each exchange describes the machine afresh (BuildUserAgent).
    std::string userAgent;

    // Approval on the ZAMET app; the approval wait fills the first six.
    std::string hashAlgorithmOID;
    std::string hashes;
    std::string scaIdentity;
    std::string notificationMessage;
    std::string messageCaption;
    std::string message;
    std::string rpName = "Microsoft Windows";
    std::int32_t validityPeriod = 300;
    bool vcEnabled = true;

    // QR-code sign-in.
    std::string action = "LOGIN";
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string format = "png";
    std::string qrCodeUUID;

    // Per-operation parameters.
    std::string credentialID;
    std::string requestID;
    std::string oldPassword;  // the reset confirmation sends it as "authorizeCode"
    std::string newPassword;
    std::string oldPassphrase;  // the reset confirmation sends it as "authorizeCode"
    std::string newPassphrase;
    std::string newEmail;
    std::string otpOldEmail;
    std::string otpNewEmail;
    std::string credentialNewEmail;
    std::string credentialNewPhone;
    std::string credentialOtpOld;
    std::string credentialOtpNew;
    std::string revokeToken;
    std::int32_t revokeTokenType = 0;

    // Endpoint paths below the service URL.
    std::string loginPath = "auth/login";
    std::string refreshPath = "auth/login";
    std::string preLoginPath = "auth/preLogin";
    std::string twoFactorMethodPath = "auth/getTwoFactorMethod";
    std::string revokePath = "auth/revoke";
    std::string qrSendRequestPath = "qrCode/sendRequest";
    std::string qrGetResultPath = "qrCode/getResult";
    std::string ownerInfoPath = "owner/info";
    std::string changePasswordPath = "owner/changePassword";
    std::string resetPasswordPath = "owner/resetPassword";
    std::string changeEmailPath = "owner/changeEmail";
    std::string credentialsListPath = "credentials/list";
    std::string credentialsInfoPath = "credentials/info";
    std::string changePassphrasePath = "credentials/changePassphrase";
    std::string resetPassphrasePath = "credentials/resetPassphrase";
    std::string credentialChangeEmailPath = "credentials/changeEmail";
    std::string credentialChangePhonePath = "credentials/changePhone";

    // "EN" for 1033, "VN" for every other language id.
    void SetLanguage(std::int32_t langId);

    // The values of the "Authorization" header.
    std::string AccessAuthorization() const;   // tokenType " " accessToken
    std::string RefreshAuthorization() const;  // tokenType " " refreshToken
    std::string UserAuthorization() const;     // "Basic " base64(userType ":" user ":" password)
    std::string ChannelAuthorization() const;  // "SSL2 " channelCredential

    // The request bodies, each a JSON object with its members in ascending key order.
    web::json::value LoginBody() const;
    web::json::value ApprovalBody() const;
    web::json::value PreLoginBody() const;
    web::json::value TwoFactorBody() const;
    web::json::value QrRequestBody() const;
    web::json::value QrResultBody() const;
    web::json::value RevokeBody() const;
    web::json::value OwnerInfoBody() const;
    web::json::value ChangePasswordBody() const;
    web::json::value ResetPasswordRequestBody() const;
    web::json::value ResetPasswordConfirmBody() const;
    web::json::value EmailRequestBody() const;
    web::json::value EmailConfirmBody() const;
    web::json::value CredentialListBody() const;
    web::json::value CredentialInfoBody() const;
    web::json::value AuthInfoBody() const;
    web::json::value ChangePassphraseBody() const;
    web::json::value ResetPassphraseRequestBody() const;
    web::json::value ResetPassphraseConfirmBody() const;
    web::json::value ContactEmailRequestBody() const;
    web::json::value ContactEmailConfirmBody() const;
    web::json::value ContactPhoneRequestBody() const;
    web::json::value ContactPhoneConfirmBody() const;
};

}  // namespace halden
