// The real program, started as a person starts it: one instance per session, the order of a relaunch,
// and what the configuration file holds once the session has ended the program.
//
// Each test is a session of its own: a private runtime folder (where the instance locks live), a data
// folder, a home, and the offscreen platform, so that a manager running on the machine never meets ours.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "program/ProgramSupport.h"
#include "support/LocalServiceClient.h"
#include "support/RawHttpServer.h"
#include "support/SignedInSession.h"
#include "support/TestSupport.h"
#include "ui/WindowRoles.h"

namespace halden {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Eventually;
using test::HeldLock;
using test::HoldsLock;
using test::HoldsThroughout;
using test::kObservation;
using test::ManagerProcess;

CredentialEntry Credential(const std::string& container) {
    CredentialEntry entry;
    entry.container = container;
    entry.derEncode = "MIIB" + container;
    entry.serialNumber = "0A1B2C";
    entry.subjectDN = "CN=An Nguyen";
    return entry;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(m_home.file("share")); }

    // On the offscreen platform, or on the X display `display` (":N") when one is given.
    ManagerProcess& Start(const std::vector<std::string>& arguments = {}, const std::string& display = {}) {
        const std::string output = m_home.file("output-" + std::to_string(m_processes.size() + 1) + ".txt");
        m_processes.push_back(std::make_unique<ManagerProcess>(
            arguments, test::SessionEnvironment(m_runtime.path(), m_home.path(), display), output));
        return *m_processes.back();
    }

    std::string InstanceLock() const { return m_runtime.file(test::kInstanceLock); }
    std::string RelaunchLock() const { return m_runtime.file(test::kRelaunchLock); }

    bool RunsAsTheInstance(ManagerProcess& manager) {
        return test::RunsAsTheInstance(manager, InstanceLock());
    }

    test::TempDir m_runtime;
    test::TempDir m_data;
    const FileConfigStore m_store{m_data.path()};  // the program's file, seen from outside
    test::TempDir m_home;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()},
                                           {"Path", HALDEN_SOURCE_DIR "/resources"},
                                           {"CertStoreMachineRoot", m_home.file("machine-certstores")}}};
    const ConfigRecord m_signedIn = test::OfflineSignedInRecord();
    // Last, so that the processes are ended before their folders are removed.
    std::vector<std::unique_ptr<ManagerProcess>> m_processes;
};

TEST_F(ProgramTest, SecondInstanceLeavesAtOnceAndTheFirstKeepsRunning) {
    ASSERT_TRUE(m_store.Save(m_signedIn));
    ManagerProcess& first = Start();
    ASSERT_TRUE(RunsAsTheInstance(first)) << first.Describe();

    ManagerProcess& second = Start();
    ASSERT_TRUE(second.WaitForEnd()) << second.Describe();
    EXPECT_TRUE(second.ExitedWithZero()) << second.Describe();

    EXPECT_TRUE(first.Running()) << first.Describe();
    EXPECT_TRUE(HoldsLock(first.pid(), InstanceLock()));
}

// A person starts the program again while its window is hidden in the tray: the window comes back, and the
// second start leaves.
TEST_F(ProgramTest, SecondStartBringsTheWindowBackFromTheTray) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool") || !test::HasProgram("xprop") ||
        !test::HasProgram("trayer")) {
        GTEST_SKIP() << "needs Xvfb, xdotool, xprop and trayer (scripts/install-deps.sh installs them)";
    }
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    const test::TrayHost tray(screen);
    ASSERT_TRUE(tray.ready()) << "trayer did not come up";
    test::SignedInSession session;

    ManagerProcess& first = Start({}, screen.display());
    // The first synchronisation ends by saving what it found; until then its please-wait window may take
    // the keys meant for the main window.
    ASSERT_TRUE(Eventually([&] {
        ConfigRecord saved;
        return !first.Running() || (m_store.Load(saved) && !saved.certStorage.empty());
    })) << first.Describe();
    std::string mainWindow;
    ASSERT_TRUE(
        Eventually([&] { return !(mainWindow = screen.FindWindowWithRole(ui::kMainWindowRole)).empty(); }));
    screen.Xdotool("windowfocus --sync " + mainWindow);
    screen.Xdotool("key Escape");
    ASSERT_TRUE(Eventually([&] { return screen.FindWindowWithRole(ui::kMainWindowRole).empty(); }))
        << "Escape did not hide the window into the tray\n"
        << first.Describe();

    ManagerProcess& second = Start({}, screen.display());
    ASSERT_TRUE(second.WaitForEnd()) << second.Describe();
    EXPECT_TRUE(second.ExitedWithZero()) << second.Describe();
    EXPECT_TRUE(Eventually([&] { return !screen.FindWindowWithRole(ui::kMainWindowRole).empty(); }))
        << "the running instance did not show its window\n"
        << first.Describe();
    EXPECT_TRUE(first.Running()) << first.Describe();
    EXPECT_TRUE(HoldsLock(first.pid(), InstanceLock()));
}

