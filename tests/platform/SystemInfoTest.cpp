/*
 * Checks the texts that describe the operating system and the reading of default gateways. Most
 * tests feed literal version numbers, release files or route tables to the parsing functions, so
 * their results do not depend on the machine. The release file lookup is then tried on awkward
 * paths, and the last test reads the real system, where only loose expectations can hold.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/SystemInfo.h"
#include "support/TestSupport.h"

namespace halden::platform {
namespace {

// Build limits are tested from both sides: 21999 is still Windows 10 and 22000 is Windows 11,
// while for servers 17762 gives 2016 and 17763 gives 2019. A release with no name in majors 5 and
// 10 yields "Windows " with its trailing blank. In major 6 an unlisted minor such as 4 gets the
// same name as minor 0.
TEST(WindowsOsNameTest, FollowsTheVersionTable) {
    struct Case {
        std::uint32_t major, minor, build;
        bool workstation;
        const char* expected;
    };
    const Case cases[] = {
        // Major 10: the build number decides, the minor version is not looked at.
        {10, 0, 10239, true, "Windows "},
        {10, 0, 10240, true, "Windows 10"},
        {10, 0, 19045, true, "Windows 10"},
        {10, 0, 21999, true, "Windows 10"},
        {10, 0, 22000, true, "Windows 11"},
        {10, 0, 26100, true, "Windows 11"},
        {10, 7, 22000, true, "Windows 11"},
        {10, 0, 14000, false, "Windows "},
        {10, 0, 14392, false, "Windows "},
        {10, 0, 14393, false, "Windows Server 2016"},
        {10, 0, 17762, false, "Windows Server 2016"},
        {10, 0, 17763, false, "Windows Server 2019"},
        {10, 0, 20347, false, "Windows Server 2019"},
        {10, 0, 20348, false, "Windows Server 2022"},
        {10, 0, 26100, false, "Windows Server 2022"},
        {10, 3, 20348, false, "Windows Server 2022"},
        // Major 6: the minor version decides.
        {6, 3, 9600, true, "Windows 8.1"},
        {6, 3, 9600, false, "Windows Server 2012 R2"},
        {6, 2, 9200, true, "Windows 8"},
        {6, 2, 9200, false, "Windows Server 2012"},
        {6, 1, 7601, true, "Windows 7"},
        {6, 1, 7601, false, "Windows Server 2008 R2"},
        {6, 0, 6002, true, "Windows Vista"},
        {6, 0, 6002, false, "Windows Server 2008"},
        {6, 4, 9841, true, "Windows Vista"},
        {6, 4, 9841, false, "Windows Server 2008"},
        // Major 5: the same text for both product types.
        {5, 2, 3790, true, "Windows XP SP2"},
        {5, 2, 3790, false, "Windows XP SP2"},
        {5, 1, 2600, true, "Windows XP"},
        {5, 1, 2600, false, "Windows XP"},
        {5, 0, 2195, true, "Windows "},
        {5, 0, 2195, false, "Windows "},
        {5, 3, 1, false, "Windows "},
        // Any other major version: the numbers themselves.
        {4, 0, 1381, true, "Windows 4.0.1381"},
        {11, 2, 30000, false, "Windows 11.2.30000"},
        {0, 0, 0, true, "Windows 0.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsOsName(c.major, c.minor, c.build, c.workstation), c.expected)
            << c.major << "." << c.minor << "." << c.build << (c.workstation ? " workstation" : " server");
    }
}

// A filled PRETTY_NAME wins; otherwise NAME and VERSION_ID are joined by a blank, and either may
// be absent. The prefix "Linux " remains even when nothing is found.
TEST(OsNameFromOsReleaseTest, NamesTheDistribution) {
    struct Case {
        const char* osRelease;
        const char* expected;
    };
    // An empty PRETTY_NAME counts as absent, so Alpine falls back to its name and version. Single
    // and double quotes are removed and escaped quotes are resolved. Both bytes of the accented
    // letter in "Café" are dropped, and keys must match whole, so MY_PRETTY_NAME and PRETTY_NAMES
    // do not count.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Linux Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Linux Fedora 40"},
        {"NAME='Arch Linux'\n", "Linux Arch Linux"},
        {"VERSION_ID=3.20\n", "Linux 3.20"},
        {"PRETTY_NAME=\nNAME=Alpine\nVERSION_ID=3.20\r\n", "Linux Alpine 3.20"},
        {"# PRETTY_NAME=\"Not this\"\nPRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Linux Say \"hi\""},
        {"PRETTY_NAME=\"Café OS\"\n", "Linux Caf OS"},
        {"MY_PRETTY_NAME=x\nPRETTY_NAMES=y\n", "Linux "},
        {"", "Linux "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OsNameFromOsRelease(c.osRelease), c.expected) << c.osRelease;
    }
}

// The text /proc/net/route shows for an address: the network-order bytes read as a native integer.
std::string KernelHex(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    // Eight hexadecimal digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

TEST(DefaultGatewaysFromRouteTableTest, TakesEachInterfacesFirstDefaultRoute) {
    const std::string zero = KernelHex(0, 0, 0, 0);
    // Builds one tab-separated row in the kernel's column order. Only the four columns that vary
    // between the cases are parameters; the flags, metric and remaining numbers are fixed.
    auto row = [&](const std::string& iface, const std::string& destination, const std::string& gateway,
                   const std::string& mask) {
        return iface + "\t" + destination + "\t" + gateway + "\t0003\t0\t0\t100\t" + mask + "\t0\t0\t0\n";
    };
    // A default route has zero for both destination and mask. The second eth0 default route must
    // not replace the first, and wlan0 has a gateway but only a route to its own network, so it is
    // left out. The line without columns and the destination that is not hexadecimal are skipped
    // without spoiling the other rows.
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" +
        row("eth0", zero, KernelHex(192, 168, 1, 1), zero) +
        row("eth0", KernelHex(192, 168, 1, 0), zero, KernelHex(255, 255, 255, 0)) +
        row("eth0", zero, KernelHex(192, 168, 1, 254), zero) +
        row("wlan0", KernelHex(10, 0, 0, 0), KernelHex(10, 0, 0, 1), KernelHex(255, 0, 0, 0)) +
        row("wg0", zero, zero, zero) + "broken line\n" + row("tun0", "XYZ", KernelHex(1, 2, 3, 4), zero);

    const std::map<std::string, std::string> expected = {{"eth0", "192.168.1.1"}, {"wg0", "0.0.0.0"}};
    EXPECT_EQ(DefaultGatewaysFromRouteTable(table), expected);
    EXPECT_TRUE(DefaultGatewaysFromRouteTable("").empty());
}

TEST(OsNameFromOsReleaseFilesTest, TakesTheFirstReadableFileWithoutWaitingOnOthers) {
    test::TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it for reading blocks
    const std::string large = dir.path() + "/large";
    // The name line adds 11 bytes to the 1 MiB of filler, so the file is just over 1 MiB. It holds
    // a valid NAME, so "Linux Large" would appear if it were accepted.
    test::WriteFileBytes(large, "NAME=Large\n" + std::string(std::size_t{1} << 20, '#'));
    const std::string fedora = dir.path() + "/fedora";
    test::WriteFileBytes(fedora, "NAME=Fedora\nVERSION_ID=40\n");
    const std::string missing = dir.path() + "/missing";
    struct Case {
        std::vector<std::string> paths;
        const char* expected;
    };
    // Each unusable path, whether FIFO, missing file, oversized file or folder, is passed over for
    // the next one. When no path is left, or none was given, the bare prefix comes back.
    const Case cases[] = {
        {{fifo, fedora}, "Linux Fedora 40"},
        {{missing, large, dir.path(), fedora}, "Linux Fedora 40"},
        {{missing, fifo}, "Linux "},
        {{}, "Linux "},
    };
    for (const auto& c : cases) {
        // The message checks for an empty list first, because front() on an empty vector is
        // undefined.
        EXPECT_EQ(OsNameFromOsReleaseFiles(c.paths), c.expected) << (c.paths.empty() ? "" : c.paths.front());
    }
}

TEST(SystemInfoTest, ReadsThisMachinesOsReleaseAndRouteTable) {
    EXPECT_TRUE(OperatingSystemName().starts_with("Linux "));
    // /proc files report a size of 0: the adapter list must still get its gateways from the route table.
    if (std::filesystem::exists("/proc/net/route")) {
        // Receives the error number that the failure message prints. An empty list of adapters
        // would still pass, since only the presence of a result is checked.
        int error = 0;
        EXPECT_TRUE(GatewayAdapters(error).has_value()) << "errno " << error;
    }
}

}  // namespace
}  // namespace halden::platform
