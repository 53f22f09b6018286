// No secret of a real session reaches a log file or what the program prints: a password sign-in, the
// credentials synchronisation, a passphrase change the service refuses, the logout; then a sign-in with a
// password and an approval on the phone in the instance the logout started, and its logout. Every
// password, token, channel secret and passphrase of the run is then looked for in every log file and in
// the program's output, as it is and base64-encoded.
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "credentials/CertificateStores.h"
#include "program/ProgramSupport.h"
#include "support/LocalServiceClient.h"
#include "support/SecretScan.h"
#include "support/SignedInSession.h"
#include "support/TestSupport.h"
#include "ui/WindowRoles.h"

namespace halden {
namespace {

namespace fs = std::filesystem;
using test::Eventually;
using web::json::value;

constexpr char kApprovingUser[] = "binh.tran";
constexpr char kApprovingPassword[] = "Zamet#2026";
// The caption of the three-field dialog of the passphrase change.
constexpr int kTextPassphraseCaption = 48;
constexpr char kRightPassphrase[] = "An#123456";
constexpr char kWrongPassphrase[] = "Wrong#4711";
constexpr char kNewPassphrase[] = "Fresh#2027";

// The scan must find what it looks for, or a clean result says nothing.
TEST(SecretScanTest, FindsASecretInEveryFormAndOnlyThere) {
    const std::string secret = "Halden#2026";
    const std::string token(64, 'c');
    for (const test::SecretForm& form : test::FormsOf(secret)) {
        for (const std::string& around : {std::string("RESTful response: {\"x\":\""), std::string("ab")}) {
            EXPECT_FALSE(
                test::FindSecrets({{"the password", secret}}, {{"log", around + form.text + "\"}\r\n"}})
                    .empty())
                << form.name << " after \"" << around << "\"";
        }
    }
    // Inside longer encoded texts, at each alignment: the authorization values are built this way.
    for (const char* before : {"", "u", "us", "user:"}) {
        const std::string encoded = EncodeBase64(std::string(before) + secret + ":1234567890");
        EXPECT_FALSE(test::FindSecrets({{"the password", secret}}, {{"log", encoded}}).empty()) << before;
    }
    // A long secret cut short in an excerpt.
    const std::string container = EncodeBase64(std::string(3000, '\x5a') + "end");
    EXPECT_FALSE(
        test::FindSecrets({{"the container", container}}, {{"log", container.substr(0, 290)}}).empty());
    EXPECT_TRUE(test::FindSecrets({{"the password", secret}, {"a token", token}},
                                  {{"log", "12/17 22:35:21 RESTful return {Login}: 200\r\n"}})
                    .empty());
}

class SecretScanProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_home.file("share"));
        fs::create_directories(m_data.file("Logs"));
        // With the provider installed every credential is filed, and the synchronisation asks nothing.
        fs::create_directories(m_home.file("providers"));
        test::WriteFileBytes(m_home.file(std::string("providers/") + kCspProviderName + ".provider"),
                             "Type=1\n");
        // Nobody signed in yet: the program starts with its login dialog.
        ConfigRecord record;
        record.restAPI.service_url = m_service.service().serviceUrl();
        record.proxy.enabled = false;
        ASSERT_TRUE(m_store.Save(record));
        const ConfigRecord defaults;
        AddSecret("the channel password", defaults.restAPI.channel_userpw);
        AddSecret("the channel container", defaults.restAPI.channel_p12_data);
        AddSecret("the channel container's password", defaults.restAPI.channel_p12_pw);
        AddSecret("the password of " + std::string(test::kDemoUser), test::kDemoPassword);
        AddSecret("the password of " + std::string(kApprovingUser), kApprovingPassword);
        AddSecret("the passphrase", kRightPassphrase);
        AddSecret("the wrong passphrase typed", kWrongPassphrase);
        AddSecret("the new passphrase typed", kNewPassphrase);
    }

    void AddSecret(const std::string& name, const std::string& value) {
        ASSERT_FALSE(value.empty()) << name;
        const bool known = std::any_of(m_secrets.begin(), m_secrets.end(),
                                       [&](const test::Secret& secret) { return secret.value == value; });
        if (!known) {
            m_secrets.push_back({name, value});
        }
    }

    // The tokens of the sign-in that the file holds now.
    void AddTokensOf(const std::string& user) {
        ConfigRecord saved;
        ASSERT_TRUE(m_store.Load(saved));
        AddSecret("an access token of " + user, saved.restAPI.accessToken);
        m_lastAccessToken = saved.restAPI.accessToken;
        AddSecret("a refresh token of " + user, saved.restAPI.refreshToken);
    }

    std::vector<std::string> ProgramWindows(const test::VirtualDisplay& screen) const {
        std::istringstream ids(screen.Xdotool("search --onlyvisible --name '^" + m_title + "$'"));
        std::vector<std::string> windows;
        for (std::string id; std::getline(ids, id);) {
            windows.push_back(id);
        }
        return windows;
    }

    // A window with the program's title that is neither `other` nor the main window (which carries the
    // same title before the sign-in): the prompt the program shows over its dialog.
    std::string WindowBesides(const test::VirtualDisplay& screen, const std::string& other) const {
        std::string found;
        Eventually([&] {
            const std::string mainWindow = screen.FindWindowWithRole(ui::kMainWindowRole);
            for (const std::string& id : ProgramWindows(screen)) {
                if (id != other && id != mainWindow) {
                    found = id;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    static void TypeInto(const test::VirtualDisplay& screen, const std::string& window,
                         const std::string& text) {
        screen.Xdotool("windowfocus --sync " + window);
        screen.Xdotool("key ctrl+a");
        screen.Xdotool("type --delay 20 '" + text + "'");
        screen.Xdotool("key Return");
    }

    // Types the user name into the login dialog and the password into the prompt that follows.
    void SignIn(const test::VirtualDisplay& screen, const std::string& user, const std::string& password) {
        std::string login;
        ASSERT_TRUE(Eventually([&] { return !(login = screen.FindWindowWithRole(ui::kLoginRole)).empty(); }))
            << "no login dialog\n"
            << Output();
        TypeInto(screen, login, user);
        const std::string prompt = WindowBesides(screen, login);
        ASSERT_FALSE(prompt.empty()) << "no password prompt after the user name\n" << Output();
        TypeInto(screen, prompt, password);
    }

    // Until the first synchronisation after the sign-in of `user` has saved what it found. The sign-in
    // writes no user name, so a new sign-in shows by its access token.
    void WaitForTheSynchronisation(const std::string& user) {
        ASSERT_TRUE(Eventually([&] {
            ConfigRecord saved;
            return m_store.Load(saved) && !saved.restAPI.accessToken.empty() &&
                   saved.restAPI.accessToken != m_lastAccessToken && !saved.certStorage.empty();
        })) << user
            << " was not signed in and synchronised; the file holds " << Saved() << "\n"
            << Output();
    }

    // The main window's Logout button (the last of its bottom row), then Yes to its question.
    void LogOut(const test::VirtualDisplay& screen) {
        std::string mainWindow;
        ASSERT_TRUE(Eventually([&] {
            return !(mainWindow = screen.FindWindow("^" + m_title + " \\|")).empty();
        })) << "no main window\n"
            << Output();
        int width = 0;
        int height = 0;
        std::istringstream geometry(screen.Xdotool("getwindowgeometry --shell " + mainWindow));
        for (std::string line; std::getline(geometry, line);) {
            if (line.starts_with("WIDTH=")) {
                width = std::stoi(line.substr(6));
            } else if (line.starts_with("HEIGHT=")) {
                height = std::stoi(line.substr(7));
            }
        }
        ASSERT_GT(width, 100);
        screen.Xdotool("windowfocus --sync " + mainWindow);
        screen.Xdotool("mousemove --window " + mainWindow + " " + std::to_string(width - 28) + " " +
                       std::to_string(height - 24) + " click 1");
        AnswerWith(screen, LookupText(kLangIdEnglish, texts::kQuestionCaption), "Return");  // Yes
    }

    // The passphrase change of the first credential's menu, with a current passphrase that the service
    // refuses; the user then gives up.
    void ChangeThePassphraseWrongly(const test::VirtualDisplay& screen) {
        std::string mainWindow;
        ASSERT_TRUE(Eventually([&] {
            return !(mainWindow = screen.FindWindow("^" + m_title + " \\|")).empty();
        })) << "no main window\n"
            << Output();
        m_service.Control("POST", "/requests/clear");
        // The list has the focus: its first row, its menu, the menu's first command.
        screen.Xdotool("windowfocus --sync " + mainWindow);
        screen.Xdotool("key --delay 80 Down Menu Down Return");
        AnswerWith(screen, LookupText(kLangIdEnglish, texts::kQuestionCaption), "Return");  // Yes
        std::string dialog;
        const std::string dialogCaption = "^" + LookupText(kLangIdEnglish, kTextPassphraseCaption) + "$";
        ASSERT_TRUE(Eventually([&] { return !(dialog = screen.FindWindow(dialogCaption)).empty(); }))
            << "no passphrase dialog\n"
            << Output();
        screen.Xdotool("windowfocus --sync " + dialog);
        screen.Xdotool(std::string("type --delay 20 '") + kWrongPassphrase + "'");
        screen.Xdotool("key Tab");
        screen.Xdotool(std::string("type --delay 20 '") + kNewPassphrase + "'");
        screen.Xdotool("key Tab");
        screen.Xdotool(std::string("type --delay 20 '") + kNewPassphrase + "'");
        screen.Xdotool("key Return");
        AnswerWith(screen, LookupText(kLangIdEnglish, texts::kErrorCaption), "Return");  // the refusal
        // Asked again; the user gives up.
        ASSERT_TRUE(Eventually([&] { return !(dialog = screen.FindWindow(dialogCaption)).empty(); }))
            << "the passphrase dialog did not come back after the refusal\n"
            << Output();
        screen.Xdotool("windowfocus --sync " + dialog);
        screen.Xdotool("key Escape");
        ASSERT_TRUE(Eventually([&] { return screen.FindWindow(dialogCaption).empty(); })) << Output();
        const std::vector<std::string> operations = m_service.Operations();
        EXPECT_EQ(std::count(operations.begin(), operations.end(), "credentials/changePassphrase"), 1)
            << "the passphrases did not cross the wire";
    }

    // Presses `key` in the window captioned `caption` once it shows.
    void AnswerWith(const test::VirtualDisplay& screen, const std::string& caption, const std::string& key) {
        std::string box;
        ASSERT_TRUE(Eventually([&] { return !(box = screen.FindWindow("^" + caption + "$")).empty(); }))
            << "no window \"" << caption << "\"\n"
            << Output();
        screen.Xdotool("windowfocus --sync " + box);
        screen.Xdotool("key " + key);
        ASSERT_TRUE(Eventually([&] { return screen.FindWindow("^" + caption + "$").empty(); }))
            << "the window \"" << caption << "\" stayed\n"
            << Output();
    }

    void ApproveOnThePhone(const std::string& user) {
        std::string id;
        ASSERT_TRUE(Eventually([&] {
            const value approvals = m_service.Control("GET", "/approvals").json;
            if (!approvals.has_array_field("approvals")) {
                return false;
            }
            for (const value& approval : approvals.at("approvals").as_array()) {
                if (approval.at("user").as_string() == user) {
                    id = approval.at("id").as_string();
                    return true;
                }
            }
            return false;
        })) << "no approval asked for "
            << user << "\n"
            << Output();
        ASSERT_EQ(m_service.Control("POST", "/approvals/" + id + "/approve").status, 200);
    }

    std::string Saved() const {
        ConfigRecord saved;
        const bool loaded = m_store.Load(saved);
        const std::string& token = saved.restAPI.accessToken;
        return std::string(loaded ? "" : "(not loaded) ") +
               (token.empty()                ? "no access token, "
                : token == m_lastAccessToken ? "the last access token, "
                                             : "a new access token, ") +
               std::to_string(saved.certStorage.size()) + " credentials";
    }

    std::string Output() const {
        return "windows on the screen:\n" + m_windowNames() + "its output:\n" +
               test::ReadFileBytes(OutputPath()) + "\nits error output:\n" +
               test::ReadFileBytes(ErrorPath()) + "\nits log:\n" + test::ReadLogs(m_data.path());
    }
    std::string OutputPath() const { return m_home.file("output.txt"); }
    std::string ErrorPath() const { return m_home.file("errors.txt"); }

    // Every log file of the data folder, and what the program and the instances it started printed.
    std::vector<test::ScannedText> Texts() const {
        std::vector<test::ScannedText> texts = {{"the standard output", test::ReadFileBytes(OutputPath())},
                                                {"the standard error", test::ReadFileBytes(ErrorPath())}};
        for (const auto& entry : fs::recursive_directory_iterator(m_data.path())) {
            if (entry.path().extension() == ".log") {
                texts.push_back({entry.path().string(), test::ReadFileBytes(entry.path().string())});
            }
        }
        return texts;
    }

    test::TempDir m_runtime;
    test::TempDir m_data;
    test::TempDir m_home;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()},
                                           {"Path", HALDEN_SOURCE_DIR "/resources"},
                                           {"CertStoreMachineRoot", m_home.file("machine-certstores")},
                                           {"ProviderRegistry", m_home.file("providers")}}};
    test::LocalServiceClient m_service;
    FileConfigStore m_store{m_data.path()};
    const std::string m_title = LookupText(kLangIdEnglish, texts::kProgramTitle);
    std::vector<test::Secret> m_secrets;
    std::string m_lastAccessToken;
    std::function<std::string()> m_windowNames = [] { return std::string(); };
};

TEST_F(SecretScanProgramTest, NoSecretOfASessionReachesTheLogsOrTheOutput) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool")) {
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh installs them)";
    }
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    m_windowNames = [&screen] { return screen.Xdotool("search --onlyvisible --name . getwindowname %@"); };
    const std::string instanceLock = m_runtime.file(test::kInstanceLock);
    const test::InstanceReaper reaper(instanceLock);
    test::ManagerProcess manager({},
                                 test::SessionEnvironment(m_runtime.path(), m_home.path(), screen.display()),
                                 OutputPath(), std::nullopt, ErrorPath());

    ASSERT_NO_FATAL_FAILURE(SignIn(screen, test::kDemoUser, test::kDemoPassword));
    ASSERT_NO_FATAL_FAILURE(WaitForTheSynchronisation(test::kDemoUser));
    ASSERT_NO_FATAL_FAILURE(AddTokensOf(test::kDemoUser));
    ASSERT_NO_FATAL_FAILURE(ChangeThePassphraseWrongly(screen));
    // A refresh before the change may have replaced them.
    ASSERT_NO_FATAL_FAILURE(AddTokensOf(test::kDemoUser));
    ASSERT_NO_FATAL_FAILURE(LogOut(screen));
    ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
    EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();

    // The instance the logout started signs in the next user, whose sign-in waits for the phone.
    ASSERT_NO_FATAL_FAILURE(SignIn(screen, kApprovingUser, kApprovingPassword));
    ASSERT_NO_FATAL_FAILURE(ApproveOnThePhone(kApprovingUser));
    ASSERT_NO_FATAL_FAILURE(WaitForTheSynchronisation(kApprovingUser));
    ASSERT_NO_FATAL_FAILURE(AddTokensOf(kApprovingUser));
    ASSERT_NO_FATAL_FAILURE(LogOut(screen));
    // Signed out: the credentials forgotten and the next instance asking who signs in.
    ASSERT_TRUE(Eventually([&] {
        ConfigRecord saved;
        return m_store.Load(saved) && saved.cache.requireLogin && saved.certStorage.empty() &&
               !screen.FindWindowWithRole(ui::kLoginRole).empty();
    })) << "the second logout did not end in a login dialog\n"
        << Output();
    for (const pid_t pid : test::LockHolders(instanceLock)) {
        ::kill(pid, SIGTERM);
    }
    ASSERT_TRUE(Eventually([&] { return test::IsFree(instanceLock); })) << "the last instance did not end";

    const std::vector<test::ScannedText> texts = Texts();
    ASSERT_GT(texts.size(), 2u) << "no log file was written";
    ASSERT_NE(test::ReadLogs(m_data.path()).find("RESTful return"), std::string::npos)
        << "the log holds no exchange to look at";
    const std::vector<std::string> findings = test::FindSecrets(m_secrets, texts);
    std::string listed;
    for (const std::string& finding : findings) {
        listed += finding + "\n";
    }
    EXPECT_TRUE(findings.empty()) << findings.size() << " secrets found (of " << m_secrets.size()
                                  << " looked for):\n"
                                  << listed;
}

}  // namespace
}  // namespace halden