// The start of the desktop session: the program goes straight into the tray and settles the kept sign-in
// there, without a window; a later start into the tray leaves it so; a double-click on its icon brings the
// window.
TEST_F(ProgramTest, StartedIntoTheTrayTheWindowWaitsThereForTheIcon) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool") || !test::HasProgram("xprop") ||
        !test::HasProgram("trayer")) {
        GTEST_SKIP() << "needs Xvfb, xdotool, xprop and trayer (scripts/install-deps.sh installs them)";
    }
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    const test::TrayHost tray(screen);
    ASSERT_TRUE(tray.ready()) << "trayer did not come up";
    test::SignedInSession session;

    ManagerProcess& manager = Start({"--tray"}, screen.display());
    ASSERT_TRUE(Eventually([&] {
        ConfigRecord saved;
        return !manager.Running() || (m_store.Load(saved) && !saved.certStorage.empty());
    })) << "the kept sign-in did not bring the credentials\n"
        << manager.Describe();
    std::string icon;
    ASSERT_TRUE(Eventually([&] { return !(icon = screen.FindDockedWindow("halden-manager")).empty(); }))
        << "no icon in the tray\n"
        << manager.Describe();
    EXPECT_TRUE(screen.FindWindowWithRole(ui::kMainWindowRole).empty()) << "the window showed";

    ManagerProcess& again = Start({"--tray"}, screen.display());
    ASSERT_TRUE(again.WaitForEnd()) << again.Describe();
    EXPECT_TRUE(again.ExitedWithZero()) << again.Describe();
    EXPECT_TRUE(screen.FindWindowWithRole(ui::kMainWindowRole).empty())
        << "a start into the tray showed the window";

    screen.Xdotool("mousemove --window " + icon + " 8 8 click --repeat 2 --delay 80 1");
    EXPECT_TRUE(Eventually([&] { return !screen.FindWindowWithRole(ui::kMainWindowRole).empty(); }))
        << "the icon did not bring the window\n"
        << manager.Describe();
    EXPECT_TRUE(manager.Running()) << manager.Describe();
}

// A login that is due waits in the tray too: nothing asks at the start of the session, and the icon brings
// the login dialog.
TEST_F(ProgramTest, StartedIntoTheTrayTheLoginWaitsForTheIcon) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool") || !test::HasProgram("xprop") ||
        !test::HasProgram("trayer")) {
        GTEST_SKIP() << "needs Xvfb, xdotool, xprop and trayer (scripts/install-deps.sh installs them)";
    }
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    const test::TrayHost tray(screen);
    ASSERT_TRUE(tray.ready()) << "trayer did not come up";

    ManagerProcess& manager = Start({"--tray"}, screen.display());  // no configuration: a login is due
    std::string icon;
    ASSERT_TRUE(Eventually([&] { return !(icon = screen.FindDockedWindow("halden-manager")).empty(); }))
        << "no icon in the tray\n"
        << manager.Describe();
    EXPECT_TRUE(screen.FindWindowWithRole(ui::kLoginRole).empty()) << "the login dialog showed by itself";
    EXPECT_TRUE(screen.FindWindowWithRole(ui::kMainWindowRole).empty()) << "the window showed by itself";

    screen.Xdotool("mousemove --window " + icon + " 8 8 click --repeat 2 --delay 80 1");
    EXPECT_TRUE(Eventually([&] { return !screen.FindWindowWithRole(ui::kLoginRole).empty(); }))
        << "the icon did not bring the login dialog\n"
        << manager.Describe();
    EXPECT_TRUE(manager.Running()) << manager.Describe();
}

