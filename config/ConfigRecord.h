#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halden {

// The whole persistent state of the manager. Its JSON form is the plaintext of HaldenManager.cfg, which
// the provider module reads too: member names are the file's keys, and neither names, types nor
// meanings may change. Text is UTF-8.

struct RestApiSection {
    std::string service_url = "http://127.0.0.1:8080/pellin/v1";
    std::string username;
    std::string userpw;    // carried through; nothing here edits it
    std::string passcode;  // carried through; nothing here edits it
    std::string accessToken;
    std::string tokenType = "Bearer";
    std::string loginedTime;  // local time of the last sign-in or refresh, "%Y%m%d%H%M%S"
    std::string refreshToken;
    std::int32_t lifeTime = 0;  // seconds
    std::string owner_fullname;
    std::string owner_email;
    std::string owner_phoneNo;
    std::string owner_Type;
    std::string owner_id;
    std::string owner_idType;
    // The relying-party channel credential; the built-in values are the defaults (see the constructor).
    std::string channel_code = "EXTERNAL_RP";
    std::string channel_sig;
    std::string channel_username = "externalRP";
    std::string channel_userpw;
    std::string channel_p12_data;  // base64
    std::string channel_p12_pw;
    std::string ssoCode;
    std::string ssoState;
    std::string ssoToken;
    std::string ssoTokenType;
    std::string ssoScope;
    std::string ssoCodeChallenge;
    std::string ssoCodeChallengeMethod;
    bool ssoEnabled = false;

    RestApiSection();
    bool operator==(const RestApiSection&) const = default;
};

struct ProxySection {
    bool enabled = true;
    bool auto_detect = true;
    std::string proxy_host;
    std::int32_t proxy_port = 80;
    std::string proxy_userid;
    std::string proxy_passwd;

    bool operator==(const ProxySection&) const = default;
};

inline constexpr std::int32_t kLangIdEnglish = 1033;
inline constexpr std::int32_t kLangIdVietnamese = 1066;

struct LanguageSection {
    std::int32_t langId = kLangIdEnglish;

    bool operator==(const LanguageSection&) const = default;
};

struct CacheSection {
    bool enabled = true;  // carried through
    bool requireLogin = true;
    std::int32_t timeCache = 15;       // carried through
    std::int32_t owner_timeCache = 0;  // minutes a sign-in stays valid; -1 for no limit
    bool owner_cacheEnable = true;

    bool operator==(const CacheSection&) const = default;
};

struct CredentialEntry {
    std::string container;
    std::string derEncode;  // base64 of the certificate's DER
    std::string agreementUUID;
    std::string authMode;
    std::string SAD;
    std::int32_t MaxAllow = 0;
    std::int32_t NumSig = 0;
    bool cacheEnable = true;
    std::int32_t SCAL = 1;
    std::int32_t remainingSigningCounter = -1;
    std::string certProfile;
    std::string certProfileDesc;
    std::string validFrom;
    std::string validTo;
    std::string serialNumber;
    std::string purpose;
    std::string authorizationEmail;
    std::string authorizationPhone;
    std::int32_t version = 0;
    std::string subjectDN;

    bool operator==(const CredentialEntry&) const = default;
};

struct ConfigRecord {
    RestApiSection restAPI;
    ProxySection proxy;
    LanguageSection language;
    CacheSection cache;
    std::vector<CredentialEntry> certStorage;
    std::int32_t certExpiredIn = 30;

    bool operator==(const ConfigRecord&) const = default;
};

}  // namespace halden
