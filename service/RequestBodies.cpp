// The request bodies: one builder per body, members by key (the JSON object keeps them sorted, which is
// the order the service expects).
#include <cpprest/json.h>

#include "base/Base64.h"
#include "service/ServiceSession.h"

namespace halden {
namespace {

using web::json::value;

// An empty text becomes the JSON string "" rather than null or a missing member, so a body keeps
// the same members whatever the session holds. The std::string goes in unconverted, which the
// library accepts only where its own string type is narrow.
value Text(const std::string& text) {
    return value::string(text);
}

// lang and profile, which every body carries.
value Common(const ServiceSession& s) {
    value body = value::object();
    body["lang"] = Text(s.lang);
    body["profile"] = Text(s.profile);
    return body;
}

// Only the texts that are set; null when none is.
value ClientInfoValue(const ClientInfo& info) {
    // Built member by member, so with only imei set to "35" the result is {"imei":"35"}. With
    // nothing set, the caller still writes the "clientInfo" key, and its value is null instead of
    // {}.
    value object = value::object();
    if (!info.iccid.empty()) {
        object["iccid"] = Text(info.iccid);
    }
    if (!info.imei.empty()) {
        object["imei"] = Text(info.imei);
    }
    if (!info.macAddr.empty()) {
        object["macAddr"] = Text(info.macAddr);
    }
    return object.size() == 0 ? value::null() : object;
}

// The base of the bodies that act on one credential. It returns a value of its own, so callers add
// members without touching the session.
value WithCredential(const ServiceSession& s) {
    value body = Common(s);
    body["credentialID"] = Text(s.credentialID);
    return body;
}

}  // namespace

// Changes only the session's field. Common reads it when a body is built, so call this first; a
// body already built keeps its old language.
void ServiceSession::SetLanguage(std::int32_t langId) {
    lang = langId == 1033 ? "EN" : "VN";
}

// Joined on each call from the current fields, so a token replaced in the session counts from the
// next call on. Without a token the result is "Bearer " with nothing after the space.
std::string ServiceSession::AccessAuthorization() const {
    return tokenType + " " + accessToken;
}
// Sends the refresh token under the same scheme word as the access token. loginPath and
// refreshPath have the same default, so the path alone does not tell a refresh from a sign-in.
std::string ServiceSession::RefreshAuthorization() const {
    return tokenType + " " + refreshToken;
}
// The user type comes before the usual user and password pair: "USERNAME", "an" and "x1" are
// joined to "USERNAME:an:x1" and then encoded. Base64 can be reversed by anyone, so treat the
// result as the password itself and keep it out of logs.
std::string ServiceSession::UserAuthorization() const {
    return "Basic " + EncodeBase64(userType + ":" + user + ":" + password);
}
std::string ServiceSession::ChannelAuthorization() const {
    return "SSL2 " + channelCredential;
}

// Names no user: user, userType and password travel in the authorization header. ApprovalBody
// starts from this body, so a member added here shows up there too.
value ServiceSession::LoginBody() const {
    value body = Common(*this);
    body["clientInfo"] = ClientInfoValue(clientInfo);
    body["relyingParty"] = Text(relyingParty);
    body["rememberMe"] = value::boolean(rememberMe);
    return body;
}

value ServiceSession::ApprovalBody() const {
    value notification = value::object();
    notification["hashAlgorithmOID"] = Text(hashAlgorithmOID);
    notification["hashes"] = Text(hashes);
    notification["message"] = Text(message);
    notification["messageCaption"] = Text(messageCaption);
    notification["notificationMessage"] = Text(notificationMessage);
    notification["rpName"] = Text(rpName);
    notification["scaIdentity"] = Text(scaIdentity);
    // The default of 300 stays below the client's default wait of 360 s, which leaves 60 s for the
    // answer to arrive. With a value of 400 the client would give up while the approval could
    // still be granted.
    notification["validityPeriod"] = value::number(validityPeriod);
    notification["vcEnabled"] = value::boolean(vcEnabled);
    value body = LoginBody();
    body["zametNotification"] = notification;
    return body;
}

// Identifies the user by name and type without a password. PreLoginBody extends this body, so
// changes here reach both requests.
value ServiceSession::TwoFactorBody() const {
    value body = Common(*this);
    body["relyingParty"] = Text(relyingParty);
    body["user"] = Text(user);
    body["userType"] = Text(userType);
    return body;
}

value ServiceSession::PreLoginBody() const {
    value body = TwoFactorBody();
    body["ssoInfo"] = value::boolean(ssoInfo);
    return body;
}

// width and height are sent as they stand and start at 0, so the caller sets them before building
// this body.
value ServiceSession::QrRequestBody() const {
    value body = Common(*this);
    body["action"] = Text(action);
    body["clientInfo"] = ClientInfoValue(clientInfo);
    body["format"] = Text(format);
    body["height"] = value::number(height);
    body["relyingParty"] = Text(relyingParty);
    body["width"] = value::number(width);
    return body;
}

// qrCodeUUID and requestID start empty in a fresh session, so both must be filled in before this
// call.
value ServiceSession::QrResultBody() const {
    value body = Common(*this);
    body["qrCodeUUID"] = Text(qrCodeUUID);
    body["relyingParty"] = Text(relyingParty);
    body["requestID"] = Text(requestID);
    return body;
}

value ServiceSession::RevokeBody() const {
    value body = Common(*this);
    body["token"] = Text(revokeToken);
    // The "tokenType" key holds the number revokeTokenType here, not the session's tokenType text
    // such as "Bearer", which belongs to the authorization header.
    body["tokenType"] = value::number(revokeTokenType);
    return body;
}

value ServiceSession::OwnerInfoBody() const {
    return Common(*this);
}

// Both passwords are in the body as plain text, so the body must not be logged.
value ServiceSession::ChangePasswordBody() const {
    value body = Common(*this);
    body["newPassword"] = Text(newPassword);
    body["oldPassword"] = Text(oldPassword);
    return body;
}

// First of two steps. Both share resetPasswordPath, and "requestType" tells them apart: "request"
// here, "confirm" in ResetPasswordConfirmBody.
value ServiceSession::ResetPasswordRequestBody() const {
    value body = Common(*this);
    body["requestType"] = Text("request");
    body["user"] = Text(user);
    body["userType"] = Text(userType);
    return body;
}

value ServiceSession::ResetPasswordConfirmBody() const {
    value body = Common(*this);
    // The code the user received must be put in oldPassword before this call; the current password
    // has no place in this request.
    body["authorizeCode"] = Text(oldPassword);
    body["newPassword"] = Text(newPassword);
    body["requestID"] = Text(requestID);
    body["requestType"] = Text("confirm");
    body["user"] = Text(user);
    body["userType"] = Text(userType);
    return body;
}

// The address being replaced is not sent. EmailConfirmBody completes the change with one code for
// the old address and one for the new.
value ServiceSession::EmailRequestBody() const {
    value body = Common(*this);
    body["newEmail"] = Text(newEmail);
    body["requestType"] = Text("request");
    return body;
}

value ServiceSession::EmailConfirmBody() const {
    value body = Common(*this);
    body["otpNewEmail"] = Text(otpNewEmail);
    body["otpOldEmail"] = Text(otpOldEmail);
    body["requestID"] = Text(requestID);
    body["requestType"] = Text("confirm");
    return body;
}

// The filters sit in a nested object. Clearing one in the session sends it as "" and does not
// leave it out.
value ServiceSession::CredentialListBody() const {
    value conditions = value::object();
    conditions["certificatePurpose"] = Text(certificatePurpose);
    conditions["certificateStatus"] = Text(certificateStatus);
    value body = Common(*this);
    body["searchConditions"] = conditions;
    return body;
}

value ServiceSession::CredentialInfoBody() const {
    value body = WithCredential(*this);
    body["authInfo"] = value::boolean(true);
    body["certInfo"] = value::boolean(certInfo);
    body["certificates"] = Text(certificates);
    return body;
}

// Asks for the authorization details without certificates: "none" is fixed here, so the session's
// certificates and certInfo fields have no effect, unlike in CredentialInfoBody.
value ServiceSession::AuthInfoBody() const {
    value body = WithCredential(*this);
    body["authInfo"] = value::boolean(true);
    body["certificates"] = Text("none");
    return body;
}

value ServiceSession::ChangePassphraseBody() const {
    value body = WithCredential(*this);
    body["newPassphrase"] = Text(newPassphrase);
    body["oldPassphrase"] = Text(oldPassphrase);
    return body;
}

value ServiceSession::ResetPassphraseRequestBody() const {
    value body = WithCredential(*this);
    body["requestType"] = Text("request");
    return body;
}

value ServiceSession::ResetPassphraseConfirmBody() const {
    value body = WithCredential(*this);
    // As with the password reset, the old-secret field carries the received code, so fill
    // oldPassphrase with that code.
    body["authorizeCode"] = Text(oldPassphrase);
    body["newPassphrase"] = Text(newPassphrase);
    body["requestID"] = Text(requestID);
    body["requestType"] = Text("confirm");
    return body;
}

// The key is the same "newEmail" as in EmailRequestBody, but the value comes from
// credentialNewEmail; setting newEmail does not change this body.
value ServiceSession::ContactEmailRequestBody() const {
    value body = WithCredential(*this);
    body["newEmail"] = Text(credentialNewEmail);
    body["requestType"] = Text("request");
    return body;
}

// The two codes come from the fields that ContactPhoneConfirmBody also reads, so a session holds
// the codes of one change at a time, email or phone.
value ServiceSession::ContactEmailConfirmBody() const {
    value body = WithCredential(*this);
    body["otpNewEmail"] = Text(credentialOtpNew);
    body["otpOldEmail"] = Text(credentialOtpOld);
    body["requestID"] = Text(requestID);
    body["requestType"] = Text("confirm");
    return body;
}

value ServiceSession::ContactPhoneRequestBody() const {
    value body = WithCredential(*this);
    body["newPhone"] = Text(credentialNewPhone);
    body["requestType"] = Text("request");
    return body;
}

// Differs from the email confirmation only in its keys, "otpNewPhone" and "otpOldPhone"; the
// service tells the codes apart by these names.
value ServiceSession::ContactPhoneConfirmBody() const {
    value body = WithCredential(*this);
    body["otpNewPhone"] = Text(credentialOtpNew);
    body["otpOldPhone"] = Text(credentialOtpOld);
    body["requestID"] = Text(requestID);
    body["requestType"] = Text("confirm");
    return body;
}

}  // namespace halden
