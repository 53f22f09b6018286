/*
 * Validates the JSON bodies of service requests against a table of shapes, one or two per
 * operation. CheckBody looks up the operation, lets Choose pick the shape the request claims, runs
 * CheckMembers against it and ends with CheckFixedValues. The order matters, because later steps
 * read members without testing for them, relying on what the earlier ones proved. An empty result
 * means the body passed; otherwise the text names the first problem found.
 */
#include "tools/localsvc/BodySchema.h"

#include <initializer_list>
#include <map>
#include <vector>

namespace halden::localsvc {
namespace {

using web::json::value;

// The last three kinds stand for objects: the members of kClientInfo are checked inside
// CheckValue, while the other two go back through CheckMembers with a Body of their own.
enum class Kind { kString, kInteger, kBoolean, kClientInfo, kSearchConditions, kNotification };

// Being listed in a Body makes a member mandatory, as there is no flag for optional ones. An
// operation where a member may be absent gets two bodies instead, as credentials/info does for
// certInfo.
struct Member {
    const char* key;
    Kind kind;
};

using Body = std::vector<Member>;

const Member kLang{"lang", Kind::kString};
const Member kProfile{"profile", Kind::kString};
const Member kRelyingParty{"relyingParty", Kind::kString};
const Member kRequestType{"requestType", Kind::kString};
const Member kCredentialID{"credentialID", Kind::kString};
// Shares its name with an enumerator of Kind; the scoped enum keeps the two apart.
const Member kClientInfo{"clientInfo", Kind::kClientInfo};

Body Make(std::initializer_list<Member> members) {
    return Body(members);
}

const Body kLoginBody = Make({kClientInfo, kLang, kProfile, kRelyingParty, {"rememberMe", Kind::kBoolean}});
// Differs from kLoginBody by one extra member, zametNotification, and that is the member Choose
// tests to tell the two apart.
const Body kApprovalBody = Make({kClientInfo,
                                 kLang,
                                 kProfile,
                                 kRelyingParty,
                                 {"rememberMe", Kind::kBoolean},
                                 {"zametNotification", Kind::kNotification}});
// Describes what is inside zametNotification. A member of Kind::kNotification is checked against
// this list, so all nine entries are required whenever the notification is sent.
const Body kNotification = Make({{"hashAlgorithmOID", Kind::kString},
                                 {"hashes", Kind::kString},
                                 {"message", Kind::kString},
                                 {"messageCaption", Kind::kString},
                                 {"notificationMessage", Kind::kString},
                                 {"rpName", Kind::kString},
                                 {"scaIdentity", Kind::kString},
                                 {"validityPeriod", Kind::kInteger},
                                 {"vcEnabled", Kind::kBoolean}});
const Body kSearchConditions =
    Make({{"certificatePurpose", Kind::kString}, {"certificateStatus", Kind::kString}});

// Bodies by operation; where one path takes several bodies, `Choose` picks the one the request claims.
struct Operation {
    std::vector<Body> bodies;
};

// Built on the first call and shared afterwards; std::less<> lets find take a string_view without
// making a string. Where an operation has two bodies their order is part of the contract with
// Choose, which returns them by index: the confirm body comes second, for auth/login the one with
// the notification, for credentials/info the one without certInfo. A new body also has to list
// lang and profile, because CheckFixedValues dereferences both without a test.
const std::map<std::string, Operation, std::less<>>& Operations() {
    static const std::map<std::string, Operation, std::less<>> operations = {
        {"auth/preLogin",
         {{Make({kLang,
                 kProfile,
                 kRelyingParty,
                 {"ssoInfo", Kind::kBoolean},
                 {"user", Kind::kString},
                 {"userType", Kind::kString}})}}},
        {"auth/getTwoFactorMethod",
         {{Make({kLang, kProfile, kRelyingParty, {"user", Kind::kString}, {"userType", Kind::kString}})}}},
        {"auth/login", {{kLoginBody, kApprovalBody}}},
        {"auth/revoke", {{Make({kLang, kProfile, {"token", Kind::kString}, {"tokenType", Kind::kInteger}})}}},
        {"qrCode/sendRequest",
         {{Make({{"action", Kind::kString},
                 kClientInfo,
                 {"format", Kind::kString},
                 {"height", Kind::kInteger},
                 kLang,
                 kProfile,
                 kRelyingParty,
                 {"width", Kind::kInteger}})}}},
        {"qrCode/getResult",
         {{Make({kLang,
                 kProfile,
                 {"qrCodeUUID", Kind::kString},
                 kRelyingParty,
                 {"requestID", Kind::kString}})}}},
        {"owner/info", {{Make({kLang, kProfile})}}},
        {"owner/changePassword",
         {{Make({kLang, {"newPassword", Kind::kString}, {"oldPassword", Kind::kString}, kProfile})}}},
        {"owner/resetPassword",
         {{Make({kLang, kProfile, kRequestType, {"user", Kind::kString}, {"userType", Kind::kString}}),
           Make({{"authorizeCode", Kind::kString},
                 kLang,
                 {"newPassword", Kind::kString},
                 kProfile,
                 {"requestID", Kind::kString},
                 kRequestType,
                 {"user", Kind::kString},
                 {"userType", Kind::kString}})}}},
        {"owner/changeEmail",
         {{Make({kLang, {"newEmail", Kind::kString}, kProfile, kRequestType}),
           Make({kLang,
                 {"otpNewEmail", Kind::kString},
                 {"otpOldEmail", Kind::kString},
                 kProfile,
                 {"requestID", Kind::kString},
                 kRequestType})}}},
        {"credentials/list", {{Make({kLang, kProfile, {"searchConditions", Kind::kSearchConditions}})}}},
        {"credentials/info",
         {{Make({{"authInfo", Kind::kBoolean},
                 {"certInfo", Kind::kBoolean},
                 {"certificates", Kind::kString},
                 kCredentialID,
                 kLang,
                 kProfile}),
           Make({{"authInfo", Kind::kBoolean},
                 {"certificates", Kind::kString},
                 kCredentialID,
                 kLang,
                 kProfile})}}},
        {"credentials/changePassphrase",
         {{Make({kCredentialID,
                 kLang,
                 {"newPassphrase", Kind::kString},
                 {"oldPassphrase", Kind::kString},
                 kProfile})}}},
        {"credentials/resetPassphrase",
         {{Make({kCredentialID, kLang, kProfile, kRequestType}), Make({{"authorizeCode", Kind::kString},
                                                                       kCredentialID,
                                                                       kLang,
                                                                       {"newPassphrase", Kind::kString},
                                                                       kProfile,
                                                                       {"requestID", Kind::kString},
                                                                       kRequestType})}}},
        {"credentials/changeEmail",
         {{Make({kCredentialID, kLang, {"newEmail", Kind::kString}, kProfile, kRequestType}),
           Make({kCredentialID,
                 kLang,
                 {"otpNewEmail", Kind::kString},
                 {"otpOldEmail", Kind::kString},
                 kProfile,
                 {"requestID", Kind::kString},
                 kRequestType})}}},
        {"credentials/changePhone",
         {{Make({kCredentialID, kLang, {"newPhone", Kind::kString}, kProfile, kRequestType}),
           Make({kCredentialID,
                 kLang,
                 {"otpNewPhone", Kind::kString},
                 {"otpOldPhone", Kind::kString},
                 kProfile,
                 {"requestID", Kind::kString},
                 kRequestType})}}},
    };
    return operations;
}

// Declared ahead because CheckValue and CheckMembers call each other. The recursion ends one level
// down, as kSearchConditions and kNotification hold just strings, integers and booleans.
std::optional<std::string> CheckMembers(const value& object, const Body& body, const std::string& where);

// `where` is the path of the enclosing object with its dot, empty at the top level, so a nested
// problem reads like "zametNotification.hashes must be a string".
std::optional<std::string> CheckValue(const value& member, const Member& expected, const std::string& where) {
    const std::string name = where + expected.key;
    switch (expected.kind) {
        case Kind::kString:
            return member.is_string() ? std::nullopt : std::optional(name + " must be a string");
        case Kind::kInteger:
            // Integers outside the signed 32-bit range fail as well: 3000000000 is an integer but
            // no int32.
            return member.is_integer() && member.as_number().is_int32()
                       ? std::nullopt
                       : std::optional(name + " must be an integer");
        case Kind::kBoolean:
            return member.is_boolean() ? std::nullopt : std::optional(name + " must be true or false");
        case Kind::kSearchConditions:
            return member.is_object() ? CheckMembers(member, kSearchConditions, name + ".")
                                      : std::optional(name + " must be an object");
        case Kind::kNotification:
            return member.is_object() ? CheckMembers(member, kNotification, name + ".")
                                      : std::optional(name + " must be an object");
        // Its three members are each optional, which a Body cannot express, so the rules are
        // written out here. null and {"imei": "1"} pass; an empty object, an unknown key or an
        // empty string fails.
        case Kind::kClientInfo: {
            if (member.is_null()) {
                return std::nullopt;
            }
            if (!member.is_object() || member.size() == 0) {
                return name + " must be null or an object with at least one member";
            }
            for (const auto& [key, field] : member.as_object()) {
                if (key != "iccid" && key != "imei" && key != "macAddr") {
                    return name + " has an unknown member " + key;
                }
                if (!field.is_string() || field.as_string().empty()) {
                    return name + "." + key + " must be a non-empty string";
                }
            }
            return std::nullopt;
        }
    }
    // No Kind gets here, since each case returns; the function still needs a result after the
    // switch.
    return std::nullopt;
}

// Expects `object` to be a JSON object, which the callers test beforehand. The first pass finds
// missing or mistyped members in the order of the Body, the second finds members the Body does not
// list, so together they demand an exact match. A body with both faults is reported for the
// missing or mistyped member.
std::optional<std::string> CheckMembers(const value& object, const Body& body, const std::string& where) {
    for (const Member& expected : body) {
        const auto& members = object.as_object();
        const auto it = members.find(expected.key);
        if (it == members.end()) {
            return where + expected.key + " is missing";
        }
        if (auto problem = CheckValue(it->second, expected, where)) {
            return problem;
        }
    }
    for (const auto& [key, member] : object.as_object()) {
        bool known = false;
        for (const Member& expected : body) {
            known = known || key == expected.key;
        }
        if (!known) {
            return where + key + " is not a member of this body";
        }
    }
    return std::nullopt;
}

bool Has(const value& body, const char* key) {
    return body.as_object().find(key) != body.as_object().end();
}

// The body a request claims to be, among those its path takes.
const Body& Choose(std::string_view operation, const std::vector<Body>& bodies, const value& body) {
    if (bodies.size() == 1) {
        return bodies[0];
    }
    if (operation == "auth/login") {
        // The presence of the member decides, not its value; a null notification still selects the
        // second body and is then refused by CheckValue.
        return Has(body, "zametNotification") ? bodies[1] : bodies[0];
    }
    if (operation == "credentials/info") {
        // Without certInfo the second body applies, so its absence is not reported as a missing
        // member.
        return Has(body, "certInfo") ? bodies[0] : bodies[1];
    }
    // The other operations with two bodies are request/confirm pairs. A missing, mistyped or
    // unknown requestType falls back to the request body and is reported later: "other" passes
    // CheckMembers as a string and fails in CheckFixedValues. A claimed "confirm" for
    // owner/resetPassword that lacks its code gets "authorizeCode is missing".
    const auto requestType = body.as_object().find("requestType");
    const bool confirm = requestType != body.as_object().end() && requestType->second.is_string() &&
                         requestType->second.as_string() == "confirm";
    return confirm ? bodies[1] : bodies[0];
}

// Must run after CheckMembers: each body in the table lists profile and lang as strings, so both
// lookups are known to succeed here.
std::optional<std::string> CheckFixedValues(const value& body) {
    const auto& members = body.as_object();
    if (members.find("profile")->second.as_string() != kProtocolProfile) {
        return "profile must be " + std::string(kProtocolProfile);
    }
    const std::string& lang = members.find("lang")->second.as_string();
    // The comparison is exact, so "en" is refused.
    if (lang != "EN" && lang != "VN") {
        return "lang must be EN or VN";
    }
    // Present just for the two-step operations; elsewhere CheckMembers has already refused it as
    // an unlisted member.
    if (const auto requestType = members.find("requestType"); requestType != members.end()) {
        const std::string& type = requestType->second.as_string();
        if (type != "request" && type != "confirm") {
            return "requestType must be request or confirm";
        }
    }
    return std::nullopt;
}

}  // namespace

bool IsKnownOperation(std::string_view operation) {
    return Operations().find(operation) != Operations().end();
}

std::optional<std::string> CheckBody(std::string_view operation, const value& body) {
    const auto it = Operations().find(operation);
    if (it == Operations().end()) {
        return "unknown operation";
    }
    // Tested before Choose and CheckMembers, whose as_object calls throw on any other JSON type.
    if (!body.is_object()) {
        return "the body must be a JSON object";
    }
    if (auto problem = CheckMembers(body, Choose(operation, it->second.bodies, body), "")) {
        return problem;
    }
    return CheckFixedValues(body);
}

}  // namespace halden::localsvc
