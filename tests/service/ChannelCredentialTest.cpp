#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/Base64.h"
#include "config/ConfigRecord.h"
#include "service/ChannelCredential.h"
#include "support/TestSupport.h"
#include "tools/localsvc/ChannelAuth.h"

namespace halden {
namespace {

localsvc::ChannelAccount BuiltInChannel() {
    const RestApiSection api;
    return {api.channel_code, api.channel_username, api.channel_userpw, api.channel_sig,
            test::ReadFileBytes(std::string(HALDEN_SOURCE_DIR) + "/resources/channel/channel_cert.pem")};
}

TEST(ChannelCredentialTest, TheServiceAcceptsTheBuiltInChannel) {
    const ConfigRecord record;
    const std::time_t now = std::time(nullptr);
    const std::string credential = BuildChannelCredential(record, now);
    ASSERT_FALSE(credential.empty());
    EXPECT_EQ(localsvc::VerifyChannelCredential(credential, BuiltInChannel(), now, std::chrono::seconds(300)),
              localsvc::ChannelCheck::kOk);
}

// The opened key is kept for the process: a container or password changed in the settings must still
// take effect at the next exchange, and going back finds the first one again.
TEST(ChannelCredentialTest, AChangedContainerSignsTheNextCredential) {
    const std::time_t now = std::time(nullptr);
    const test::ThrowAwayContainer other = test::MakeThrowAwayContainer("Other#2026", "Other channel");
    localsvc::ChannelAccount otherChannel = BuiltInChannel();
    otherChannel.certificatePem = other.certificatePem;
    ConfigRecord builtIn;
    ConfigRecord changed;
    changed.restAPI.channel_p12_data = other.p12Base64;
    changed.restAPI.channel_p12_pw = "Other#2026";
    ConfigRecord wrongPassword = changed;
    wrongPassword.restAPI.channel_p12_pw = "Halden#2026";
    const auto check = [now](const ConfigRecord& record, const localsvc::ChannelAccount& channel) {
        return localsvc::VerifyChannelCredential(BuildChannelCredential(record, now), channel, now,
                                                 std::chrono::seconds(300));
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(check(builtIn, BuiltInChannel()), localsvc::ChannelCheck::kOk) << round;
        EXPECT_EQ(check(changed, otherChannel), localsvc::ChannelCheck::kOk) << round;
        EXPECT_NE(check(changed, BuiltInChannel()), localsvc::ChannelCheck::kOk) << round;
        EXPECT_EQ(BuildChannelCredential(wrongPassword, now), "") << round;
    }
}

TEST(ChannelCredentialTest, SignatureTextIsFiveLinesOfBase64) {
    const std::string text = DecodeBase64UntilStop(BuildChannelCredential(ConfigRecord{}, 1700000000));
    const RestApiSection api;
    const std::string head =
        api.channel_username + ":" + api.channel_userpw + ":" + api.channel_sig + ":1700000000000:";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string signature = text.substr(head.size());
    std::vector<std::size_t> lines;
    for (std::size_t start = 0; start < signature.size();) {
        const auto end = signature.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends in a line feed";
        lines.push_back(end - start);
        start = end + 1;
    }
    EXPECT_EQ(lines, (std::vector<std::size_t>{72, 72, 72, 72, 56}));
}

TEST(ChannelCredentialTest, TimestampStaysRightAfter2038) {
    const std::time_t after2038 = 2200000000;  // 2039
    const std::string text = DecodeBase64UntilStop(BuildChannelCredential(ConfigRecord{}, after2038));
    EXPECT_NE(text.find(":2200000000000:"), std::string::npos);
}

TEST(ChannelCredentialTest, ContainerThatDoesNotOpenGivesNothingAndALogLine) {
    test::TempDir data;
    test::MachineSettingsScope settings({{"PathData", data.path()}});
    struct Case {
        const char* name;
        std::function<void(RestApiSection&)> spoil;
    };
    const Case cases[] = {
        {"empty data", [](RestApiSection& a) { a.channel_p12_data.clear(); }},
        {"wrong password", [](RestApiSection& a) { a.channel_p12_pw = "00000000"; }},
        {"corrupt data", [](RestApiSection& a) { a.channel_p12_data = a.channel_p12_data.substr(0, 400); }},
    };
    for (const auto& c : cases) {
        ConfigRecord record;
        c.spoil(record.restAPI);
        EXPECT_EQ(BuildChannelCredential(record), "") << c.name;
    }
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
        logs += test::ReadFileBytes(entry.path().string());
    }
    std::size_t count = 0;
    for (auto at = logs.find("Error parsing PKCS#12 file"); at != std::string::npos;
         at = logs.find("Error parsing PKCS#12 file", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(logs.find(ConfigRecord{}.restAPI.channel_p12_pw), std::string::npos) << "no secret in the log";
}

}  // namespace
}  // namespace halden
