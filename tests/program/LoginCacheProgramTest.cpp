// The login cache across two starts of the real program: asked at every start, it shows the login
// dialog; kept without a time limit, the next start goes straight to the main window without asking the
// service for a sign-in.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/LoginCache.h"
#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"
#include "program/ProgramSupport.h"
#include "session/Clock.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"
#include "support/TestSupport.h"
#include "ui/WindowRoles.h"

namespace halden {
namespace {

using test::Eventually;
using test::ManagerProcess;

class LoginCacheProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(m_home.file("share")); }

    ManagerProcess& Start(const std::string& display) {
        const std::string output = m_home.file("output-" + std::to_string(m_processes.size() + 1) + ".txt");
        m_processes.push_back(std::make_unique<ManagerProcess>(
            std::vector<std::string>{}, test::SessionEnvironment(m_runtime.path(), m_home.path(), display),
            output));
        return *m_processes.back();
    }

    static void End(ManagerProcess& manager) {
        manager.Signal(SIGTERM);
        ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
        EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();
    }

    // Whether the service was asked for a sign-in or a token refresh since the log was last cleared.
    bool AskedForSignIn() { return std::ranges::count(m_service.Operations(), "auth/login") > 0; }

    test::TempDir m_runtime;
    test::TempDir m_data;
    test::TempDir m_home;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()},
                                           {"Path", HALDEN_SOURCE_DIR "/resources"},
                                           {"CertStoreMachineRoot", m_home.file("machine-certstores")}}};
    test::LocalServiceClient m_service;
    FileConfigStore m_store{m_data.path()};
    SystemClock m_clock;
    test::SignedInSession m_session{m_service, m_store};
    LoginCache m_cache{Context{m_store, m_clock}};
    // Last, so that the processes are ended before their folders are removed.
    std::vector<std::unique_ptr<ManagerProcess>> m_processes;
};

TEST_F(LoginCacheProgramTest, KeptWithoutLimitTheNextStartDoesNotAskAgain) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool") || !test::HasProgram("xprop")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and xprop (scripts/install-deps.sh installs them)";
    }
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";

    ASSERT_TRUE(m_cache.AlwaysAsk());
    ManagerProcess& asking = Start(screen.display());
    ASSERT_TRUE(Eventually([&] {
        return !asking.Running() || !screen.FindWindowWithRole(ui::kLoginRole).empty();
    })) << "no login dialog although the user asked for one at every start\n"
        << asking.Describe();
    End(asking);

    ASSERT_TRUE(m_cache.KeepSignIn());
    ASSERT_TRUE(m_cache.ChoosePeriod(static_cast<int>(kLoginCachePeriods.size()) - 1));  // no time limit
    m_service.Control("POST", "/requests/clear");
    ManagerProcess& trusting = Start(screen.display());
    // Once the first synchronisation has saved the credentials, the sign-in decision is long over.
    ASSERT_TRUE(Eventually([&] {
        ConfigRecord saved;
        return !trusting.Running() || (m_store.Load(saved) && !saved.certStorage.empty());
    })) << trusting.Describe();
    ASSERT_TRUE(trusting.Running()) << trusting.Describe();
    EXPECT_FALSE(screen.FindWindowWithRole(ui::kMainWindowRole).empty()) << "no main window";
    EXPECT_TRUE(screen.FindWindowWithRole(ui::kLoginRole).empty()) << "the login dialog was shown again";
    EXPECT_FALSE(AskedForSignIn()) << "the kept sign-in was not used as it was";
    End(trusting);
}

}  // namespace
}  // namespace halden
