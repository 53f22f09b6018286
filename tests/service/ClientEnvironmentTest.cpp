#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/ClientEnvironment.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

TEST(GetOsNameTest, NamesThisMachinesSystemInAscii) {
    const std::string name = GetOsName();
    EXPECT_TRUE(name.starts_with("Linux ")) << name;
    for (const char c : name) {
        EXPECT_TRUE(c >= ' ' && c <= '~') << name;
    }
}

TEST(SanitizedComputerNameTest, FoldsVietnameseLettersAndDropsOtherScripts) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"Máy-Tính", "May-Tinh"},
        {"ĐỨC-PC.example.vn", "DUC-PC.example.vn"},
        {"ПК-1", "-1"},
        {"ws-042.corp.example", "ws-042.corp.example"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizedComputerName(c.name), c.expected) << c.name;
    }
}

TEST(GetComputerNameTextTest, IsThisMachinesNameInAscii) {
    const std::string name = GetComputerNameText();
    EXPECT_FALSE(name.empty());
    for (const char c : name) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << name;
    }
}

AdapterInfo Adapter(const char* name, std::array<std::uint8_t, 8> address, const char* gateway) {
    return AdapterInfo{name, address, gateway};
}

TEST(ChooseAdapterMacTest, TakesTheFirstAdapterWhoseGatewayDoesNotBeginWithZero) {
    const std::array<std::uint8_t, 8> first = {0x00, 0x15, 0x5D, 0x01, 0x02, 0x03, 0, 0};
    const std::array<std::uint8_t, 8> second = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xEE, 0xFF};
    const std::array<std::uint8_t, 8> third = {0xF0, 0xDE, 0xF1, 0x00, 0x00, 0x01, 0, 0};
    struct Case {
        const char* name;
        std::vector<AdapterInfo> adapters;
        const char* expected;
    };
    const Case cases[] = {
        {"the second has the gateway",
         {Adapter("lo", {}, "0.0.0.0"), Adapter("eth0", first, "0.0.0.0"),
          Adapter("eth1", second, "192.168.1.1")},
         "0A1B2C3D4E5F"},
        {"the first with a gateway wins",
         {Adapter("eth0", first, "10.0.0.1"), Adapter("eth1", second, "192.168.1.1")},
         "00155D010203"},
        {"every gateway is 0.0.0.0",
         {Adapter("eth0", first, "0.0.0.0"), Adapter("eth1", second, "0.0.0.0")},
         ""},
        {"an empty gateway counts",
         {Adapter("eth0", third, ""), Adapter("eth1", second, "192.168.1.1")},
         "F0DEF1000001"},
        {"only the first character is looked at",
         {Adapter("eth0", first, "010.1.1.1"), Adapter("eth1", third, "9")},
         "F0DEF1000001"},
        {"no adapter", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseAdapterMac(c.adapters), c.expected) << c.name;
    }
}

TEST(GetMacAddressTextTest, IsEmptyOrTwelveUpperCaseHexDigits) {
    test::TempDir data;
    test::MachineSettingsScope settings{{{"PathData", data.path()}}};
    const std::string mac = GetMacAddressText();
    if (!mac.empty()) {
        ASSERT_EQ(mac.size(), 12u) << mac;
        EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
    }
}

TEST(BuildUserAgentTest, ListsComputerNameThenMacThenOsCompactly) {
    struct Case {
        const char* os;
        const char* computer;
        const char* mac;
        const char* expected;
    };
    const Case cases[] = {
        {"Windows 11", "May-Tinh.corp.example", "0A1B2C3D4E5F",
         R"({"COMPUTER NAME":"May-Tinh.corp.example","MAC":"0A1B2C3D4E5F","OS":"Windows 11"})"},
        {"Windows ", "", "", R"({"COMPUTER NAME":"","MAC":"","OS":"Windows "})"},
        {"Linux Say \"hi\"", "pc", "", R"({"COMPUTER NAME":"pc","MAC":"","OS":"Linux Say \"hi\""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildUserAgentText(c.os, c.computer, c.mac), c.expected);
    }
}

TEST(BuildUserAgentTest, DescribesThisMachine) {
    test::TempDir data;
    test::MachineSettingsScope settings{{{"PathData", data.path()}}};
    const std::string agent = BuildUserAgent();
    EXPECT_TRUE(agent.starts_with(R"({"COMPUTER NAME":")")) << agent;
    EXPECT_EQ(agent, BuildUserAgentText(GetOsName(), GetComputerNameText(), GetMacAddressText()));
    EXPECT_TRUE(web::json::value::parse(agent).is_object()) << agent;
}

}  // namespace
}  // namespace halden
