/*
 * Checks how machine settings are looked up, first in configuration text handed over directly,
 * then through the settings file on the search path. The text tests pin the parsing rules and the
 * length limit without touching the environment. The file tests point the search path at a
 * temporary folder before they read. The last test fixes the registry key text for both views of
 * the registry.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/MachineSettings.h"
#include "support/TestSupport.h"

namespace halden::platform {
namespace {

TEST(MachineSettingsTest, FindsValuesTheWayTheInstallerWritesThem) {
    // PathData stands before Path, so a lookup matching only the start of a name would return the
    // wrong value for Path. Blanks around the name and value go, as does the carriage return, but
    // the blank inside "halden manager" stays.
    const std::string conf =
        "# machine settings\n"
        "[SOFTWARE\\TARNWELL\\Halden Manager v2.0]\n"
        "  PathData = /var/lib/halden manager  \r\n"
        "Path=/opt/halden\n"
        "; Path=/commented/out\n"
        "Odd line without equals\n"
        "Empty=\n";
    EXPECT_EQ(FindMachineSetting(conf, "PathData"), "/var/lib/halden manager");
    EXPECT_EQ(FindMachineSetting(conf, "Path"), "/opt/halden");
    // A name with nothing after the equals sign is present with an empty value, unlike a missing
    // name, which gives nullopt.
    EXPECT_EQ(FindMachineSetting(conf, "Empty"), "");
    EXPECT_EQ(FindMachineSetting(conf, "Missing"), std::nullopt);
    EXPECT_EQ(FindMachineSetting(conf, "path"), std::nullopt) << "names are matched exactly";
}

TEST(MachineSettingsTest, ValueTooLongForTheRegistryBufferReadsAsMissing) {
    // 1023 UTF-16 units and the terminating null fill the 2048-byte buffer; one more does not fit.
    EXPECT_EQ(FindMachineSetting("Path=" + std::string(1023, 'a'), "Path")->size(), 1023u);
    EXPECT_EQ(FindMachineSetting("Path=" + std::string(1024, 'a'), "Path"), std::nullopt);
    // Characters count in UTF-16 units, not bytes: 1023 two-byte letters still fit.
    std::string vietnamese;
    // Gives 2046 bytes of UTF-8 but 1023 UTF-16 units, so a limit counted in bytes would wrongly
    // refuse it.
    for (int i = 0; i < 1023; ++i) {
        vietnamese += "\xC4\x91";  // đ
    }
    EXPECT_TRUE(FindMachineSetting("Path=" + vietnamese, "Path").has_value());
}

TEST(MachineSettingsTest, ReadsTheFirstSettingsFileOnTheSearchPath) {
    test::MachineSettingsScope scope({{"PathData", "/srv/data"}});
    EXPECT_EQ(ReadMachineSetting("PathData"), "/srv/data");
    EXPECT_EQ(ReadMachineSetting("Path"), std::nullopt);
}

TEST(MachineSettingsTest, NoSettingsFileMeansNoValues) {
    test::TempDir empty;
    const char* previous = std::getenv("XDG_CONFIG_DIRS");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_CONFIG_DIRS", empty.path().c_str(), 1);
    EXPECT_EQ(ReadMachineSetting("PathData"), std::nullopt);
    setenv("XDG_CONFIG_DIRS", saved.c_str(), 1);
}

TEST(MachineSettingsTest, RegistryKeyAndWow64) {
    EXPECT_EQ(MachineSettingsKey(false), "SOFTWARE\\TARNWELL\\Halden Manager v2.0");
    EXPECT_EQ(MachineSettingsKey(true), "SOFTWARE\\Wow6432Node\\TARNWELL\\Halden Manager v2.0");
    EXPECT_FALSE(IsWow64Process());
}

}  // namespace
}  // namespace halden::platform
