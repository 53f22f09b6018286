/*
 * Checks how ParseReply turns a service reply into a ServiceReply record. Most tests hand a JSON
 * text to Parsed and compare the whole record with an expected one, so a field filled by mistake
 * fails as surely as one left out. Together they pin down a tolerant reader: a member of the wrong
 * type counts as absent, and a reply that is no object gives an empty record. The exception is a
 * list of texts with a non-text in it, which rejects the entire reply with an exception naming the
 * member. Text that is not valid UTF-8 is repaired, not refused.
 */
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "service/ServiceReply.h"

namespace halden {
namespace {

// Starts from a fresh record, so what is not in the JSON keeps its default. Exceptions pass
// through to the test, both from the JSON parser and from ParseReply.
ServiceReply Parsed(const std::string& json) {
    ServiceReply reply;
    ParseReply(reply, web::json::value::parse(json));
    return reply;
}

// A reply with every member the service can send, each with a value of its own, so that a member read
// under the wrong key or into the wrong field shows.
TEST(ServiceReplyTest, ReadsEveryMemberIntoItsField) {
    // Several keys occur at more than one level with different values: "multisign" is 2 in the
    // credential and 9 at the top, "remainingSigningCounter" 7 and 11, "version" 3 and 5. Reading
    // one from the wrong level would therefore show. "directEnabled" is a text here although it
    // says "true", while "ssoEnabled" is a real boolean. The last member is unknown to the reader
    // and has to be passed over without an error.
    const std::string json = R"({
        "error": 1004, "errorDescription": "Mật khẩu sai", "responseID": "resp-1",
        "accessToken": "at", "refreshToken": "rt", "expiresIn": 3600, "remainingCounter": 4,
        "tempLockoutDuration": 300,
        "ownerInfo": {"email": "o@example.test", "fullName": "Owner Name", "oauth2": "oa", "phone": "0901"},
        "certs": [{"credentialID": "cred-1", "issuerDN": "CN=CA", "purpose": "SIGNATURE", "serialNumber": "01",
                   "subjectDN": "CN=User", "validFrom": "20240101000000", "validTo": "20250101000000",
                   "multisign": 2, "remainingSigningCounter": 7, "version": 3}],
        "cert": {"certificateProfile": {"name": "P1", "description": "Profile one"},
                 "certificates": ["MIIA", "MIIB"], "issuerDN": "CN=Issuer", "purpose": "P",
                 "serialNumber": "0A", "status": "GOOD", "subjectDN": "CN=Subject", "thumbprint": "AB12",
                 "validFrom": "from", "validTo": "to", "version": 5},
        "SCAL": 2, "authMode": "EXPLICIT/PIN", "authModes": ["PIN", "OTP"], "sharedMode": "PRIVATE",
        "multisign": 9, "createdRP": "EXTERNAL_RP", "remainingSigningCounter": 11,
        "authorizationEmail": "a@example.test", "authorizationPhone": "0902", "twoFactorMethod": "ZAMET",
        "SAD": "sad",
        "sso": {"authUrl": "https://a", "tokenUrl": "https://t", "clientId": "cid", "clientSecret": "cs",
                "directEnabled": "true", "accessType": "offline", "accountId": "acc", "redirectUri": "https://r"},
        "codeChallenge": "cc", "codeChallengeMethod": "S256", "state": "st", "scope": "sc", "ssoEnabled": true,
        "qrCode": "iVBOR", "qrCodeUUID": "uuid", "fullname": "Full Name", "email": "e@example.test",
        "phone": "0903", "identification": "ID1", "identificationType": "CITIZEN-IDENTITY-CARD",
        "type": "PERSONAL", "notInTheVocabulary": "ignored"
    })";

