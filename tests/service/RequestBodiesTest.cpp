// The wire text of every request body, and the service's own check of each.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/Base64.h"
#include "service/ServiceSession.h"
#include "tools/localsvc/BodySchema.h"

namespace halden {
namespace {

// A session whose every field the bodies read holds a value of its own.
ServiceSession FilledSession() {
    // The short values work as tags: "coo" or "npp" in a body tells at once which field it was
    // read from. A body that starts to read another field needs a value for it here, distinct from
    // its neighbours, or a mix-up of two fields goes unnoticed.
    ServiceSession s;
    s.lang = "EN";
    s.user = "an.nguyen";
    s.userType = "EMAIL";
    s.clientInfo.macAddr = "0A1B2C3D4E5F";
    s.hashAlgorithmOID = "2.16.840.1.101.3.4.2.1";
    s.hashes = "oADQVT1lAPhOYlP8bSsf2XkYyvlP7Z7+B4CzkoE2eNo=";
    s.scaIdentity = "Halden Manager";
    s.notificationMessage = "N";
    s.messageCaption = "Halden Manager";
    s.message = "M";
    s.width = 220;
    s.height = 220;
    s.qrCodeUUID = "q";
    s.credentialID = "c";
    s.requestID = "r";
    s.oldPassword = "op";
    s.newPassword = "np";
    s.oldPassphrase = "opp";
    s.newPassphrase = "npp";
    s.newEmail = "ne";
    s.otpOldEmail = "oo";
    s.otpNewEmail = "on";
    s.credentialNewEmail = "cne";
    s.credentialNewPhone = "cnp";
    s.credentialOtpOld = "coo";
    s.credentialOtpNew = "con";
    s.revokeToken = "rt";
    s.revokeTokenType = 1;
    return s;
}

// One request body under test: the name appears in failure messages, the operation selects the
// rules CheckBody applies, and build calls the session method that makes the body.
struct BodyCase {
    const char* name;
    const char* operation;
    std::function<web::json::value(const ServiceSession&)> build;
};

// The two members that every case below contains. They can be pasted in as one piece only where no
// other key sorts between "lang" and "profile"; a body with "newPassword" or "otpNewEmail" has to
// spell both out around it.
const char kCommon[] = R"("lang":"EN","profile":"vifaoc-564.903-o5.5")";

// Adds the outer braces, so the cases can list bare members and join them with commas.
std::string Wire(const std::string& members) {
    return "{" + members + "}";
}

// The JSON library keeps an object's members sorted by key, so the expected texts are in
// alphabetical order whatever order a builder sets them in. A new member therefore belongs at its
// sorted place in the text, not at the end.
TEST(RequestBodiesTest, EveryBodyHasExactlyItsMembersInKeyOrder) {
    const std::string c = kCommon;
    // "clientInfo" sorts before "lang", and "relyingParty" before "rememberMe" because "l" comes
    // before "m". Only macAddr appears in clientInfo, since the filled session leaves its other
    // parts empty.
    const std::string login = R"("clientInfo":{"macAddr":"0A1B2C3D4E5F"},)" + c +
                              R"(,"relyingParty":"EXTERNAL_RP","rememberMe":true)";
    // "zametNotification" sorts after every login member, which is why the approval body can be
    // written as the login text, a comma and this piece. The relying party's name, the validity of
    // 300 and vcEnabled do not come from FilledSession; the builder supplies them itself.
    const std::string notification =
        R"("zametNotification":{"hashAlgorithmOID":"2.16.840.1.101.3.4.2.1",)"
        R"("hashes":"oADQVT1lAPhOYlP8bSsf2XkYyvlP7Z7+B4CzkoE2eNo=","message":"M","messageCaption":"Halden Manager",)"
        R"("notificationMessage":"N","rpName":"Microsoft Windows","scaIdentity":"Halden Manager",)"
        R"("validityPeriod":300,"vcEnabled":true})";
    // The builders receive a const session, so making a body cannot change it and one session
    // serves all cases. Some fields travel under another name: the confirm step of a password
    // reset sends oldPassword ("op") as "authorizeCode", and that of a passphrase reset sends
    // oldPassphrase ("opp") the same way. The contact steps share one pair of codes, so "coo" and
    // "con" appear as the e-mail codes in one body and as the phone codes in another. Request and
    // confirm bodies go to the same operation and differ in "requestType".
    const std::vector<std::pair<BodyCase, std::string>> cases = {
        {{"login", "auth/login", [](auto& s) { return s.LoginBody(); }}, login},
        {{"approval", "auth/login", [](auto& s) { return s.ApprovalBody(); }}, login + "," + notification},
        {{"pre-login", "auth/preLogin", [](auto& s) { return s.PreLoginBody(); }},
         c + R"(,"relyingParty":"EXTERNAL_RP","ssoInfo":true,"user":"an.nguyen","userType":"EMAIL")"},
        {{"two-factor", "auth/getTwoFactorMethod", [](auto& s) { return s.TwoFactorBody(); }},
         c + R"(,"relyingParty":"EXTERNAL_RP","user":"an.nguyen","userType":"EMAIL")"},
        {{"QR request", "qrCode/sendRequest", [](auto& s) { return s.QrRequestBody(); }},
         R"("action":"LOGIN","clientInfo":{"macAddr":"0A1B2C3D4E5F"},"format":"png","height":220,)" + c +
             R"(,"relyingParty":"EXTERNAL_RP","width":220)"},
        {{"QR result", "qrCode/getResult", [](auto& s) { return s.QrResultBody(); }},
         c + R"(,"qrCodeUUID":"q","relyingParty":"EXTERNAL_RP","requestID":"r")"},
        {{"revoke", "auth/revoke", [](auto& s) { return s.RevokeBody(); }},
         c + R"(,"token":"rt","tokenType":1)"},
        {{"owner info", "owner/info", [](auto& s) { return s.OwnerInfoBody(); }}, c},
        {{"change password", "owner/changePassword", [](auto& s) { return s.ChangePasswordBody(); }},
         R"("lang":"EN","newPassword":"np","oldPassword":"op","profile":"vifaoc-564.903-o5.5")"},
        {{"reset password request", "owner/resetPassword",
          [](auto& s) { return s.ResetPasswordRequestBody(); }},
         c + R"(,"requestType":"request","user":"an.nguyen","userType":"EMAIL")"},
        {{"reset password confirm", "owner/resetPassword",
          [](auto& s) { return s.ResetPasswordConfirmBody(); }},
         R"("authorizeCode":"op","lang":"EN","newPassword":"np","profile":"vifaoc-564.903-o5.5",)"
         R"("requestID":"r","requestType":"confirm","user":"an.nguyen","userType":"EMAIL")"},
        {{"e-mail request", "owner/changeEmail", [](auto& s) { return s.EmailRequestBody(); }},
         R"("lang":"EN","newEmail":"ne","profile":"vifaoc-564.903-o5.5","requestType":"request")"},
        {{"e-mail confirm", "owner/changeEmail", [](auto& s) { return s.EmailConfirmBody(); }},
         R"("lang":"EN","otpNewEmail":"on","otpOldEmail":"oo","profile":"vifaoc-564.903-o5.5",)"
         R"("requestID":"r","requestType":"confirm")"},
        {{"credential list", "credentials/list", [](auto& s) { return s.CredentialListBody(); }},
         c + R"(,"searchConditions":{"certificatePurpose":"SIGNATURE","certificateStatus":"GOOD"})"},
        {{"credential info", "credentials/info", [](auto& s) { return s.CredentialInfoBody(); }},
         R"("authInfo":true,"certInfo":true,"certificates":"chain","credentialID":"c",)" + c},
        {{"authorization info", "credentials/info", [](auto& s) { return s.AuthInfoBody(); }},
         R"("authInfo":true,"certificates":"none","credentialID":"c",)" + c},
        {{"change passphrase", "credentials/changePassphrase",
          [](auto& s) { return s.ChangePassphraseBody(); }},
         R"("credentialID":"c","lang":"EN","newPassphrase":"npp","oldPassphrase":"opp","profile":"vifaoc-564.903-o5.5")"},
        {{"reset passphrase request", "credentials/resetPassphrase",
          [](auto& s) { return s.ResetPassphraseRequestBody(); }},
         R"("credentialID":"c",)" + c + R"(,"requestType":"request")"},
        {{"reset passphrase confirm", "credentials/resetPassphrase",
          [](auto& s) { return s.ResetPassphraseConfirmBody(); }},
         R"("authorizeCode":"opp","credentialID":"c","lang":"EN","newPassphrase":"npp",)"
         R"("profile":"vifaoc-564.903-o5.5","requestID":"r","requestType":"confirm")"},
        {{"contact e-mail request", "credentials/changeEmail",
          [](auto& s) { return s.ContactEmailRequestBody(); }},
         R"("credentialID":"c","lang":"EN","newEmail":"cne","profile":"vifaoc-564.903-o5.5","requestType":"request")"},
        {{"contact e-mail confirm", "credentials/changeEmail",
          [](auto& s) { return s.ContactEmailConfirmBody(); }},
         R"("credentialID":"c","lang":"EN","otpNewEmail":"con","otpOldEmail":"coo","profile":"vifaoc-564.903-o5.5",)"
         R"("requestID":"r","requestType":"confirm")"},
        {{"contact phone request", "credentials/changePhone",
          [](auto& s) { return s.ContactPhoneRequestBody(); }},
         R"("credentialID":"c","lang":"EN","newPhone":"cnp","profile":"vifaoc-564.903-o5.5","requestType":"request")"},
        {{"contact phone confirm", "credentials/changePhone",
          [](auto& s) { return s.ContactPhoneConfirmBody(); }},
         R"("credentialID":"c","lang":"EN","otpNewPhone":"con","otpOldPhone":"coo","profile":"vifaoc-564.903-o5.5",)"
         R"("requestID":"r","requestType":"confirm")"},
    };
    const ServiceSession session = FilledSession();
    for (const auto& [body, members] : cases) {
        const web::json::value json = body.build(session);
        // Comparing the whole text catches a missing member, an extra one and a changed type
        // alike: a validityPeriod sent as "300" instead of 300 would fail.
        EXPECT_EQ(json.serialize(), Wire(members)) << body.name;
        // The second check puts the same body to the local service's rules, where nullopt means no
        // objection. It ties the expected texts above to what the service accepts, so a change to
        // a body has to be made in both places.
        EXPECT_EQ(localsvc::CheckBody(body.operation, json), std::nullopt) << body.name;
    }
}

// With nothing known about the client, the member is sent as null; it is neither left out nor sent
// as an empty object. The language of a fresh session is "VN".
TEST(RequestBodiesTest, DefaultLoginBodyHasANullClientInfo) {
    const ServiceSession session;
    EXPECT_EQ(
        session.LoginBody().serialize(),
        R"({"clientInfo":null,"lang":"VN","profile":"vifaoc-564.903-o5.5","relyingParty":"EXTERNAL_RP",)"
        R"("rememberMe":true})");
    ServiceSession all;
    // The fields are given in declaration order, iccid, macAddr, imei, but come out in key order,
    // so "imei" stands before "macAddr" in the text below.
    all.clientInfo = {"iccid", "mac", "imei"};
    EXPECT_NE(
        all.LoginBody().serialize().find(R"("clientInfo":{"iccid":"iccid","imei":"imei","macAddr":"mac"})"),
        std::string::npos);
    ServiceSession empty;
    // Clearing makes the case independent of the field's default. An empty ID is still sent, as
    // "", unlike the empty clientInfo above, which becomes null.
    empty.credentialID.clear();
    EXPECT_NE(empty.AuthInfoBody().serialize().find(R"("credentialID":"")"), std::string::npos);
}

TEST(RequestBodiesTest, LanguageAndAuthorizationValues) {
    ServiceSession s;
    // Only 1033 gives "EN"; 0 and 1049 fall back to "VN" just as 1066 does. The same session goes
    // through all four, so 1066 also shows that an earlier "EN" is overwritten.
    for (const auto& [langId, lang] :
         std::vector<std::pair<int, std::string>>{{1033, "EN"}, {1066, "VN"}, {0, "VN"}, {1049, "VN"}}) {
        s.SetLanguage(langId);
        EXPECT_EQ(s.lang, lang) << langId;
    }
    s.user = "abc";
    // The colon after the user name is part of the encoded text: for "abc" the input to Base64 is
    // "USERNAME:abc:", with nothing behind the last colon.
    EXPECT_EQ(s.UserAuthorization(), "Basic " + EncodeBase64("USERNAME:abc:"));
    // Three different values, so that a header built from the wrong token shows. Each header is
    // its scheme, one blank and the token as it stands.
    s.accessToken = "A";
    s.refreshToken = "R";
    s.channelCredential = "C";
    EXPECT_EQ(s.AccessAuthorization(), "Bearer A");
    EXPECT_EQ(s.RefreshAuthorization(), "Bearer R");
    EXPECT_EQ(s.ChannelAuthorization(), "SSL2 C");
}

}  // namespace
}  // namespace halden
