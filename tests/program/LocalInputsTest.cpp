// The real program meeting what a crash or a hostile neighbour can leave among its local inputs: a FIFO
// in the "My" store, language files linked to /dev/zero, temporary files of saves cut short. It must
// start, show its window, end on SIGTERM and leave its instance lock behind it free.
//
// Each test is a session of its own (runtime folder, data folder, home, the offscreen platform), like the
// tests of ProgramTest.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"
#include "program/ProgramSupport.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;
using test::Eventually;
using test::ManagerProcess;

constexpr char kFifoEntry[] = "0123456789ABCDEF0123456789ABCDEF01234567.json";
// The program needs a small part of this; a read that never ends meets the limit instead of taking the
// machine's memory, and the test fails rather than the machine.
constexpr rlim_t kAddressSpaceLimit = rlim_t{4} << 30;

class LocalInputsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_home.file("share/halden-manager/certstores/My"));
        fs::create_directories(m_install.file("lang"));
        // Signed in a moment ago: the main window shows without a login dialog or a call to the service.
        ASSERT_TRUE(m_store.Save(test::OfflineSignedInRecord()));
    }

    ManagerProcess& Start() {
        m_manager = std::make_unique<ManagerProcess>(
            std::vector<std::string>{}, test::SessionEnvironment(m_runtime.path(), m_home.path()),
            m_home.file("output.txt"), kAddressSpaceLimit);
        return *m_manager;
    }

    bool Logged(const std::string& text) const {
        return test::ReadLogs(m_data.path()).find(text) != std::string::npos;
    }

    test::TempDir m_runtime;
    test::TempDir m_data;
    const FileConfigStore m_store{m_data.path()};  // the program's file, seen from outside
    test::TempDir m_home;
    test::TempDir m_install;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()},
                                           {"Path", m_install.path()},
                                           {"CertStoreMachineRoot", m_home.file("machine-certstores")}}};
    std::unique_ptr<ManagerProcess> m_manager;  // last, so that the process ends before its folders go
};

TEST_F(LocalInputsTest, FifoInTheStoreAndEndlessLanguageFilesNeitherHangNorExhaustTheProgram) {
    const std::string fifo = m_home.file("share/halden-manager/certstores/My/") + kFifoEntry;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* name : {"haldenmgr_EN.lng", "haldenmgr_VI.lng"}) {
        fs::create_symlink("/dev/zero", m_install.file(std::string("lang/") + name));
    }

    ManagerProcess& manager = Start();
    // The store is swept before the main window is built, and the window's texts come from the language
    // file: with both refused, the window is up.
    EXPECT_TRUE(Eventually([&] {
        return !manager.Running() ||
               (Logged("Certificate store entry " + fifo + " not read: not a regular file") &&
                Logged("Language file " + m_install.file("lang/haldenmgr_EN.lng") +
                       " not read: not a regular file"));
    })) << manager.Describe();
    ASSERT_TRUE(manager.Running()) << manager.Describe();

    // Told to end only once it handles the end of the session, as it does when its window shows.
    ASSERT_TRUE(test::RunsAsTheInstance(manager, m_runtime.file(test::kInstanceLock))) << manager.Describe();
    manager.Signal(SIGTERM);
    EXPECT_TRUE(manager.WaitForEnd() && manager.ExitedWithZero()) << manager.Describe();
    EXPECT_TRUE(test::IsFree(m_runtime.file(test::kInstanceLock)));
}

TEST_F(LocalInputsTest, TemporaryFilesOfInterruptedSavesAreGoneOnceTheProgramRuns) {
    ConfigRecord before;
    ASSERT_TRUE(m_store.Load(before));
    const std::string stale = m_data.file("HaldenManager.cfg.k3Xq9Z");
    test::WriteFileBytes(stale, test::ReadFileBytes(m_data.file("HaldenManager.cfg")));

    ManagerProcess& manager = Start();
    EXPECT_TRUE(Eventually([&] { return !manager.Running() || !test::FileExists(stale); }))
        << manager.Describe();
    EXPECT_FALSE(test::FileExists(stale));
    ASSERT_TRUE(manager.Running()) << manager.Describe();

    // Told to end only once it handles the end of the session, as it does when its window shows.
    ASSERT_TRUE(test::RunsAsTheInstance(manager, m_runtime.file(test::kInstanceLock))) << manager.Describe();
    manager.Signal(SIGTERM);
    EXPECT_TRUE(manager.WaitForEnd() && manager.ExitedWithZero()) << manager.Describe();
    ConfigRecord after;
    ASSERT_TRUE(m_store.Load(after));
    EXPECT_EQ(after.restAPI.accessToken, before.restAPI.accessToken);
}

}  // namespace
}  // namespace halden
