// The command line of the real program: the questions it answers before it needs a display or the
// instance lock, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigStore.h"
#include "program/ProgramSupport.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using test::ManagerProcess;

struct Asked {
    const char* name;
    std::vector<std::string> arguments;
    bool display;  // Qt's offscreen platform, else no display of any kind
    int status;
    std::string output;  // the start of what it prints on its output
    std::string errors;  // the start of what it prints on its error output
};

class CommandLineProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(m_home.file("share")); }

    std::vector<std::string> Environment(bool display) const {
        std::vector<std::string> environment = test::SessionEnvironment(m_runtime.path(), m_home.path());
        if (!display) {
            // Without a platform to show windows on, a program that tried to would abort.
            std::erase_if(environment,
                          [](const std::string& entry) { return entry.rfind("QT_QPA_PLATFORM=", 0) == 0; });
        }
        return environment;
    }

    test::TempDir m_runtime;
    test::TempDir m_data;
    test::TempDir m_home;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()},
                                           {"Path", HALDEN_SOURCE_DIR "/resources"},
                                           {"CertStoreMachineRoot", m_home.file("machine-certstores")}}};
};

// Each while an instance runs and holds the lock: an answer needs no lock, and a refusal is no second start.
TEST_F(CommandLineProgramTest, AnswersAndRefusals) {
    ASSERT_TRUE(FileConfigStore(m_data.path()).Save(test::OfflineSignedInRecord()));
    const std::string instanceLock = m_runtime.file(test::kInstanceLock);
    ManagerProcess running({}, Environment(true), m_home.file("running.txt"));
    ASSERT_TRUE(test::RunsAsTheInstance(running, instanceLock)) << running.Describe();

    const Asked cases[] = {
        {"help", {"--help"}, false, 0, "Usage: halden-manager [--tray | --help | --version]\n", ""},
        {"version", {"--version"}, false, 0, "Halden Manager version 2.0\n", ""},
        {"version of a relaunch", {"--Restart", "--version"}, false, 0, "Halden Manager version 2.0\n", ""},
        {"unknown option",
         {"--bogus"},
         true,
         2,
         "",
         "halden-manager: unknown option: --bogus\nTry 'halden-manager --help'.\n"},
        {"unexpected argument",
         {"--Restart", "notes.txt"},
         true,
         2,
         "",
         "halden-manager: unexpected argument: notes.txt\n"},
    };
    int run = 0;
    for (const Asked& asked : cases) {
        SCOPED_TRACE(asked.name);
        ++run;
        const std::string output = m_home.file("output-" + std::to_string(run) + ".txt");
        const std::string errors = m_home.file("errors-" + std::to_string(run) + ".txt");
        ManagerProcess manager(asked.arguments, Environment(asked.display), output, std::nullopt, errors);
        ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
        EXPECT_EQ(manager.ExitStatus(), asked.status) << manager.Describe();
        const std::string printed = test::ReadFileBytes(output);
        const std::string complained = test::ReadFileBytes(errors);
        EXPECT_EQ(printed.substr(0, asked.output.size()), asked.output) << manager.Describe();
        EXPECT_EQ(printed.empty(), asked.output.empty()) << manager.Describe();
        EXPECT_EQ(complained.substr(0, asked.errors.size()), asked.errors) << manager.Describe();
        EXPECT_EQ(complained.empty(), asked.errors.empty()) << manager.Describe();
    }
    EXPECT_TRUE(running.Running()) << running.Describe();
    EXPECT_TRUE(test::HoldsLock(running.pid(), instanceLock));
}

}  // namespace
}  // namespace halden
