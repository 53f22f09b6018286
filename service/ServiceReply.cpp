/*
 * Turns the JSON of a service reply into a ServiceReply record. ParseReply clears the record, then
 * passes each key to a reader for the expected type, which looks it up through Member and writes
 * the field only if the type fits, so a missing or mistyped member normally costs just its own
 * field. Nested records go through ReadObject or ReadCredentials, which make sure they have an
 * object before a record's own reader runs. The exception is a text list with an element that is
 * not a string: it throws, and the exception leaves through ParseReply. Nothing is kept between
 * calls.
 */
#include "service/ServiceReply.h"

#include <cpprest/json.h>

#include "base/Utf8.h"

namespace halden {
namespace {

using web::json::value;

// The member `key` of `object`, or null when it is missing.
const value* Member(const value& object, const char* key) {
    // as_object() throws when the value is not an object, so callers check that first. The pointer
    // returned leads into the caller's JSON and is good only while that value lives unchanged.
    const auto& members = object.as_object();
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

// The JSON library passes on bytes that are no UTF-8 and makes some from lone surrogate escapes; saved
// with the configuration, such text would make the whole file unreadable.
void ReadText(const value& object, const char* key, std::string& field) {
    // The null test must come first, as is_string() is called through the pointer. A number or a
    // JSON null leaves the field alone: "phone": 123 keeps "".
    if (const value* member = Member(object, key); member != nullptr && member->is_string()) {
        field = platform::ValidUtf8(member->as_string());
    }
}

// as_integer() would truncate 3.5 to 3 and wrap 4294967296 to 0 without a word, so only numbers stored as
// integers within 32 bits count.
void ReadInteger(const value& object, const char* key, std::int32_t& field) {
    // For 4294967296, is_integer() holds but is_int32() does not, so the field keeps its value;
    // 3.5 already stops at is_integer().
    if (const value* member = Member(object, key);
        member != nullptr && member->is_number() && member->is_integer() && member->as_number().is_int32()) {
        field = member->as_number().to_int32();
    }
}

// Accepts only the JSON literals true and false; 1 or "true" leaves the field as it was.
void ReadBool(const value& object, const char* key, bool& field) {
    if (const value* member = Member(object, key); member != nullptr && member->is_boolean()) {
        field = member->as_bool();
    }
}

// The members of a nested record, read when `key` holds an object.
template <typename Record, typename Reader>
void ReadObject(const value& object, const char* key, Record& record, Reader read) {
    // The check also protects the reader, whose lookups through Member would throw on anything but
    // an object.
    if (const value* member = Member(object, key); member != nullptr && member->is_object()) {
        read(*member, record);
    }
}

// A missing member or one that is not an array is skipped quietly, while a wrong element inside an
// array throws: "a" alone is ignored, ["a", 5] is an error.
void ReadTextList(const value& object, const char* key, std::vector<std::string>& field) {
    const value* member = Member(object, key);
    if (member == nullptr || !member->is_array()) {
        return;
    }
    // Collected apart from the field, so the field is replaced only once the whole array has
    // passed; a throw midway leaves it untouched.
    std::vector<std::string> texts;
    for (const value& element : member->as_array()) {
        if (!element.is_string()) {
            // The message names the key but not the element, so no reply content gets into the
            // error text.
            throw web::json::json_exception("\"" + std::string(key) +
                                            "\" holds an element that is not a string");
        }
        texts.push_back(platform::ValidUtf8(element.as_string()));
    }
    field = std::move(texts);
}

// Fills the nested "ownerInfo" record; the reply's top-level "email" and "phone" are separate
// fields that ParseReply reads itself.
void ReadOwner(const value& object, ReplyOwner& owner) {
    ReadText(object, "email", owner.email);
    ReadText(object, "fullName", owner.fullName);
    ReadText(object, "oauth2", owner.oauth2);
    ReadText(object, "phone", owner.phone);
}

void ReadCredential(const value& object, ReplyCredential& credential) {
    ReadText(object, "credentialID", credential.credentialID);
    ReadText(object, "issuerDN", credential.issuerDN);
    ReadText(object, "purpose", credential.purpose);
    ReadText(object, "serialNumber", credential.serialNumber);
    ReadText(object, "subjectDN", credential.subjectDN);
    ReadText(object, "validFrom", credential.validFrom);
    ReadText(object, "validTo", credential.validTo);
    ReadInteger(object, "multisign", credential.multisign);
    ReadInteger(object, "remainingSigningCounter", credential.remainingSigningCounter);
    ReadInteger(object, "version", credential.version);
}

// Adds to the vector without clearing it and relies on ParseReply having reset the reply.
void ReadCredentials(const value& object, std::vector<ReplyCredential>& credentials) {
    const value* member = Member(object, "certs");
    if (member == nullptr || !member->is_array()) {
        return;
    }
    for (const value& element : member->as_array()) {
        // The record is added before the element is checked, so positions match the array: [{...},
        // 7, {...}] gives three records, the second empty. The reference is valid only until the
        // next emplace_back, which may move the elements, so it must not outlive this pass.
        ReplyCredential& credential = credentials.emplace_back();
        if (element.is_object()) {
            ReadCredential(element, credential);
        }
    }
}

void ReadProfile(const value& object, ReplyCertificateProfile& profile) {
    ReadText(object, "name", profile.name);
    ReadText(object, "description", profile.description);
}

void ReadCertificate(const value& object, ReplyCertificate& cert) {
    ReadObject(object, "certificateProfile", cert.certificateProfile, ReadProfile);
    // The one read here that can throw; the exception passes through ReadObject and ends
    // ParseReply, so the members after "cert" are not read.
    ReadTextList(object, "certificates", cert.certificates);
    ReadText(object, "issuerDN", cert.issuerDN);
    ReadText(object, "purpose", cert.purpose);
    ReadText(object, "serialNumber", cert.serialNumber);
    ReadText(object, "status", cert.status);
    ReadText(object, "subjectDN", cert.subjectDN);
    ReadText(object, "thumbprint", cert.thumbprint);
    ReadText(object, "validFrom", cert.validFrom);
    ReadText(object, "validTo", cert.validTo);
    ReadInteger(object, "version", cert.version);
}

void ReadSso(const value& object, ReplySso& sso) {
    ReadText(object, "authUrl", sso.authUrl);
    ReadText(object, "tokenUrl", sso.tokenUrl);
    ReadText(object, "clientId", sso.clientId);
    ReadText(object, "clientSecret", sso.clientSecret);
    // Read as text, so a JSON true here would be skipped and the field would stay empty.
    ReadText(object, "directEnabled", sso.directEnabled);
    ReadText(object, "accessType", sso.accessType);
    ReadText(object, "accountId", sso.accountId);
    ReadText(object, "redirectUri", sso.redirectUri);
}

}  // namespace

void ParseReply(ServiceReply& reply, const web::json::value& json) {
    // Clearing first keeps tokens or errors of an earlier reply from showing through where the new
    // one lacks a member. If a list throws later, the record holds what was read up to then, so
    // the caller must not use it.
    reply = ServiceReply{};
    // For null, an array or a plain string the record stays cleared, with error at 0, so that
    // field alone does not show that the service sent an object.
    if (!json.is_object()) {
        return;
    }
    ReadInteger(json, "error", reply.error);
    ReadText(json, "errorDescription", reply.errorDescription);
    ReadText(json, "responseID", reply.responseID);
    ReadText(json, "accessToken", reply.accessToken);
    ReadText(json, "refreshToken", reply.refreshToken);
    ReadInteger(json, "expiresIn", reply.expiresIn);
    ReadInteger(json, "remainingCounter", reply.remainingCounter);
    ReadInteger(json, "tempLockoutDuration", reply.tempLockoutDuration);
    ReadObject(json, "ownerInfo", reply.ownerInfo, ReadOwner);
    // Gets the whole reply, not the member, because it looks up "certs" itself. The single "cert"
    // below is a different record type with its own reader.
    ReadCredentials(json, reply.certs);
    ReadObject(json, "cert", reply.cert, ReadCertificate);
    ReadInteger(json, "SCAL", reply.SCAL);
    ReadText(json, "authMode", reply.authMode);
    ReadTextList(json, "authModes", reply.authModes);
    ReadText(json, "sharedMode", reply.sharedMode);
    // Here and for remainingSigningCounter the top-level value is read; entries of "certs" carry
    // their own under the same names, and neither is copied to the other.
    ReadInteger(json, "multisign", reply.multisign);
    ReadText(json, "createdRP", reply.createdRP);
    ReadInteger(json, "remainingSigningCounter", reply.remainingSigningCounter);
    ReadText(json, "authorizationEmail", reply.authorizationEmail);
    ReadText(json, "authorizationPhone", reply.authorizationPhone);
    ReadText(json, "twoFactorMethod", reply.twoFactorMethod);
    ReadText(json, "SAD", reply.SAD);
    ReadObject(json, "sso", reply.sso, ReadSso);
    ReadText(json, "codeChallenge", reply.codeChallenge);
    ReadText(json, "codeChallengeMethod", reply.codeChallengeMethod);
    ReadText(json, "state", reply.state);
    ReadText(json, "scope", reply.scope);
    ReadBool(json, "ssoEnabled", reply.ssoEnabled);
    ReadText(json, "qrCode", reply.qrCode);
    ReadText(json, "qrCodeUUID", reply.qrCodeUUID);
    ReadText(json, "fullname", reply.fullname);
    ReadText(json, "email", reply.email);
    ReadText(json, "phone", reply.phone);
    ReadText(json, "identification", reply.identification);
    ReadText(json, "identificationType", reply.identificationType);
    ReadText(json, "type", reply.type);
}

}  // namespace halden