// A desktop without a tray: a window that waited for one would stay out of reach, so it shows after all.
TEST_F(ProgramTest, StartedIntoTheTrayWithoutATrayTheWindowShowsAfterAll) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool") || !test::HasProgram("xprop")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and xprop (scripts/install-deps.sh installs them)";
    }
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(m_store.Save(m_signedIn));

    ManagerProcess& manager = Start({"--tray"}, screen.display());
    EXPECT_TRUE(Eventually([&] { return !screen.FindWindowWithRole(ui::kMainWindowRole).empty(); }))
        << "the window never showed\n"
        << manager.Describe();
    EXPECT_TRUE(manager.Running()) << manager.Describe();
}

TEST_F(ProgramTest, RelaunchedInstanceStartsOnlyOnceTheRelaunchLockIsFree) {
    ASSERT_TRUE(m_store.Save(m_signedIn));
    HeldLock relaunch(RelaunchLock());  // as the old instance holds it while it starts the new one
    ASSERT_TRUE(relaunch.held());

    ManagerProcess& relaunched = Start({"--Restart"});
    ASSERT_TRUE(Eventually([&] {
        return !relaunched.Running() || test::WaitsForLock(relaunched.pid(), RelaunchLock()) ||
               HoldsLock(relaunched.pid(), InstanceLock());
    }));
    EXPECT_TRUE(test::WaitsForLock(relaunched.pid(), RelaunchLock())) << relaunched.Describe();
    EXPECT_TRUE(HoldsThroughout(
        [&] { return relaunched.Running() && !HoldsLock(relaunched.pid(), InstanceLock()); }, kObservation))
        << "a relaunched instance must not start while its predecessor is still starting it\n"
        << relaunched.Describe();

    relaunch.Release();
    EXPECT_TRUE(RunsAsTheInstance(relaunched)) << relaunched.Describe();
}

TEST_F(ProgramTest, RelaunchedInstanceTakesOverWhenItsPredecessorEnds) {
    ASSERT_TRUE(m_store.Save(m_signedIn));
    ManagerProcess& predecessor = Start();
    ASSERT_TRUE(RunsAsTheInstance(predecessor)) << predecessor.Describe();

    ManagerProcess& relaunched = Start({"--Restart"});
    // Past the relaunch lock, it has come to the instance lock, and there it waits.
    ASSERT_TRUE(Eventually(
        [&] { return !relaunched.Running() || test::HasFileOpen(relaunched.pid(), InstanceLock()); }));
    EXPECT_TRUE(HoldsThroughout(
        [&] { return relaunched.Running() && HoldsLock(predecessor.pid(), InstanceLock()); }, kObservation))
        << relaunched.Describe();

    predecessor.Signal(SIGTERM);
    ASSERT_TRUE(predecessor.WaitForEnd()) << predecessor.Describe();
    EXPECT_TRUE(predecessor.ExitedWithZero()) << predecessor.Describe();
    EXPECT_TRUE(RunsAsTheInstance(relaunched)) << relaunched.Describe();
}

struct SessionEnd {
    int signal;
    const char* name;
};

void PrintTo(const SessionEnd& end, std::ostream* out) {
    *out << end.name;
}

class ProgramEndTest : public ProgramTest, public ::testing::WithParamInterface<SessionEnd> {};

TEST_P(ProgramEndTest, KeepsTheTokensAndEmptiesTheCertificateStorage) {
    ConfigRecord stored = m_signedIn;
    stored.certStorage = {Credential("container-1"), Credential("container-2")};
    ASSERT_TRUE(m_store.Save(stored));
    ManagerProcess& manager = Start();
    ASSERT_TRUE(RunsAsTheInstance(manager)) << manager.Describe();

    manager.Signal(GetParam().signal);
    ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
    EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();

    ConfigRecord after;
    ASSERT_TRUE(m_store.Load(after));
    EXPECT_EQ(after.restAPI.accessToken, "access-token-of-this-session");
    EXPECT_EQ(after.restAPI.refreshToken, "refresh-token-of-this-session");
    EXPECT_TRUE(after.certStorage.empty()) << after.certStorage.size() << " credentials left";
    ConfigRecord expected = stored;
    expected.certStorage.clear();
    EXPECT_TRUE(after == expected) << "the exit sequence changed more than the certificate storage";
}

INSTANTIATE_TEST_SUITE_P(SessionEnds, ProgramEndTest,
                         ::testing::Values(SessionEnd{SIGTERM, "SIGTERM"}, SessionEnd{SIGINT, "SIGINT"},
                                           SessionEnd{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SessionEnd>& end) { return end.param.name; });

std::size_t EntriesIn(const std::string& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        count += entry.path().extension() == ".json" ? 1 : 0;
    }
    return count;
}