    ServiceReply expected;
    expected.error = 1004;
    expected.errorDescription = "Mật khẩu sai";
    expected.responseID = "resp-1";
    expected.accessToken = "at";
    expected.refreshToken = "rt";
    expected.expiresIn = 3600;
    expected.remainingCounter = 4;
    expected.tempLockoutDuration = 300;
    // Filled by position: email, fullName, oauth2, phone. Reordering the struct's fields would
    // still compile, since all four are texts, and would put the values in the wrong places.
    expected.ownerInfo = {"o@example.test", "Owner Name", "oa", "0901"};
    // One credential, also by position: seven texts from credentialID to validTo, then multisign,
    // remainingSigningCounter and version.
    expected.certs = {
        {"cred-1", "CN=CA", "SIGNATURE", "01", "CN=User", "20240101000000", "20250101000000", 2, 7, 3}};
    // The first inner braces are the profile's name and description, the second the list of
    // certificates; the rest follows the order of the JSON above, ending with version 5.
    expected.cert = {{"P1", "Profile one"}, {"MIIA", "MIIB"}, "CN=Issuer", "P",  "0A", "GOOD",
                     "CN=Subject",          "AB12",           "from",      "to", 5};
    expected.SCAL = 2;
    expected.authMode = "EXPLICIT/PIN";
    expected.authModes = {"PIN", "OTP"};
    expected.sharedMode = "PRIVATE";
    expected.multisign = 9;
    expected.createdRP = "EXTERNAL_RP";
    expected.remainingSigningCounter = 11;
    expected.authorizationEmail = "a@example.test";
    expected.authorizationPhone = "0902";
    expected.twoFactorMethod = "ZAMET";
    expected.SAD = "sad";
    expected.sso = {"https://a", "https://t", "cid", "cs", "true", "offline", "acc", "https://r"};
    expected.codeChallenge = "cc";
    expected.codeChallengeMethod = "S256";
    expected.state = "st";
    expected.scope = "sc";
    expected.ssoEnabled = true;
    expected.qrCode = "iVBOR";
    expected.qrCodeUUID = "uuid";
    expected.fullname = "Full Name";
    expected.email = "e@example.test";
    expected.phone = "0903";
    expected.identification = "ID1";
    expected.identificationType = "CITIZEN-IDENTITY-CARD";
    expected.type = "PERSONAL";

    // A new member of the record needs a value both in the JSON and in the expected record. Added
    // to neither, it would compare equal as two defaults and go untested.
    EXPECT_TRUE(Parsed(json) == expected);
}

// A JSON text and the change it should make to an empty record; a null function means no change at
// all.
struct ReadingCase {
    const char* json;
    std::function<void(ServiceReply&)> expect;  // applied to an empty record; nothing else may differ
};

// Takes a pointer range so that tables of different lengths can share it.
void ExpectReadings(const ReadingCase* begin, const ReadingCase* end) {
    for (const ReadingCase* c = begin; c != end; ++c) {
        ServiceReply expected;
        // Calling an empty std::function would throw, so the null cases skip the call and compare
        // with the untouched record.
        if (c->expect) {
            c->expect(expected);
        }
        EXPECT_TRUE(Parsed(c->json) == expected) << c->json;
    }
}

TEST(ServiceReplyTest, AMemberCountsOnlyWithItsOwnType) {
    // The range cases matter because a plain cast to 32 bits would hide them: 4294967296 would
    // become 0, which reads as success, and 2147483648 would become a negative number. Both leave
    // the default instead. 3.0 is refused as well, since the parser stores it as a floating-point
    // number. The lowest value is written as -2147483647 - 1 because 2147483648 itself does not
    // fit an int. Cases whose value equals the default, such as error 0, an empty text or an empty
    // list, need no function.
    const ReadingCase cases[] = {
        // Success, with and without the member.
        {R"({})", nullptr},
        {R"({"error":0})", nullptr},
        // Integers: only numbers stored as integers that fit 32 bits.
        {R"({"error":3000})", [](auto& r) { r.error = 3000; }},
        {R"({"error":"3000"})", nullptr},
        {R"({"error":3000.5})", nullptr},
        {R"({"error":3.0})", nullptr},
        {R"({"error":4294967296})", nullptr},
        {R"({"error":2147483648})", nullptr},
        {R"({"error":2147483647})", [](auto& r) { r.error = 2147483647; }},
        {R"({"error":-2147483648})", [](auto& r) { r.error = -2147483647 - 1; }},
        {R"({"error":true,"remainingCounter":null,"tempLockoutDuration":[60]})", nullptr},
        // Texts.
        {R"({"errorDescription":1004,"accessToken":null,"refreshToken":["rt"],"SAD":{}})", nullptr},
        {R"({"errorDescription":""})", nullptr},
        // The one boolean.
        {R"({"ssoEnabled":true})", [](auto& r) { r.ssoEnabled = true; }},
        {R"({"ssoEnabled":"true"})", nullptr},
        {R"({"ssoEnabled":1})", nullptr},
        // Neither list takes a single value for a list.
        {R"({"authModes":"PIN","certs":{"credentialID":"c"}})", nullptr},
        {R"({"authModes":[]})", nullptr},
    };
    ExpectReadings(std::begin(cases), std::end(cases));
}

TEST(ServiceReplyTest, NestedRecordsAreReadOnlyFromObjects) {
    // A member of the wrong type costs only itself: in the second case "fullName" and "phone" are
    // dropped while "email" is kept. The same holds one level deeper, where the profile keeps its
    // name and loses its description.
    const ReadingCase cases[] = {
        {R"({"ownerInfo":"o@example.test","cert":["MIIA"],"sso":true})", nullptr},
        {R"({"ownerInfo":{"email":"o@example.test","fullName":5,"phone":null}})",
         [](auto& r) { r.ownerInfo.email = "o@example.test"; }},
        {R"({"cert":{"certificateProfile":"P1","version":2.5,"status":"GOOD"}})",
         [](auto& r) { r.cert.status = "GOOD"; }},
        {R"({"cert":{"certificateProfile":{"name":"P1","description":7}}})",
         [](auto& r) { r.cert.certificateProfile.name = "P1"; }},
        {R"({"sso":{"directEnabled":true,"clientId":"cid"}})", [](auto& r) { r.sso.clientId = "cid"; }},
        // A nested record's member does not leak to the top level, nor the other way round.
        {R"({"ownerInfo":{"phone":"0901"},"phone":"0902"})",
         [](auto& r) {
             r.ownerInfo.phone = "0901";
             r.phone = "0902";
         }},
    };
    ExpectReadings(std::begin(cases), std::end(cases));
}

