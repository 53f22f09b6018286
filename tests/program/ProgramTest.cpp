// The real program, started as a person starts it: one instance per session, the order of a relaunch,
// and what the configuration file holds once the session has ended the program.
//
// Each test is a session of its own: a private runtime folder (where the instance locks live), a data
// folder, a home, and the offscreen platform, so that a manager running on the machine never meets ours.
// Whether a process holds or waits for a lock is read from /proc/locks, which does not disturb the locks
// the way probing them with flock would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/LocalTime.h"
#include "config/ConfigFile.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "support/LocalServiceClient.h"
#include "support/RawHttpServer.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The lock files of the two named mutexes in the runtime folder.
constexpr char kInstanceLock[] = "22C3A6D0-2A7D-433b-A37A-440F697B3D65.lock";
constexpr char kRelaunchLock[] = "17547595-3128-4503-9BA8-C357B43B16D9.lock";

// Bounds for conditions we poll: generous, so that a loaded machine only makes a test slower.
constexpr auto kGenerousLimit = 30s;
constexpr auto kPollInterval = 10ms;
// How long a process must keep waiting to count as waiting: about order, not speed.
constexpr auto kObservation = 400ms;

// Nowhere: a signed-in session must show its window without calling the service at all, and must not
// reach a local service that happens to run on the machine.
constexpr char kUnreachableService[] = "http://127.0.0.1:9/pellin/v1";

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = kGenerousLimit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

template <typename Condition>
bool HoldsThroughout(Condition condition, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        if (!condition()) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return condition();
}

// One flock of /proc/locks: "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", with "->"
// after the ordinal for a process that is blocked waiting for it.
struct FlockEntry {
    pid_t pid = 0;
    ino_t inode = 0;
    bool waiting = false;
};

std::vector<FlockEntry> FlockEntries() {
    std::vector<FlockEntry> entries;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string ordinal, type, mode, access, device;
        FlockEntry entry;
        fields >> ordinal >> type;
        if (type == "->") {
            entry.waiting = true;
            fields >> type;
        }
        fields >> mode >> access >> entry.pid >> device;
        if (!fields || type != "FLOCK") {
            continue;
        }
        entry.inode = static_cast<ino_t>(std::stoull(device.substr(device.rfind(':') + 1)));
        entries.push_back(entry);
    }
    return entries;
}

bool HasFlockEntry(pid_t pid, const std::string& path, bool waiting) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        return false;
    }
    for (const FlockEntry& entry : FlockEntries()) {
        if (entry.pid == pid && entry.inode == file.st_ino && entry.waiting == waiting) {
            return true;
        }
    }
    return false;
}

bool HoldsLock(pid_t pid, const std::string& path) {
    return HasFlockEntry(pid, path, false);
}
bool WaitsForLock(pid_t pid, const std::string& path) {
    return HasFlockEntry(pid, path, true);
}

bool HasFileOpen(pid_t pid, const std::string& path) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(fd.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// Whether the process has its own handlers for the signals that end a session (SigCgt of its status).
bool CatchesSessionEnd(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const std::uint64_t caught = std::stoull(line.substr(7), nullptr, 16);
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
                if (((caught >> (signal - 1)) & 1U) == 0) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// The lock an old instance holds while it starts its successor, taken here by the test instead.
class HeldLock {
public:
    explicit HeldLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return m_held; }
    void Release() {
        ::flock(m_fd, LOCK_UN);
        m_held = false;
    }

private:
    int m_fd;
    bool m_held = false;
};

// One run of halden-manager. A process still running when the test ends is killed and reaped, whatever
// the test asserted.
class ManagerProcess {
public:
    ManagerProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   std::string outputPath)
        : m_outputPath(std::move(outputPath)) {
        std::vector<std::string> argv = {HALDEN_MANAGER_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        // The child starts with no blocked signals and the default action for those that end a session,
        // whatever the test runner left behind.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t ending;
        sigemptyset(&none);
        sigemptyset(&ending);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&ending, signal);
        }
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &ending);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argvPointers = Pointers(argv);
        std::vector<char*> environmentPointers = Pointers(environment);
        m_spawnError = posix_spawn(&m_pid, argv[0].c_str(), &files, &attributes, argvPointers.data(),
                                   environmentPointers.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        if (m_spawnError != 0) {
            m_ended = true;
        }
    }

    ~ManagerProcess() {
        if (!m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
    }
    ManagerProcess(const ManagerProcess&) = delete;
    ManagerProcess& operator=(const ManagerProcess&) = delete;

    bool started() const { return m_spawnError == 0; }
    pid_t pid() const { return m_pid; }

    bool Running() {
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_ended = true;
        }
        return !m_ended;
    }

    bool WaitForEnd() {
        return Eventually([this] { return !Running(); });
    }

    void Signal(int signal) const {
        if (!m_ended) {
            ::kill(m_pid, signal);
        }
    }

    bool ExitedWithZero() const { return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }

    // For failure messages: how it ended and what it printed.
    std::string Describe() const {
        std::ostringstream text;
        text << "halden-manager (pid " << m_pid << ") ";
        if (m_spawnError != 0) {
            text << "could not be started: error " << m_spawnError;
        } else if (!m_ended) {
            text << "is running";
        } else if (WIFEXITED(m_status)) {
            text << "exited with status " << WEXITSTATUS(m_status);
        } else if (WIFSIGNALED(m_status)) {
            text << "was ended by signal " << WTERMSIG(m_status);
        }
        text << "; its output:\n" << test::ReadFileBytes(m_outputPath);
        return text.str();
    }