// The end of the session while a worker of the credentials page waits for the user: the sign-in was lost
// (the service refuses the list), its box is up, and the program is told to end. The worker's way out
// (save, close the window, quit) must meet a window that still stands, the exit sequence must run, and a
// program told to end must not start a new instance for the sign-out.
TEST_F(ProgramTest, SessionEndWhileALostSignInIsShownRunsTheExitSequence) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool") || !test::HasProgram("xprop")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and xprop (scripts/install-deps.sh installs them)";
    }
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    test::SignedInSession session;
    test::LocalServiceClient& service = session.service();
    const std::string myStore = m_home.file("share/halden-manager/certstores/My");

    ManagerProcess& manager = Start({}, screen.display());
    // Without a provider registry only the EC credential is filed: one is enough here.
    ASSERT_TRUE(Eventually([&] { return !manager.Running() || EntriesIn(myStore) > 0; }))
        << "the credentials of the demo user were not filed\n"
        << manager.Describe() << "\nits log:\n"
        << test::ReadLogs(m_data.path());
    // The first synchronisation ends by saving what it found; until then its please-wait window may take
    // the keys meant for the main window.
    ASSERT_TRUE(Eventually([&] {
        ConfigRecord saved;
        return !manager.Running() || (m_store.Load(saved) && !saved.certStorage.empty());
    })) << manager.Describe();
    std::string mainWindow;
    ASSERT_TRUE(
        Eventually([&] { return !(mainWindow = screen.FindWindowWithRole(ui::kMainWindowRole)).empty(); }));

    web::json::value fault = web::json::value::object();
    fault["operation"] = web::json::value::string("credentials/list");
    fault["body"] =
        web::json::value::string(R"({"error":3004,"errorDescription":"The sign-in has expired"})");
    ASSERT_EQ(service.Control("POST", "/faults", fault).status, 200);
    // From the list of credentials, which has the focus, to the Refresh button: the details, Hide, Refresh.
    screen.Xdotool("windowfocus --sync " + mainWindow);
    screen.Xdotool("key --delay 50 Tab Tab Tab space");
    ASSERT_TRUE(Eventually([&] {
        return !screen.FindWindow("^" + LookupText(1033, texts::kErrorCaption) + "$").empty();
    })) << "no box for the lost sign-in\n"
        << manager.Describe();

    manager.Signal(SIGTERM);
    ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
    EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();
    EXPECT_EQ(EntriesIn(myStore), 0u) << "the exit sequence did not empty the store";
    ConfigRecord after;
    ASSERT_TRUE(m_store.Load(after));
    EXPECT_TRUE(after.cache.requireLogin) << "the lost sign-in is saved";
    EXPECT_TRUE(after.certStorage.empty());
    EXPECT_TRUE(HoldsThroughout([&] { return test::IsFree(InstanceLock()); }, kObservation))
        << "a program told to end started a new instance";
}

// The end of the session while the first synchronisation waits for a service that holds its answer: the
// exchange is cancelled, and the program ends and runs its exit sequence long before the service answers.
TEST_F(ProgramTest, SessionEndCancelsTheExchangeInFlight) {
    test::RawHttpServer holding([](test::RawHttpServer::Exchange& exchange) { exchange.Hold(5min); });
    ConfigRecord record = m_signedIn;
    record.restAPI.service_url = holding.url() + "/pellin/v1";
    record.proxy.enabled = false;
    record.certStorage = {Credential("container-1")};
    ASSERT_TRUE(m_store.Save(record));

    ManagerProcess& manager = Start();
    ASSERT_TRUE(RunsAsTheInstance(manager)) << manager.Describe();
    // A program that ends before its request arrives (a crash, a sanitizer's report) fails here, with its
    // output, instead of leaving the test waiting for the request.
    ASSERT_TRUE(Eventually([&] { return !holding.requests().empty() || !manager.Running(); }))
        << manager.Describe();
    ASSERT_TRUE(manager.Running()) << manager.Describe();
    ASSERT_NE(holding.requests()[0].find("/pellin/v1/credentials/list"), std::string::npos);

    manager.Signal(SIGTERM);
    ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
    EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();
    ConfigRecord after;
    ASSERT_TRUE(m_store.Load(after));
    EXPECT_TRUE(after.certStorage.empty()) << "the exit sequence did not run";
    EXPECT_FALSE(after.cache.requireLogin) << "a cancelled call is no lost sign-in";
}

}  // namespace
}  // namespace halden
