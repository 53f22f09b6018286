/*
 * Tests the step between a ConfigRecord and its JSON text, without file, encryption or lock.
 * Parsing fills an existing record: members found with the right type are taken, and others keep
 * the value they had, which for a new record is the default. Serializing writes each known member
 * in a fixed key order, so text can be compared exactly and unknown keys vanish. Only text that is
 * not valid JSON throws, and the caller has to catch that.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/ConfigJson.h"

namespace halden {
namespace {

// Begins with a default record, so a member the text lacks or gives with a wrong type shows up as
// its default. Exceptions pass through to the test.
ConfigRecord Parsed(const std::string& json) {
    ConfigRecord record;
    ParseConfig(json, record);
    return record;
}

TEST(ConfigRecordTest, DefaultsHoldTheBuiltInChannelInItsForms) {
    const RestApiSection defaults;
    // An empty string would pass this check too, which is why each use comes with a check of the
    // length.
    auto digitsOnly = [](const std::string& text) {
        return text.find_first_not_of("0123456789") == std::string::npos;
    };
    EXPECT_EQ(defaults.channel_code, "EXTERNAL_RP");
    EXPECT_EQ(defaults.channel_username, "externalRP");
    EXPECT_EQ(defaults.channel_sig.size(), 344u);
    EXPECT_EQ(defaults.channel_p12_data.size(), 6628u);
    EXPECT_EQ(defaults.channel_userpw.size(), 8u);
    EXPECT_TRUE(digitsOnly(defaults.channel_userpw));
    EXPECT_EQ(defaults.channel_p12_pw.size(), 8u);
    EXPECT_TRUE(digitsOnly(defaults.channel_p12_pw));
    EXPECT_EQ(defaults.tokenType, "Bearer");
    EXPECT_EQ(defaults.service_url, "http://127.0.0.1:8080/pellin/v1");
}

TEST(ConfigJsonTest, DefaultRecordIsWrittenInTheProviderModulesKeyOrder) {
    // Keys stand in byte order at each level, so capitals come before small letters: owner_Type
    // precedes owner_email. The comparison covers the whole text, so a new, renamed or moved key
    // fails here.
    const std::string expected =
        R"({"cache":{"enabled":true,"owner_cacheEnable":true,"owner_timeCache":0,"requireLogin":true,"timeCache":15},)"
        R"("certExpiredIn":30,"certStorage":[],"language":{"langId":1033},)"
        R"("proxy":{"auto_detect":true,"enabled":true,"proxy_host":"","proxy_passwd":"","proxy_port":80,"proxy_userid":""},)"
        R"("restAPI":{"accessToken":"","channel_code":"EXTERNAL_RP","channel_p12_data":"","channel_p12_pw":"",)"
        R"("channel_sig":"","channel_username":"externalRP","channel_userpw":"","lifeTime":0,"loginedTime":"",)"
        R"("owner_Type":"","owner_email":"","owner_fullname":"","owner_id":"","owner_idType":"","owner_phoneNo":"",)"
        R"("passcode":"","refreshToken":"","service_url":"http://127.0.0.1:8080/pellin/v1","ssoCode":"",)"
        R"("ssoCodeChallenge":"","ssoCodeChallengeMethod":"","ssoEnabled":false,"ssoScope":"","ssoState":"",)"
        R"("ssoToken":"","ssoTokenType":"","tokenType":"Bearer","username":"","userpw":""}})";
    ConfigRecord record;
    // These four members have long or non-empty defaults, while the expected text shows them
    // empty.
    record.restAPI.channel_sig.clear();
    record.restAPI.channel_userpw.clear();
    record.restAPI.channel_p12_data.clear();
    record.restAPI.channel_p12_pw.clear();
    EXPECT_EQ(SerializeConfig(record), expected);
}

TEST(ConfigJsonTest, CredentialEntryKeysComeInTheirOrder) {
    ConfigRecord record;
    // One default entry is enough, as its values show the defaults that are not zero or empty:
    // SCAL 1, cacheEnable true and remainingSigningCounter -1.
    record.certStorage.emplace_back();
    const std::string text = SerializeConfig(record);
    const std::string expected =
        R"("certStorage":[{"MaxAllow":0,"NumSig":0,"SAD":"","SCAL":1,"agreementUUID":"","authMode":"",)"
        R"("authorizationEmail":"","authorizationPhone":"","cacheEnable":true,"certProfile":"","certProfileDesc":"",)"
        R"("container":"","derEncode":"","purpose":"","remainingSigningCounter":-1,"serialNumber":"",)"
        R"("subjectDN":"","validFrom":"","validTo":"","version":0}])";
    // Searches for the list only, so changes in the other sections do not disturb this test. Here
    // too capitals sort first, from MaxAllow to SCAL, before agreementUUID.
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(ConfigJsonTest, EmptyObjectAndOtherShapesGiveTheDefaults) {
    // A wrong type is ignored at each level: the whole text, a section inside an object, or a
    // plain member such as certExpiredIn, where the string "7" leaves 30 in place.
    for (const char* json :
         {"{}", "[]", "5", "\"text\"", "null",
          R"({"restAPI":5,"proxy":[],"language":"vi","cache":null,"certExpiredIn":"7"})"}) {
        EXPECT_EQ(Parsed(json), ConfigRecord{}) << json;
    }
}

TEST(ConfigJsonTest, MembersAreTakenOnlyWithTheirOwnType) {
    struct Case {
        const char* json;
        std::function<bool(const ConfigRecord&)> holds;
    };
    // Each case names a member and the value it must have afterwards. Numbers must be integers
    // that fit 32 bits: 8080.0 is refused for its fraction part, 2147483648 is one above the
    // largest value, and 4294967296 would become 0 if it were simply cut to 32 bits. The lowest
    // value, -2147483648, still fits. Zero is not taken as false, nor null as an empty string.
    const Case cases[] = {
        {R"({"restAPI":{"lifeTime":"3600"}})", [](const auto& r) { return r.restAPI.lifeTime == 0; }},
        {R"({"restAPI":{"lifeTime":3600}})", [](const auto& r) { return r.restAPI.lifeTime == 3600; }},
        {R"({"proxy":{"proxy_port":8080.5}})", [](const auto& r) { return r.proxy.proxy_port == 80; }},
        {R"({"proxy":{"proxy_port":8080.0}})", [](const auto& r) { return r.proxy.proxy_port == 80; }},
        {R"({"proxy":{"proxy_port":4294967296}})", [](const auto& r) { return r.proxy.proxy_port == 80; }},
        {R"({"proxy":{"proxy_port":2147483648}})", [](const auto& r) { return r.proxy.proxy_port == 80; }},
        {R"({"cache":{"owner_timeCache":-1}})", [](const auto& r) { return r.cache.owner_timeCache == -1; }},
        {R"({"cache":{"owner_timeCache":-2147483648}})",
         [](const auto& r) { return r.cache.owner_timeCache == INT32_MIN; }},
        {R"({"cache":{"requireLogin":0}})", [](const auto& r) { return r.cache.requireLogin; }},
        {R"({"cache":{"requireLogin":false}})", [](const auto& r) { return !r.cache.requireLogin; }},
        {R"({"restAPI":{"username":42}})", [](const auto& r) { return r.restAPI.username.empty(); }},
        {R"({"restAPI":{"tokenType":null}})", [](const auto& r) { return r.restAPI.tokenType == "Bearer"; }},
        {R"({"language":{"langId":1066}})", [](const auto& r) { return r.language.langId == 1066; }},
        {R"({"certExpiredIn":7})", [](const auto& r) { return r.certExpiredIn == 7; }},
        {R"({"certExpiredIn":7.5})", [](const auto& r) { return r.certExpiredIn == 30; }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.holds(Parsed(c.json))) << c.json;
    }
}

TEST(ConfigJsonTest, CredentialListIsReadElementByElement) {
    // An element that is not an object still takes its place as a default entry, so three elements
    // give three entries and positions are kept. In the second one the string "2" does not count
    // for SCAL, which stays 1.
    const ConfigRecord record = Parsed(R"({"certStorage":[1,{"container":"x","SCAL":"2"},[]]})");
    ASSERT_EQ(record.certStorage.size(), 3u);
    EXPECT_EQ(record.certStorage[0], CredentialEntry{});
    CredentialEntry second;
    second.container = "x";
    EXPECT_EQ(record.certStorage[1], second);
    EXPECT_EQ(record.certStorage[2], CredentialEntry{});

    // A single object in place of the list is not read as a list of one.
    EXPECT_TRUE(Parsed(R"({"certStorage":{"container":"x"}})").certStorage.empty());
}

TEST(ConfigJsonTest, ReadingReplacesTheListButKeepsOtherMembers) {
    ConfigRecord record;
    // Four old entries against one in the text: if reading appended, there would be five, and if
    // it overwrote by position, three old ones would remain.
    record.certStorage.resize(4);
    record.restAPI.username = "kept";
    ParseConfig(R"({"certStorage":[{"container":"only"}]})", record);
    ASSERT_EQ(record.certStorage.size(), 1u);
    EXPECT_EQ(record.certStorage[0].container, "only");
    EXPECT_EQ(record.restAPI.username, "kept");
}

TEST(ConfigJsonTest, UnknownKeysAreDroppedOnTheNextSave) {
    const ConfigRecord record = Parsed(R"({"restAPI":{"foo":"bar","username":"u"},"extra":1})");
    const std::string saved = SerializeConfig(record);
    // The record has no place for keys it does not know, so they are lost between reading and
    // writing. The known member beside them must survive.
    EXPECT_EQ(saved.find("foo"), std::string::npos);
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    EXPECT_NE(saved.find(R"("username":"u")"), std::string::npos);
}

TEST(ConfigJsonTest, EveryMemberRoundTripsWithEscapesAndNonAsciiText) {
    ConfigRecord record;
    int counter = 0;
    // The running number makes each text different, so two members swapped in reading or writing
    // would not compare equal. The rest brings in quotes, a backslash, a slash, control characters
    // and UTF-8 of three and four bytes.
    auto text = [&counter](const std::string& stem) {
        return stem + std::to_string(++counter) + " \"q\" \\ / \t\x01 Tr\xE1\xBA\xA7n \xF0\x9F\x94\x91";
    };
    auto& r = record.restAPI;
    for (std::string* member : {&r.service_url,
                                &r.username,
                                &r.userpw,
                                &r.passcode,
                                &r.accessToken,
                                &r.tokenType,
                                &r.loginedTime,
                                &r.refreshToken,
                                &r.owner_fullname,
                                &r.owner_email,
                                &r.owner_phoneNo,
                                &r.owner_Type,
                                &r.owner_id,
                                &r.owner_idType,
                                &r.channel_code,
                                &r.channel_sig,
                                &r.channel_username,
                                &r.channel_userpw,
                                &r.channel_p12_data,
                                &r.channel_p12_pw,
                                &r.ssoCode,
                                &r.ssoState,
                                &r.ssoToken,
                                &r.ssoTokenType,
                                &r.ssoScope,
                                &r.ssoCodeChallenge,
                                &r.ssoCodeChallengeMethod,
                                &record.proxy.proxy_host,
                                &record.proxy.proxy_userid,
                                &record.proxy.proxy_passwd}) {
        *member = text("s");
    }
    // From here on numbers and flags get values that differ from the defaults, since a member that
    // was skipped would otherwise still compare equal.
    r.lifeTime = 3600;
    r.ssoEnabled = true;
    record.proxy = {false, false, "proxy.local", 3128, "user", "pass"};
    record.language.langId = 1066;
    record.cache = {false, false, 1, -1, false};
    record.certExpiredIn = -5;
    // Filled by position, so the values depend on the order in which the fields are declared. A
    // new field in the middle shifts those after it.
    CredentialEntry entry{
        "c", "MIIB", "uuid",     "PIN",      "sad", 5,      2,        false, 2, 99,
        "p", "pd",   "20250101", "20270101", "0A",  "sign", "a@b.vn", "+84", 3, "CN=Tr\xE1\xBA\xA7n"};
    // A full entry followed by a default one shows that values of the first do not carry over into
    // the second.
    record.certStorage = {entry, CredentialEntry{}};

    const std::string saved = SerializeConfig(record);
    EXPECT_NE(saved.find("Tr\xE1\xBA\xA7n"), std::string::npos) << "non-ASCII text is written as UTF-8";
    EXPECT_NE(saved.find(R"(\"q\" \\ /)"), std::string::npos) << "only quotes and backslashes are escaped";
    EXPECT_EQ(saved.find('\t'), std::string::npos) << "control characters are escaped";
    // The earlier checks look at the text alone; this one proves that whatever escaping was used
    // is undone exactly.
    EXPECT_EQ(Parsed(saved), record);
}

// A lone low surrogate escape is valid JSON text, which the JSON library turns into bytes that are no
// UTF-8: saved again, the file could not be read any more and every setting fell back to its default.
TEST(ConfigJsonTest, ALoneSurrogateEscapeReadsAsAReplacementCharacterAndSurvivesASave) {
    ConfigRecord record;
    // An escape takes exactly four hex digits, so in the second value the final 1 is an ordinary
    // character and must still be there after the replacement.
    ParseConfig(
        R"({"restAPI":{"owner_fullname":"An \udc00","channel_userpw":"\udfff1"},"proxy":{"proxy_host":"p\udc00"}})",
        record);
    EXPECT_EQ(record.restAPI.owner_fullname, "An \xEF\xBF\xBD");
    // The literal is split because a hex escape in C++ takes as many hex digits as follow; joined,
    // the 1 would become part of the last escape.
    EXPECT_EQ(record.restAPI.channel_userpw,
              "\xEF\xBF\xBD"
              "1");
    EXPECT_EQ(record.proxy.proxy_host, "p\xEF\xBF\xBD");
    ConfigRecord again;
    // The text written must be readable again and give an equal record, so the replacement happens
    // once and later saves change nothing more.
    ASSERT_NO_THROW(ParseConfig(SerializeConfig(record), again));
    EXPECT_EQ(again, record);
}

TEST(ConfigJsonTest, InvalidTextThrowsForTheLoaderToCatch) {
    ConfigRecord record;
    // The four texts fail for different reasons: cut short, no JSON at all, a byte pair that is
    // not valid UTF-8, and nesting too deep. The brackets of the last one are balanced, so only a
    // limit on depth refuses it; recursion through 100,000 levels could otherwise exhaust the
    // stack, which no catch can handle.
    EXPECT_ANY_THROW(ParseConfig("{\"restAPI\":", record));
    EXPECT_ANY_THROW(ParseConfig("not json", record));
    EXPECT_ANY_THROW(ParseConfig("{\"restAPI\":{\"username\":\"\xC0\xAF\"}}", record));
    EXPECT_ANY_THROW(ParseConfig(std::string(100000, '[') + std::string(100000, ']'), record));
}

}  // namespace
}  // namespace halden
