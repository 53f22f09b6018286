// The real program meeting what a crash or a hostile neighbour can leave among its local inputs: a FIFO
// in the "My" store, language files linked to /dev/zero, temporary files of saves cut short. It must
// start, show its window, end on SIGTERM and leave its instance lock behind it free.
//
// Each test is a session of its own (runtime folder, data folder, home, the offscreen platform), like the
// tests of ProgramTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/LocalTime.h"
#include "config/ConfigFile.h"
#include "config/ConfigRecord.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kInstanceLock[] = "22C3A6D0-2A7D-433b-A37A-440F697B3D65.lock";
constexpr char kUnreachableService[] = "http://127.0.0.1:9/pellin/v1";
constexpr char kFifoEntry[] = "0123456789ABCDEF0123456789ABCDEF01234567.json";
// The program needs a small part of this; a read that never ends meets the limit instead of taking the
// machine's memory, and the test fails rather than the machine.
constexpr rlim_t kAddressSpaceLimit = rlim_t{4} << 30;

constexpr auto kGenerousLimit = 30s;
constexpr auto kPollInterval = 10ms;

template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = Clock::now() + kGenerousLimit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// One run of halden-manager, killed and reaped at the end of the test if it is still running.
class Manager {
  public:
    Manager(const std::vector<std::string>& environment, const std::string& outputPath)
        : m_output(outputPath) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t ending;
        sigemptyset(&none);
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &ending);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv = {const_cast<char*>(HALDEN_MANAGER_BINARY), nullptr};
        std::vector<char*> envp;
        for (const std::string& variable : environment) {
            envp.push_back(const_cast<char*>(variable.c_str()));
        }
        envp.push_back(nullptr);
        m_ended = posix_spawn(&m_pid, argv[0], &files, &attributes, argv.data(), envp.data()) != 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        if (!m_ended) {
            const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
            ::prlimit(m_pid, RLIMIT_AS, &limit, nullptr);
        }
    }
    ~Manager() {
        if (!m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    bool Running() {
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_ended = true;
        }
        return !m_ended;
    }
    void Terminate() const {
        if (!m_ended) {
            ::kill(m_pid, SIGTERM);
        }
    }
    bool EndedWithZero() {
        return Eventually([this] { return !Running(); }) && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
    }
    std::string Describe() const {
        std::ostringstream text;
        text << "halden-manager (pid " << m_pid << ") ";
        if (!m_ended) {
            text << "is running";
        } else if (WIFEXITED(m_status)) {
            text << "exited with status " << WEXITSTATUS(m_status);
        } else if (WIFSIGNALED(m_status)) {
            text << "was ended by signal " << WTERMSIG(m_status);
        }
        return text.str() + "; its output:\n" + test::ReadFileBytes(m_output);
    }

  private:
    std::string m_output;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// Free when nobody holds it: a next instance could start.
bool IsFree(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

class LocalInputsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_home.file("share/halden-manager/certstores/My"));
        fs::create_directories(m_install.file("lang"));
        // Signed in a moment ago: the main window shows without a login dialog or a call to the service.
        ConfigRecord record;
        record.restAPI.service_url = kUnreachableService;
        record.restAPI.username = "an.nguyen";
        record.restAPI.owner_fullname = "An Nguyen";
        record.restAPI.accessToken = "access-token-of-this-session";
        record.restAPI.refreshToken = "refresh-token-of-this-session";
        record.restAPI.lifeTime = 3600;
        record.restAPI.loginedTime = FormatLocalTime(std::time(nullptr));
        record.cache.requireLogin = false;
        record.cache.owner_timeCache = -1;
        ASSERT_TRUE(SaveConfig(record));
    }

    Manager& Start() {
        const char* settings = std::getenv("XDG_CONFIG_DIRS");
        const char* path = std::getenv("PATH");
        m_manager = std::make_unique<Manager>(
            std::vector<std::string>{
                std::string("XDG_CONFIG_DIRS=") + (settings != nullptr ? settings : ""),
                "XDG_RUNTIME_DIR=" + m_runtime.path(),
                "XDG_DATA_HOME=" + m_home.file("share"),
                "HOME=" + m_home.path(),
                std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
                "LANG=C.UTF-8",
                "QT_QPA_PLATFORM=offscreen",
            },
            m_home.file("output.txt"));
        return *m_manager;
    }

    bool Logged(const std::string& text) const {
        return test::ReadLogs(m_data.path()).find(text) != std::string::npos;
    }

    test::TempDir m_runtime;
    test::TempDir m_data;
    test::TempDir m_home;
    test::TempDir m_install;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()},
                                           {"Path", m_install.path()},
                                           {"CertStoreMachineRoot", m_home.file("machine-certstores")}}};
    std::unique_ptr<Manager> m_manager;  // last, so that the process ends before its folders go
};

TEST_F(LocalInputsTest, FifoInTheStoreAndEndlessLanguageFilesNeitherHangNorExhaustTheProgram) {
    const std::string fifo = m_home.file("share/halden-manager/certstores/My/") + kFifoEntry;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* name : {"haldenmgr_EN.lng", "haldenmgr_VI.lng"}) {
        fs::create_symlink("/dev/zero", m_install.file(std::string("lang/") + name));
    }

    Manager& manager = Start();
    // The store is swept before the main window is built, and the window's texts come from the language
    // file: with both refused, the window is up.
    EXPECT_TRUE(Eventually([&] {
        return !manager.Running() ||
               (Logged("Certificate store entry " + fifo + " not read: not a regular file") &&
                Logged("Language file " + m_install.file("lang/haldenmgr_EN.lng") +
                       " not read: not a regular file"));
    })) << manager.Describe();
    ASSERT_TRUE(manager.Running()) << manager.Describe();

    manager.Terminate();
    EXPECT_TRUE(manager.EndedWithZero()) << manager.Describe();
    EXPECT_TRUE(IsFree(m_runtime.file(kInstanceLock)));
}

TEST_F(LocalInputsTest, TemporaryFilesOfInterruptedSavesAreGoneOnceTheProgramRuns) {
    ConfigRecord before;
    ASSERT_TRUE(LoadConfig(before));
    const std::string stale = m_data.file("HaldenManager.cfg.k3Xq9Z");
    test::WriteFileBytes(stale, test::ReadFileBytes(m_data.file("HaldenManager.cfg")));

    Manager& manager = Start();
    EXPECT_TRUE(Eventually([&] { return !manager.Running() || !test::FileExists(stale); }))
        << manager.Describe();
    EXPECT_FALSE(test::FileExists(stale));
    ASSERT_TRUE(manager.Running()) << manager.Describe();

    manager.Terminate();
    EXPECT_TRUE(manager.EndedWithZero()) << manager.Describe();
    ConfigRecord after;
    ASSERT_TRUE(LoadConfig(after));
    EXPECT_EQ(after.restAPI.accessToken, before.restAPI.accessToken);
}

}  // namespace
}  // namespace halden
