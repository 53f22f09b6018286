/*
 * Starts the program under test, trayer and Xvfb with posix_spawn, and watches them from outside
 * through /proc, waitpid and shell tools. Lock questions go through one parser of /proc/locks,
 * whose entries are matched to a lock file by inode. ManagerProcess records the end of its child
 * when Running() reaps it, so the const queries know only what an earlier Running() or
 * WaitForEnd() saw. The display has to be up before a tray host or a program is pointed at it. The
 * destructors end what is still running, and a pid of -1 or a set m_ended keeps them from
 * signalling a process that is not theirs.
 */
#include "program/ProgramSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/SignedInSession.h"
#include "support/TestSupport.h"

namespace halden::test {

namespace {

namespace fs = std::filesystem;

// One flock of /proc/locks: "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", with "->"
// after the ordinal for a process that is blocked waiting for it.
struct FlockEntry {
    pid_t pid = 0;
    ino_t inode = 0;
    bool waiting = false;
};

// Takes a fresh snapshot at each call, so callers that wait for a change have to poll. If
// /proc/locks cannot be opened the result is empty, as if nobody held a lock.
std::vector<FlockEntry> FlockEntries() {
    std::vector<FlockEntry> entries;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string ordinal, type, mode, access, device;
        FlockEntry entry;
        fields >> ordinal >> type;
        // A blocked line has one more field: in "1: -> FLOCK ADVISORY WRITE 77 08:01:1234 0 EOF"
        // the arrow stands where the type is expected, so the type is read again.
        if (type == "->") {
            entry.waiting = true;
            fields >> type;
        }
        fields >> mode >> access >> entry.pid >> device;
        // Tested before the inode is converted: other kinds of lock (POSIX) and lines that do not
        // parse are dropped here, so stoull sees only the device field of a complete flock line.
        if (!fields || type != "FLOCK") {
            continue;
        }
        // The inode is the decimal number after the last colon: "08:01:1234" gives 1234.
        entry.inode = static_cast<ino_t>(std::stoull(device.substr(device.rfind(':') + 1)));
        entries.push_back(entry);
    }
    return entries;
}

bool HasFlockEntry(pid_t pid, const std::string& path, bool waiting) {
    struct stat file {};
    // Without the file there is no inode to compare, so a lock file not yet created counts as
    // neither held nor waited for.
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

}  // namespace

std::vector<pid_t> LockHolders(const std::string& path) {
    std::vector<pid_t> holders;
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        return holders;
    }
    for (const FlockEntry& entry : FlockEntries()) {
        // Waiting processes appear with the same inode; leaving them out keeps InstanceReaper from
        // killing a process that is merely queued for the lock.
        if (entry.inode == file.st_ino && !entry.waiting) {
            holders.push_back(entry.pid);
        }
    }
    return holders;
}

namespace {

// Builds the null-terminated array that the spawn calls expect. The pointers borrow the text of
// `strings`, which must outlive the result and stay unchanged; a temporary argument would leave
// them dangling.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string EnvironmentValue(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
// The variable that carries the memory limit has to be the one the active sanitizer reads.
constexpr char kSanitizerOptions[] = "TSAN_OPTIONS";
#else
constexpr char kSanitizerOptions[] = "ASAN_OPTIONS";
#endif
constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                               "TSAN_OPTIONS"};

// A sanitizer reserves terabytes of address space for its shadow memory at start, so a limit on the
// address space stops a sanitized program from starting; its own limit on resident memory ends it
// instead, with a report.
void LimitSanitizedMemory(std::vector<std::string>& environment, rlim_t bytes) {
    // Shifting by 20 turns bytes into mebibytes: 536870912 becomes hard_rss_limit_mb=512.
    const std::string option = "hard_rss_limit_mb=" + std::to_string(bytes >> 20);
    const std::string prefix = std::string(kSanitizerOptions) + "=";
    for (std::string& entry : environment) {
        if (entry.starts_with(prefix)) {
            // Options are separated by colons, so existing ones are kept:
            // "ASAN_OPTIONS=log_path=x" becomes "ASAN_OPTIONS=log_path=x:hard_rss_limit_mb=512". A
            // second entry for the same variable would leave it open which one counts.
            entry += ":" + option;
            return;
        }
    }
    environment.push_back(prefix + option);
}

}  // namespace