private:
    static std::vector<char*> Pointers(const std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (const std::string& text : strings) {
            pointers.push_back(const_cast<char*>(text.c_str()));
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    std::string m_outputPath;
    pid_t m_pid = -1;
    int m_spawnError = 0;
    int m_status = 0;
    bool m_ended = false;
};

std::string EnvironmentValue(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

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
    void SetUp() override {
        fs::create_directories(m_home.file("share"));
        ConfigRecord record;
        record.restAPI.service_url = kUnreachableService;
        record.restAPI.username = "an.nguyen";
        record.restAPI.owner_fullname = "An Nguyen";
        record.restAPI.accessToken = "access-token-of-this-session";
        record.restAPI.refreshToken = "refresh-token-of-this-session";
        // Signed in a moment ago, with a token that lives an hour and a sign-in without time limit: the
        // main window shows without a login dialog and without a call to the service.
        record.restAPI.lifeTime = 3600;
        record.restAPI.loginedTime = FormatLocalTime(std::time(nullptr));
        record.cache.requireLogin = false;
        record.cache.owner_timeCache = -1;
        m_signedIn = record;
    }

    // On the offscreen platform, or on the X display `display` (":N") when one is given.
    ManagerProcess& Start(const std::vector<std::string>& arguments = {}, const std::string& display = {}) {
        const std::vector<std::string> environment = {
            "XDG_CONFIG_DIRS=" + EnvironmentValue("XDG_CONFIG_DIRS", ""),
            "XDG_RUNTIME_DIR=" + m_runtime.path(),
            "XDG_DATA_HOME=" + m_home.file("share"),
            "HOME=" + m_home.path(),
            "PATH=" + EnvironmentValue("PATH", "/usr/bin:/bin"),
            "LANG=C.UTF-8",
            display.empty() ? "QT_QPA_PLATFORM=offscreen" : "DISPLAY=" + display,
        };
        const std::string output = m_home.file("output-" + std::to_string(m_processes.size() + 1) + ".txt");
        m_processes.push_back(std::make_unique<ManagerProcess>(arguments, environment, output));
        return *m_processes.back();
    }

    std::string InstanceLock() const { return m_runtime.file(kInstanceLock); }
    std::string RelaunchLock() const { return m_runtime.file(kRelaunchLock); }

    // Running as the one instance, its handling of the session's end in place (it comes just before the
    // main window shows): a signal sent now takes the way out through the exit sequence.
    bool RunsAsTheInstance(ManagerProcess& manager) {
        return Eventually([&] {
                   return !manager.Running() ||
                          (HoldsLock(manager.pid(), InstanceLock()) && CatchesSessionEnd(manager.pid()));
               }) &&
               manager.Running();
    }

    test::TempDir m_runtime;
    test::TempDir m_data;
    test::TempDir m_home;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()},
         {"Path", HALDEN_SOURCE_DIR "/resources"},
         {"CertStoreMachineRoot", m_home.file("machine-certstores")}}};
    ConfigRecord m_signedIn;
    // Last, so that the processes are ended before their folders are removed.
    std::vector<std::unique_ptr<ManagerProcess>> m_processes;
};

TEST_F(ProgramTest, SecondInstanceLeavesAtOnceAndTheFirstKeepsRunning) {
    ASSERT_TRUE(SaveConfig(m_signedIn));
    ManagerProcess& first = Start();
    ASSERT_TRUE(RunsAsTheInstance(first)) << first.Describe();

    ManagerProcess& second = Start();
    ASSERT_TRUE(second.WaitForEnd()) << second.Describe();
    EXPECT_TRUE(second.ExitedWithZero()) << second.Describe();

    EXPECT_TRUE(first.Running()) << first.Describe();
    EXPECT_TRUE(HoldsLock(first.pid(), InstanceLock()));
}

TEST_F(ProgramTest, RelaunchedInstanceStartsOnlyOnceTheRelaunchLockIsFree) {
    ASSERT_TRUE(SaveConfig(m_signedIn));
    HeldLock relaunch(RelaunchLock());  // as the old instance holds it while it starts the new one
    ASSERT_TRUE(relaunch.held());

    ManagerProcess& relaunched = Start({"--Restart"});
    ASSERT_TRUE(Eventually([&] {
        return !relaunched.Running() || WaitsForLock(relaunched.pid(), RelaunchLock()) ||
               HoldsLock(relaunched.pid(), InstanceLock());
    }));
    EXPECT_TRUE(WaitsForLock(relaunched.pid(), RelaunchLock())) << relaunched.Describe();
    EXPECT_TRUE(HoldsThroughout(
        [&] { return relaunched.Running() && !HoldsLock(relaunched.pid(), InstanceLock()); }, kObservation))
        << "a relaunched instance must not start while its predecessor is still starting it\n"
        << relaunched.Describe();

    relaunch.Release();
    EXPECT_TRUE(RunsAsTheInstance(relaunched)) << relaunched.Describe();
}

