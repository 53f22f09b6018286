#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/SystemInfo.h"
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

// The choice made from the whole adapter list: every hardware address of getifaddrs in the kernel's order,
// each with the gateway of its interface's default route, "0.0.0.0" without one.
std::string MacChosenFromEveryAdapter() {
    std::ifstream routes("/proc/net/route");
    const std::string table{std::istreambuf_iterator<char>(routes), std::istreambuf_iterator<char>()};
    const std::map<std::string, std::string> gateways = platform::DefaultGatewaysFromRouteTable(table);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return "getifaddrs failed";
    }
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<AdapterInfo> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        AdapterInfo adapter;
        adapter.name = entry->ifa_name;
        std::copy_n(link->sll_addr, std::min<std::size_t>(link->sll_halen, 8), adapter.address.begin());
        const auto gateway = gateways.find(adapter.name);
        adapter.firstGateway = gateway != gateways.end() ? gateway->second : "0.0.0.0";
        adapters.push_back(adapter);
    }
    return ChooseAdapterMac(adapters);
}

TEST(GetMacAddressTextTest, ChoosesWhatTheWholeAdapterListWouldGive) {
    test::TempDir data;
    test::MachineSettingsScope settings{{{"PathData", data.path()}}};
    EXPECT_EQ(GetMacAddressText(), MacChosenFromEveryAdapter());
}

// Three adapters in a network namespace of their own. By index: quiet0 (no default route), zz-wan (metric
// 300), aa-lan (metric 100). The route table lists aa-lan first, and so does an order by name; the adapter
// list's order is the index.
constexpr char kThreeAdapters[] =
    "ip link add quiet0 address 02:00:00:00:00:0a type veth peer name quiet0p && "
    "ip link add zz-wan address 02:00:00:00:00:0b type veth peer name zz-wanp && "
    "ip link add aa-lan address 02:00:00:00:00:0c type veth peer name aa-lanp && "
    "for i in quiet0 quiet0p zz-wan zz-wanp aa-lan aa-lanp; do ip link set $i up || exit 1; done && "
    "ip addr add 10.0.9.2/24 dev quiet0 && "
    "ip addr add 10.1.0.2/24 dev zz-wan && ip route add default via 10.1.0.1 dev zz-wan metric 300 && "
    "ip addr add 10.2.0.2/24 dev aa-lan && ip route add default via 10.2.0.1 dev aa-lan metric 100";

bool MadeInNewNetworkNamespace(const char* setUp) {
    return ::unshare(CLONE_NEWNET) == 0 &&
           std::system(("{ " + std::string(setUp) + "; } >/dev/null 2>&1").c_str()) == 0;
}

// Why the adapters cannot be made here (no root, no namespaces, no `ip`, no veth), or empty when they can:
// a child tries, so that nothing changes here.
std::string WhyNoNetworkNamespace(const char* setUp) {
    if (::geteuid() != 0) {
        return "a network namespace of its own needs root";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(MadeInNewNetworkNamespace(setUp) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "the adapters could not be made in a network namespace of their own";
    }
    return "";
}

// In the process of a death test: the adapters, then for each step (a command, or none) a line with the
// lookup's choice and the whole list's.
[[noreturn]] void ReportChoicesInNewNetworkNamespace(const char* setUp,
                                                     const std::vector<const char*>& steps) {
    if (!MadeInNewNetworkNamespace(setUp)) {
        std::fprintf(stderr, "no namespace\n");
        std::_Exit(2);
    }
    for (const char* step : steps) {
        if (step != nullptr && std::system(step) != 0) {
            std::fprintf(stderr, "failed: %s\n", step);
            std::_Exit(3);
        }
        std::fprintf(stderr, "[%s %s]\n", GetMacAddressText().c_str(), MacChosenFromEveryAdapter().c_str());
    }
    std::_Exit(0);
}

TEST(GetMacAddressTextTest, TakesTheFirstAdapterInTheSystemsOrderThatHasAGateway) {
    test::TempDir data;
    test::MachineSettingsScope settings{{{"PathData", data.path()}}};
    if (const std::string reason = WhyNoNetworkNamespace(kThreeAdapters); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    // A fresh process: what the lookup keeps open belongs to the namespace it was opened in.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ReportChoicesInNewNetworkNamespace(
            kThreeAdapters, {nullptr, "ip route del default dev zz-wan", "ip route del default dev aa-lan"}),
        testing::ExitedWithCode(0),
        "^\\[02000000000B 02000000000B\\]\n\\[02000000000C 02000000000C\\]\n\\[ \\]\n$");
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
