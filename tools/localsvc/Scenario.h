#pragma once

#include <cpprest/json.h>

#include <optional>
#include <string>
#include <vector>

namespace halden::localsvc {

// What the service starts from: its channel, its users and their credentials, and its timings. Read from
// a JSON scenario file; see docs/local-service.md for the format.

struct ChannelSettings {
    std::string code = "EXTERNAL_RP";
    std::string username = "externalRP";
    std::string userpw;          // empty: the built-in demo value
    std::string sig;             // empty: the built-in demo value
    std::string certificatePem;  // empty: the built-in demo certificate
    int timestampWindowSeconds = 300;
};

struct CredentialSettings {
    std::string credentialID;
    std::string keyKind = "RSA";  // "RSA" (2048) or "EC" (P-256)
    std::string subjectDN;
    int validDays = 365;
    int ageDays = 30;  // how long ago the certificate became valid
    std::string passphrase = "123456";
    int remainingSigningCounter = -1;
    int multisign = 1;
    int SCAL = 1;
    std::string authMode = "EXPLICIT/PIN";
    std::string profileName = "PERS.1Y";
    std::string profileDescription = "Personal signing certificate, one year";
    std::string authorizationEmail;
    std::string authorizationPhone;
    std::string status = "GOOD";
    std::string purpose = "SIGNATURE";
    int version = 1;
};

struct UserSettings {
    std::string userType = "USERNAME";
    std::string user;
    std::string password;
    std::optional<std::string> twoFactorMethod;  // absent: the service does not report one
    std::string fullname;
    std::string email;
    std::string phone;
    std::string identification;
    std::string identificationType;
    std::string type = "PERSONAL";
    std::vector<CredentialSettings> credentials;
};

struct Scenario {
    ChannelSettings channel;
    int accessTokenSeconds = 3600;
    int refreshTokenSeconds = 30 * 24 * 3600;
    int maxAttempts = 5;  // wrong passwords, passphrases or codes before a lock-out
    int lockoutSeconds = 300;
    int codeSeconds = 300;  // one-time codes stay valid this long
    int codeLength = 6;
    int qrSeconds = 120;
    std::vector<std::string> refusedContacts;  // new authorization contacts the service turns down (1006)
    std::vector<UserSettings> users;
};

// Throws std::runtime_error with a message naming the member at fault.
Scenario ParseScenario(const web::json::value& json);
Scenario LoadScenarioFile(const std::string& path);

}  // namespace halden::localsvc