bool HoldsLock(pid_t pid, const std::string& path) {
    return HasFlockEntry(pid, path, false);
}

bool WaitsForLock(pid_t pid, const std::string& path) {
    return HasFlockEntry(pid, path, true);
}

bool HasFileOpen(pid_t pid, const std::string& path) {
    std::error_code error;
    // With the error code, a process that is gone gives an empty iteration and so false, not an
    // exception.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // The link holds the path as the kernel resolved it, so `path` must be absolute and free
        // of symbolic links to match. A descriptor closed in the meantime reads as an empty path.
        if (fs::read_symlink(fd.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// Reads SigCgt of the process's status.
bool CatchesSessionEnd(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            // The mask is hexadecimal, with signal n at bit n - 1: SIGHUP (1) is 0x1, SIGINT (2)
            // is 0x2 and SIGTERM (15) is 0x4000, so a process catching all three has at least the
            // bits of 0x4003.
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

bool IsFree(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // A lock file that was never created cannot be held. Any other failure to open counts as
        // not free.
        return errno == ENOENT;
    }
    // The probe itself takes the lock for a moment when it is free, and closing the descriptor
    // gives it back. LOCK_NB makes a held lock an immediate answer instead of a wait.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// An flock belongs to the open file, which a spawned child would share through an inherited
// descriptor; O_CLOEXEC keeps the lock with the test alone.
HeldLock::HeldLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

HeldLock::~HeldLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Only unlocks: the descriptor stays open until the destructor closes it, and the lock file stays
// on disk.
void HeldLock::Release() {
    ::flock(m_fd, LOCK_UN);
    m_held = false;
}

std::vector<std::string> SessionEnvironment(const std::string& runtimeFolder, const std::string& homeFolder,
                                            const std::string& display) {
    // This is the complete environment of the child, not an addition to the test's own: a variable
    // not listed here does not reach the program.
    std::vector<std::string> environment = {
        "XDG_CONFIG_DIRS=" + EnvironmentValue("XDG_CONFIG_DIRS", ""),
        "XDG_RUNTIME_DIR=" + runtimeFolder,
        "XDG_DATA_HOME=" + homeFolder + "/share",
        "HOME=" + homeFolder,
        "PATH=" + EnvironmentValue("PATH", "/usr/bin:/bin"),
        "LANG=C.UTF-8",
        display.empty() ? "QT_QPA_PLATFORM=offscreen" : "DISPLAY=" + display,
    };
    // Whoever runs the tests of a sanitizer tree may have asked for more (a log path, say).
    for (const char* name : kSanitizerVariables) {
        if (const char* value = std::getenv(name); value != nullptr) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}

ConfigRecord OfflineSignedInRecord() {
    // ProgramEndTest compares these two tokens literally with what the configuration file holds
    // after the exit, so they must change together.
    ConfigRecord record =
        SignedInRecord(kUnreachableService, "access-token-of-this-session", "refresh-token-of-this-session");
    record.restAPI.owner_fullname = "An Nguyen";
    return record;
}

ManagerProcess::ManagerProcess(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, std::string outputPath,
                               std::optional<rlim_t> addressSpaceLimit, std::string errorPath)
    : m_outputPath(std::move(outputPath)), m_errorPath(std::move(errorPath)) {
    std::vector<std::string> argv = {HALDEN_MANAGER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    // The child carries out these actions in the order they are added.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (m_errorPath.empty()) {
        // Must follow the opening of descriptor 1, since it copies whatever 1 is at that point;
        // both streams then land in the output file.
        posix_spawn_file_actions_adddup2(&files, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&files, 2, m_errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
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
    // Without these flags posix_spawn ignores the mask and the default set prepared above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<std::string> childEnvironment = environment;
    // Must come before the environment pointers are taken: it may lengthen an entry or grow the
    // vector, either of which can move the text they point to.
    if (kSanitized && addressSpaceLimit) {
        LimitSanitizedMemory(childEnvironment, *addressSpaceLimit);
    }
    std::vector<char*> environmentPointers = Pointers(childEnvironment);
    // The error comes back as the return value, not in errno; started() and Describe() read it
    // from m_spawnError.
    m_spawnError = posix_spawn(&m_pid, argv[0].c_str(), &files, &attributes, argvPointers.data(),
                               environmentPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (m_spawnError != 0) {
        // There is no child to wait for. Marking it ended keeps Signal() and the destructor from
        // using a pid that was never set: kill with -1 reaches every process the user may signal.
        m_ended = true;
    } else if (addressSpaceLimit && !kSanitized) {
        // posix_spawn has no attribute for resource limits, so the limit is put on the child from
        // outside once it exists. Soft and hard limit are equal, so an unprivileged child cannot
        // raise it again.
        const rlimit limit{*addressSpaceLimit, *addressSpaceLimit};
        ::prlimit(m_pid, RLIMIT_AS, &limit, nullptr);
    }
}

ManagerProcess::~ManagerProcess() {
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows does not depend on
    // the program's cooperation.
    if (!m_ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
    }
}

bool ManagerProcess::Running() {
    // WNOHANG returns 0 while the child runs and its pid once, when it is reaped. From then on
    // m_status is final and the pid may be given to another process, so m_ended stops further
    // calls on it.
    if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_ended = true;
    }
    return !m_ended;
}

bool ManagerProcess::WaitForEnd() {
    return Eventually([this] { return !Running(); });
}

void ManagerProcess::Signal(int signal) const {
    if (!m_ended) {
        ::kill(m_pid, signal);
    }
}

bool ManagerProcess::ExitedWithZero() const {
    return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

int ManagerProcess::ExitStatus() const {
    // The m_ended test comes first because m_status starts at 0, which would otherwise read as a
    // clean exit of a program still running.
    return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

std::string ManagerProcess::Describe() const {
    std::ostringstream text;
    text << "halden-manager (pid " << m_pid << ") ";
    if (m_spawnError != 0) {
        text << "could not be started: error " << m_spawnError;
    } else if (!m_ended) {
        // Also said of a process that has ended without Running() having noticed yet.
        text << "is running";
    } else if (WIFEXITED(m_status)) {
        text << "exited with status " << WEXITSTATUS(m_status);
    } else if (WIFSIGNALED(m_status)) {
        text << "was ended by signal " << WTERMSIG(m_status);
    }
    text << "; its output:\n" << ReadFileBytes(m_outputPath);
    if (!m_errorPath.empty()) {
        text << "\nits error output:\n" << ReadFileBytes(m_errorPath);
    }
    return text.str();
}

bool RunsAsTheInstance(ManagerProcess& manager, const std::string& instanceLock) {
    // Polling stops early when the program dies, rather than using up the limit; the second
    // Running() then tells that case from success.
    return Eventually([&] {
               return !manager.Running() ||
                      (HoldsLock(manager.pid(), instanceLock) && CatchesSessionEnd(manager.pid()));
           }) &&
           manager.Running();
}

InstanceReaper::~InstanceReaper() {
    // The holders are not children of the test, so they are killed without a waitpid.
    for (const pid_t pid : LockHolders(m_lockPath)) {
        ::kill(pid, SIGKILL);
    }
}

VirtualDisplay::VirtualDisplay() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Matches "-displayfd 3" below. The copy at 3 stays open in Xvfb, while the pipe's own
    // descriptors close on exec.
    posix_spawn_file_actions_adddup2(&files, ready[1], 3);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: by default the server resets when its last client leaves, and a program connecting in
    // that moment (a relaunched manager, with no tray host on the display) is turned away.
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                          "1280x800x24", "-nolisten",  "tcp", "-noreset", nullptr};
    const int spawned = posix_spawnp(&m_pid, argv[0], &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(ready[1]);
    if (spawned != 0) {
        // After a failed spawn the pid is unspecified; -1 tells the destructor there is nothing to
        // end.
        m_pid = -1;
        ::close(ready[0]);
        return;
    }
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    char byte = 0;
    // Stops at the newline, or at end of file if Xvfb exits without a number. End of file can
    // arrive only because this process closed its own copy of the write end above.
    while (::read(ready[0], &byte, 1) == 1 && byte != '\n') {
        number += byte;
    }
    ::close(ready[0]);
    // With no number m_display stays empty, which is how callers see that the display did not
    // start.
    if (!number.empty()) {
        m_display = ":" + number;
    }
}

VirtualDisplay::~VirtualDisplay() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string VirtualDisplay::Output(const std::string& command) const {
    // Exported rather than put in front of the command, so that it also reaches programs inside
    // loops, pipes and substitutions, as FindWindowWithRole needs.
    const std::string withDisplay = "export DISPLAY=" + m_display + "; " + command;
    std::string output;
    if (FILE* pipe = ::popen(withDisplay.c_str(), "r")) {
        char buffer[256];
        // Lines longer than the buffer arrive in pieces and are joined again by the appending.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

std::string VirtualDisplay::Xdotool(const std::string& arguments) const {
    return Output("xdotool " + arguments + " 2>/dev/null");
}

std::string VirtualDisplay::FindWindow(const std::string& name) const {
    const std::string ids = Xdotool("search --onlyvisible --name '" + name + "'");
    // Keeps the first line: "123\n456\n" gives "123". With no match find returns npos and the
    // empty string stays empty.
    return ids.substr(0, ids.find('\n'));
}

std::string VirtualDisplay::FindWindowWithRole(const std::string& role) const {
    // One shell for the whole search: the tests ask this in a tight loop.
    const std::string ids = Output(
        "for w in $(xdotool search --onlyvisible --classname . 2>/dev/null); do "
        "xprop -id \"$w\" WM_WINDOW_ROLE 2>/dev/null | grep -qx "
        "'WM_WINDOW_ROLE(STRING) = \"" +
        role + "\"' && echo \"$w\"; done");
    return ids.substr(0, ids.find('\n'));
}

std::string VirtualDisplay::FindDockedWindow(const std::string& instance) const {
    // Without a window manager the windows of the screen are children of the root; a docked icon is not.
    const std::string pattern = "--classname '^" + instance + "$'";
    std::istringstream all(Xdotool("search --onlyvisible " + pattern));
    const std::string topLevel = Xdotool("search --onlyvisible --maxdepth 1 " + pattern);
    std::string id;
    while (std::getline(all, id)) {
        // The newlines on both sides compare whole ids: window 12 is not mistaken for 123. If all
        // windows are "12\n34\n" and the top level is "34\n", 12 is the docked one.
        if (!id.empty() && ("\n" + topLevel).find("\n" + id + "\n") == std::string::npos) {
            return id;
        }
    }
    return {};
}

TrayHost::TrayHost(const VirtualDisplay& screen) {
    // Now and then trayer never maps its panel on a fresh display (seen on a loaded machine, more often
    // under the sanitizers): a new one is started in its place, a few times at most.
    for (int attempt = 0; attempt < 3 && !m_ready; ++attempt) {
        // Does nothing on the first attempt; later it ends the trayer that never showed a panel,
        // so that two do not compete for the tray.
        Stop();
        if (!Spawn(screen)) {
            return;
        }
        // It takes the tray's selection before it maps its panel.
        m_ready = Eventually(
            [&] {
                return !screen.Xdotool("search --onlyvisible --class trayer").empty() ||
                       ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
            },
            std::chrono::seconds(10));
        // The wait above also ends when trayer exits. It has been reaped by then, so signal 0,
        // which only checks that the process exists, fails.
        if (m_ready && ::kill(m_pid, 0) != 0) {
            m_pid = -1;  // it ended instead, and was reaped above
            m_ready = false;
        }
    }
}

bool TrayHost::Spawn(const VirtualDisplay& screen) {
    const std::string display = "DISPLAY=" + screen.display();
    // Trayer gets DISPLAY and nothing else; posix_spawnp still finds it, because the search uses
    // the PATH of the test.
    std::vector<std::string> environment = {display};
    std::vector<std::string> argv = {"trayer", "--edge",  "top", "--align",  "right", "--widthtype",
                                     "pixel",  "--width", "120", "--height", "26"};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> environmentPointers = Pointers(environment);
    const int spawned = posix_spawnp(&m_pid, argv[0].c_str(), &files, nullptr, argvPointers.data(),
                                     environmentPointers.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

void TrayHost::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        // Lets Stop() run again, from the next attempt or the destructor, without signalling a pid
        // that is already reaped.
        m_pid = -1;
    }
}

TrayHost::~TrayHost() {
    Stop();
}

bool HasProgram(const char* name) {
    // "command -v" is built into the shell and succeeds when the name resolves, without running
    // the program.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace halden::test
