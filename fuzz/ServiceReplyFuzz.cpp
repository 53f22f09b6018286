// Reply bodies of the signing service, from the JSON text through ParseReply, as CallService reads them.
#include <cpprest/json.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "base/Utf8.h"
#include "service/ServiceReply.h"

namespace {

using web::json::value;

// Every field of a reply set, so that a parse that forgets to reset one shows.
halden::ServiceReply Stale() {
    // Two replies are compared later with ==, so a field shows a missed reset only if its value
    // here differs from the one a new ServiceReply starts with. A field added to the reply needs
    // such a value too.
    halden::ServiceReply reply;
    reply.error = 99;
    reply.accessToken = "stale";
    // Two default entries are enough to catch a parser that appends without clearing: a body with
    // one credential would then give three here and one in a new reply.
    reply.certs.resize(2);
    reply.cert.certificates = {"stale"};
    reply.authModes = {"stale"};
    reply.sso.clientSecret = "stale";
    reply.ssoEnabled = true;
    reply.tempLockoutDuration = 5;
    return reply;
}

// Every text of a reply, which is stored and shown as UTF-8.
std::vector<const std::string*> Texts(const halden::ServiceReply& r) {
    // The pointers lead into r itself and nothing is copied, so r must outlive the returned list
    // and its vectors must not change while the list is in use.
    std::vector<const std::string*> texts = {&r.errorDescription,
                                             &r.responseID,
                                             &r.accessToken,
                                             &r.refreshToken,
                                             &r.ownerInfo.email,
                                             &r.ownerInfo.fullName,
                                             &r.ownerInfo.oauth2,
                                             &r.ownerInfo.phone,
                                             &r.cert.certificateProfile.name,
                                             &r.cert.certificateProfile.description,
                                             &r.cert.issuerDN,
                                             &r.cert.purpose,
                                             &r.cert.serialNumber,
                                             &r.cert.status,
                                             &r.cert.subjectDN,
                                             &r.cert.thumbprint,
                                             &r.cert.validFrom,
                                             &r.cert.validTo,
                                             &r.authMode,
                                             &r.sharedMode,
                                             &r.createdRP,
                                             &r.authorizationEmail,
                                             &r.authorizationPhone,
                                             &r.twoFactorMethod,
                                             &r.SAD,
                                             &r.sso.authUrl,
                                             &r.sso.tokenUrl,
                                             &r.sso.clientId,
                                             &r.sso.clientSecret,
                                             &r.sso.directEnabled,
                                             &r.sso.accessType,
                                             &r.sso.accountId,
                                             &r.sso.redirectUri,
                                             &r.codeChallenge,
                                             &r.codeChallengeMethod,
                                             &r.state,
                                             &r.scope,
                                             &r.qrCode,
                                             &r.qrCodeUUID,
                                             &r.fullname,
                                             &r.email,
                                             &r.phone,
                                             &r.identification,
                                             &r.identificationType,
                                             &r.type};
    // The loop variable has to be a reference, since the address of a per-iteration copy would
    // dangle once the iteration ends.
    for (const std::string& text : r.cert.certificates) {
        texts.push_back(&text);
    }
    for (const std::string& text : r.authModes) {
        texts.push_back(&text);
    }
    for (const halden::ReplyCredential& c : r.certs) {
        for (const std::string* text : {&c.credentialID, &c.issuerDN, &c.purpose, &c.serialNumber,
                                        &c.subjectDN, &c.validFrom, &c.validTo}) {
            texts.push_back(text);
        }
    }
    return texts;
}

// Only a json_exception may leave ParseReply; anything else reaches the caller unreported.
bool Parse(halden::ServiceReply& reply, const value& json) {
    // False means the JSON was refused with a json_exception, and the reply may then be partly
    // filled. Other exception types pass through and end the run as a crash.
    try {
        halden::ParseReply(reply, json);
        return true;
    } catch (const web::json::json_exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code error;
    value json;
    try {
        // With the error argument, malformed JSON is reported through error rather than as a
        // json_exception, so the ordinary syntax failure is handled below and not here.
        json = value::parse(std::string(halden::fuzz::Bytes(data, size)), error);
    } catch (const std::range_error&) {
        // A surrogate escape without its pair: the library throws this from the body's extraction, and
        // the callers of CallService take it, like any std::exception, for a failed exchange.
        return 0;
    }
    if (error) {
        return 0;
    }
    // The parse into a new object is the reference that the parse into the used one is measured
    // against.
    halden::ServiceReply fresh;
    const bool parsed = Parse(fresh, json);

    halden::ServiceReply reused = Stale();
    // Whether a body is accepted must depend on the JSON alone, not on what the reply held before.
    FUZZ_CHECK(Parse(reused, json) == parsed);
    if (!parsed) {
        return 0;
    }
    // For the body {} this means that the 99 in error and the "stale" token must give way to
    // whatever the new object holds.
    FUZZ_CHECK(reused == fresh);
    // Valid JSON can also be a bare 7 or an array. If ParseReply accepts one, it must leave each
    // compared field at its default.
    if (!json.is_object()) {
        FUZZ_CHECK(fresh == halden::ServiceReply{});
    }
    // Checking one object covers both, as they have just compared equal.
    for (const std::string* text : Texts(fresh)) {
        FUZZ_CHECK(halden::platform::IsValidUtf8(*text));
    }
    // Lists are read whole or not at all.
    if (json.is_object() && json.has_array_field("certs")) {
        // Three elements must give three credentials: an unreadable one may fail the whole parse
        // but may not be skipped.
        FUZZ_CHECK(fresh.certs.size() == json.at("certs").size());
    }
    return 0;
}