TEST_F(ProgramTest, RelaunchedInstanceTakesOverWhenItsPredecessorEnds) {
    ASSERT_TRUE(SaveConfig(m_signedIn));
    ManagerProcess& predecessor = Start();
    ASSERT_TRUE(RunsAsTheInstance(predecessor)) << predecessor.Describe();

    ManagerProcess& relaunched = Start({"--Restart"});
    // Past the relaunch lock, it has come to the instance lock, and there it waits.
    ASSERT_TRUE(
        Eventually([&] { return !relaunched.Running() || HasFileOpen(relaunched.pid(), InstanceLock()); }));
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
    ASSERT_TRUE(SaveConfig(stored));
    ManagerProcess& manager = Start();
    ASSERT_TRUE(RunsAsTheInstance(manager)) << manager.Describe();

    manager.Signal(GetParam().signal);
    ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
    EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();

    ConfigRecord after;
    ASSERT_TRUE(LoadConfig(after));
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

// An X display of the test's own (Xvfb), for the tests that need to press a button of the real program.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, ready[1], 3);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                              "1280x800x24", "-nolisten",  "tcp", nullptr};
        const int spawned = posix_spawnp(&m_pid, argv[0], &files, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&files);
        ::close(ready[1]);
        if (spawned != 0) {
            m_pid = -1;
            ::close(ready[0]);
            return;
        }
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        char byte = 0;
        while (::read(ready[0], &byte, 1) == 1 && byte != '\n') {
            number += byte;
        }
        ::close(ready[0]);
        if (!number.empty()) {
            m_display = ":" + number;
        }
    }
    ~VirtualDisplay() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& display() const { return m_display; }

    // What xdotool prints for `arguments` on this display (its arguments are the test's own words).
    std::string Xdotool(const std::string& arguments) const {
        const std::string command = "DISPLAY=" + m_display + " xdotool " + arguments + " 2>/dev/null";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            ::pclose(pipe);
        }
        return output;
    }

    // The id of the first visible window whose name matches the regular expression `name`; empty if none.
    std::string FindWindow(const std::string& name) const {
        const std::string ids = Xdotool("search --onlyvisible --name '" + name + "'");
        return ids.substr(0, ids.find('\n'));
    }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

bool HasProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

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
    if (!HasProgram("Xvfb") || !HasProgram("xdotool")) {
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh installs them)";
    }
    VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    test::LocalServiceClient service;
    const auto signIn = service.SignIn("an.nguyen", "Halden#2026");
    ASSERT_EQ(signIn.error(), 0) << signIn.body;
    ConfigRecord record = m_signedIn;
    record.restAPI.service_url = service.service().serviceUrl();
    record.restAPI.accessToken = signIn.json.at("accessToken").as_string();
    record.restAPI.refreshToken = signIn.json.at("refreshToken").as_string();
    record.proxy.enabled = false;
    ASSERT_TRUE(SaveConfig(record));
    const std::string myStore = m_home.file("share/halden-manager/certstores/My");

    ManagerProcess& manager = Start({}, screen.display());
    // Without a provider registry only the EC credential is filed: one is enough here.
    ASSERT_TRUE(Eventually([&] { return !manager.Running() || EntriesIn(myStore) > 0; }))
        << "the credentials of the demo user were not filed\n"
        << manager.Describe() << "\nits log:\n"
        << test::ReadLogs(m_data.path());
    std::string mainWindow;
    ASSERT_TRUE(Eventually([&] { return !(mainWindow = screen.FindWindow("^Halden Manager \\|")).empty(); }));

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
    ASSERT_TRUE(LoadConfig(after));
    EXPECT_TRUE(after.cache.requireLogin) << "the lost sign-in is saved";
    EXPECT_TRUE(after.certStorage.empty());
    EXPECT_TRUE(HoldsThroughout(
        [&] {
            HeldLock probe(InstanceLock());
            return probe.held();
        },
        kObservation))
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
    ASSERT_TRUE(SaveConfig(record));

    ManagerProcess& manager = Start();
    ASSERT_TRUE(RunsAsTheInstance(manager)) << manager.Describe();
    holding.WaitForRequests(1);
    ASSERT_NE(holding.requests()[0].find("/pellin/v1/credentials/list"), std::string::npos);

    manager.Signal(SIGTERM);
    ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
    EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();
    ConfigRecord after;
    ASSERT_TRUE(LoadConfig(after));
    EXPECT_TRUE(after.certStorage.empty()) << "the exit sequence did not run";
    EXPECT_FALSE(after.cache.requireLogin) << "a cancelled call is no lost sign-in";
}

}  // namespace
}  // namespace halden
