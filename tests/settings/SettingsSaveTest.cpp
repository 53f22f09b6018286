// The saves of the service and channel page and of the proxy page: what each stores, what it keeps, the
// notice, and a save that fails. And the proxy page's port and control rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "config/LanguageTable.h"
#include "session/Notices.h"
#include "session/Reports.h"
#include "settings/ChannelSettings.h"
#include "settings/ProxySettings.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

// Gives a test its own data folder, settings, context and scripted user. The language table is
// reset on both sides, so texts loaded by one test do not carry over to the next.
class SettingsSaveTest : public ::testing::Test {
  protected:
    SettingsSaveTest() { ResetLanguageTable(); }
    ~SettingsSaveTest() override { ResetLanguageTable(); }

    // The texts of the notices waiting in the data folder.
    std::vector<std::string> Notices() const {
        std::vector<std::string> texts;
        const std::string folder = NoticesFolder(m_data.path());
        // Without a notices folder the result is an empty list, which lets a test check that
        // nothing was announced without creating the folder first.
        if (!test::FileExists(folder)) {
            return texts;
        }
        for (const std::string& name : test::NamesIn(folder)) {
            // A notice file holds its text as Base64, so the bytes are decoded before they are
            // compared with a looked-up text.
            texts.push_back(DecodeBase64UntilStop(test::ReadFileBytes(folder + "/" + name)));
        }
        return texts;
    }

    // A record that another window saved after the page was opened: a sign-in and proxy credentials.
    ConfigRecord SavedMeanwhile() const {
        // Starts from the current record and changes members that neither page edits. The
        // Vietnamese language also shows up in the notice: it proves that a save works from the
        // record now in the file and not from the one read when the page opened.
        ConfigRecord record = m_context.Load();
        record.restAPI.accessToken = "token-saved-meanwhile";
        record.proxy.proxy_userid = "proxy-user";
        record.proxy.proxy_passwd = "proxy-secret";
        record.language.langId = kLangIdVietnamese;
        return record;
    }

    // The order matters: the settings and the context are built from this folder's path, and the
    // user from the context's store. Destruction runs the other way, so the folder goes last.
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    test::TestContext m_context{m_data.path()};
    test::ScriptedUserInterface m_user{m_context.store()};
};

// The page is opened before the other save, so its own copy is out of date when Save runs. Writing
// that copy back whole would lose the token, the proxy credentials and the language.
TEST_F(SettingsSaveTest, ChannelSaveStoresTheFieldsAsTypedAndKeepsTheRestOfTheFile) {
    ChannelSettings page(m_context);
    EXPECT_EQ(page.Stored(), ChannelFieldsOf(ConfigRecord{}));
    const ConfigRecord meanwhile = SavedMeanwhile();
    ASSERT_TRUE(m_context.Save(meanwhile));
    // Outer spaces, empty fields, a UTF-8 letter and text that is not Base64 must all come back
    // unchanged: the page neither trims nor checks.
    const ChannelFields typed{
        " https://signing.example/pellin/v1 ", "", "sig", "user", "p\xc3\xa1ss", "not base64", ""};

    EXPECT_TRUE(page.Save(typed, m_user));

    // Comparing whole records, not just the edited fields, catches a member that the save drops by
    // mistake.
    ConfigRecord expected = meanwhile;
    StoreChannelFields(expected, typed);
    EXPECT_EQ(m_context.Load(), expected);
    EXPECT_EQ(page.Stored(), typed);
    EXPECT_TRUE(m_user.messages().empty());
    EXPECT_EQ(Notices(), std::vector<std::string>{LookupText(kLangIdVietnamese, 201)});
}

TEST_F(SettingsSaveTest, ProxySaveStoresFourMembersAndKeepsTheProxyCredentials) {
    ProxySettings page(m_context);
    EXPECT_EQ(page.Stored(), (ProxyFields{true, true, "", "80"}));
    const ConfigRecord meanwhile = SavedMeanwhile();
    ASSERT_TRUE(m_context.Save(meanwhile));
    // Values of disabled controls count too.
    const ProxyFields typed{false, true, " proxy.example ", "08080"};

    EXPECT_TRUE(page.Save(typed, m_user));

    ConfigRecord expected = meanwhile;
    expected.proxy.enabled = false;
    expected.proxy.auto_detect = true;
    expected.proxy.proxy_host = " proxy.example ";
    expected.proxy.proxy_port = 8080;
    EXPECT_EQ(m_context.Load(), expected);
    // The port passes through a number, so the typed \"08080\" is shown again as \"8080\", while
    // the host keeps its spaces.
    EXPECT_EQ(page.Stored(), (ProxyFields{false, true, " proxy.example ", "8080"}));
    EXPECT_EQ(Notices(), std::vector<std::string>{LookupText(kLangIdVietnamese, 201)});
}

TEST_F(SettingsSaveTest, AFailedSaveIsShownAndNeitherAnnouncedNorKept) {
    // A folder where the file should be: no save can replace it, not even as root.
    ASSERT_EQ(::mkdir(m_context.configPath().c_str(), 0700), 0);
    // Both pages open while the folder blocks the path, so they start from the default values that
    // the last two checks expect.
    ChannelSettings channel(m_context);
    ProxySettings proxy(m_context);

    EXPECT_FALSE(channel.Save({"https://elsewhere.example", "c", "s", "u", "p", "d", "w"}, m_user));
    EXPECT_FALSE(proxy.Save({true, false, "proxy.example", "3128"}, m_user));

    const std::vector<MessageBoxRequest> boxes = m_user.messages();
    ASSERT_EQ(boxes.size(), 2u);
    for (const MessageBoxRequest& box : boxes) {
        EXPECT_EQ(box.message, MessageBoxHtml(LookupText(kLangIdEnglish, 1020)));
        EXPECT_EQ(box.caption, LookupText(kLangIdEnglish, 91));
        EXPECT_EQ(box.icon, MessageIcon::kError);
    }
    // The notice may follow only a save that worked; other windows would otherwise be told of a
    // change that the file does not hold.
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(channel.Stored(), ChannelFieldsOf(ConfigRecord{})) << "Cancel still shows what the file holds";
    EXPECT_EQ(proxy.Stored(), ProxyFieldsOf(ProxySection{}));
}

// An empty field means 80, but text without a leading digit means 0. Reading stops at the first
// other character, so \"12ab\" gives 12. There is no cut at 65535, as 99999 stays; a number too
// big for 32 bits becomes the largest one, 2147483647.
TEST(ProxyRulesTest, PortOfTheField) {
    const struct {
        const char* text;
        std::int32_t port;
    } cases[] = {
        {"", 80},         {"8080", 8080},
        {"08080", 8080},  {"0", 0},
        {"99999", 99999}, {"12ab", 12},
        {"ab", 0},        {"99999999999", std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProxyPortOf(c.text), c.port) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace halden