TEST(ServiceReplyTest, EveryElementOfCertsGivesACredential) {
    // Elements that are no objects still take a place in the list, so positions in certs match
    // those in the reply: "c5" stays at index 4 behind the text, the number and the null.
    const ServiceReply reply = Parsed(
        R"({"certs":[{"credentialID":"c1","version":1.5,"multisign":"2"},"c2",7,null,{"credentialID":"c5"}]})");
    // Fatal, because the lines below index up to 4 and would read past the end of a shorter list.
    ASSERT_EQ(reply.certs.size(), 5u);
    // Only the ID is set: version 1.5 and multisign "2" have the wrong type and leave their
    // defaults.
    ReplyCredential first;
    first.credentialID = "c1";
    EXPECT_EQ(reply.certs[0], first);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(reply.certs[i], ReplyCredential{}) << i;
    }
    EXPECT_EQ(reply.certs[4].credentialID, "c5");
}

TEST(ServiceReplyTest, ANonStringInATextListRejectsTheReply) {
    // Unlike the elements of certs, a wrong element here is neither skipped nor replaced by an
    // empty text. One valid neighbour, as in "PIN" then 5, does not save the list.
    const char* cases[] = {
        R"({"authModes":["PIN",5]})",
        R"({"authModes":[null]})",
        R"({"cert":{"certificates":["MIIA",{"der":"MIIB"}]}})",
    };
    for (const char* json : cases) {
        try {
            Parsed(json);
            // Reached only when nothing was thrown; it does not end the loop, so the remaining
            // cases still run.
            ADD_FAILURE() << "no exception for " << json;
        } catch (const web::json::json_exception& error) {
            // The caller logs it as it stands: it must say which member was wrong.
            const std::string what = error.what();
            // The JSON parser throws the same exception type for malformed text, so the type alone
            // would not show that ParseReply refused the list. The member's name does.
            EXPECT_TRUE(what.find("authModes") != std::string::npos ||
                        what.find("certificates") != std::string::npos)
                << what;
        }
    }
}

// The JSON library takes a lone low surrogate escape and bytes that are no UTF-8 as they come. Such text
// saved with the configuration (the owner's name after a sign-in) made the whole file unreadable at the
// next load; it is read with replacement characters instead.
TEST(ServiceReplyTest, TextThatIsNoUtf8IsReadWithReplacementCharacters) {
    const ServiceReply reply = Parsed(
        "{\"ownerInfo\":{\"fullName\":\"An \\udc00\"},\"errorDescription\":\"a\xC0\xAF\","
        "\"authModes\":[\"\\udfff\"],\"cert\":{\"certificates\":[\"MII\\udc00\"]},"
        "\"certs\":[{\"subjectDN\":\"CN=\\udc01\"}]}");
    // EF BF BD is U+FFFD in UTF-8. A lone surrogate becomes one such character, while each of the
    // two raw bytes below gets its own: C0 cannot begin a sequence and AF cannot stand alone.
    EXPECT_EQ(reply.ownerInfo.fullName, "An \xEF\xBF\xBD");
    EXPECT_EQ(reply.errorDescription, "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(reply.authModes, std::vector<std::string>{"\xEF\xBF\xBD"});
    EXPECT_EQ(reply.cert.certificates, std::vector<std::string>{"MII\xEF\xBF\xBD"});
    ASSERT_EQ(reply.certs.size(), 1u);
    EXPECT_EQ(reply.certs[0].subjectDN, "CN=\xEF\xBF\xBD");
}

TEST(ServiceReplyTest, AReplyThatIsNoObjectLeavesAnEmptyRecord) {
    // All five are valid JSON, so none may throw. The third has an object inside its array, whose
    // error must not be picked up.
    for (const char* json : {"null", "[]", "[{\"error\":1004}]", "\"error\"", "1004"}) {
        ServiceReply reply;
        reply.error = 1004;  // a record used before starts afresh
        reply.accessToken = "old";
        // Called directly and not through Parsed, since the record has to hold old values
        // beforehand.
        ParseReply(reply, web::json::value::parse(json));
        EXPECT_TRUE(reply == ServiceReply{}) << json;
    }
}

}  // namespace
}  // namespace halden
