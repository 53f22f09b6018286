#pragma once

// Running the real program in a session of the test's own: its process, the locks it holds or waits for,
// and an X display for the tests that press its buttons.
//
// Whether a process holds or waits for a lock is read from /proc/locks, which does not disturb the locks
// the way probing them with flock would.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigRecord.h"

namespace halden::test {

// The lock files of the two named mutexes in the runtime folder.
inline constexpr char kInstanceLock[] = "22C3A6D0-2A7D-433b-A37A-440F697B3D65.lock";
inline constexpr char kRelaunchLock[] = "17547595-3128-4503-9BA8-C357B43B16D9.lock";

// Nowhere: a signed-in session must show its window without calling the service at all, and must not
// reach a local service that happens to run on the machine.
inline constexpr char kUnreachableService[] = "http://127.0.0.1:9/pellin/v1";

// Bounds for conditions we poll: generous, so that a loaded machine only makes a test slower.
inline constexpr std::chrono::milliseconds kGenerousLimit = std::chrono::seconds{30};
inline constexpr std::chrono::milliseconds kPollInterval{10};
// How long a process must keep waiting to count as waiting: about order, not speed.
inline constexpr std::chrono::milliseconds kObservation{400};

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = kGenerousLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

template <typename Condition>
bool HoldsThroughout(Condition condition, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (!condition()) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return condition();
}

bool HoldsLock(pid_t pid, const std::string& path);
bool WaitsForLock(pid_t pid, const std::string& path);
bool HasFileOpen(pid_t pid, const std::string& path);
// The processes that hold (not wait for) the lock at `path`. A relaunched instance is no child of the
// test: this is how a test finds it.
std::vector<pid_t> LockHolders(const std::string& path);
// Whether the process has its own handlers for the signals that end a session.
bool CatchesSessionEnd(pid_t pid);
// Free when nobody holds it: a next instance could start.
bool IsFree(const std::string& lockPath);

// The lock an old instance holds while it starts its successor, taken here by the test instead.
class HeldLock {
  public:
    explicit HeldLock(const std::string& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return m_held; }
    void Release();

  private:
    int m_fd;
    bool m_held = false;
};

// The environment of a session of the test's own: a runtime folder (where the instance locks live), a
// home with the user's data below "share", and the offscreen platform unless an X display (":N") is
// given. The machine settings are the ones the test's MachineSettingsScope put in place.
std::vector<std::string> SessionEnvironment(const std::string& runtimeFolder, const std::string& homeFolder,
                                            const std::string& display = {});

// The demo user signed in a moment ago at an unreachable service, with tokens of its own: the main
// window shows without a login dialog and without a call to the service.
ConfigRecord OfflineSignedInRecord();

// One run of halden-manager. A process still running when the test ends is killed and reaped, whatever
// the test asserted.
class ManagerProcess {
  public:
    // `addressSpaceLimit`: a read that never ends then meets the limit instead of taking the machine's
    // memory, and the test fails rather than the machine. The error output goes to `errorPath` when one is
    // given, else with the output.
    ManagerProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   std::string outputPath, std::optional<rlim_t> addressSpaceLimit = std::nullopt,
                   std::string errorPath = {});
    ~ManagerProcess();
    ManagerProcess(const ManagerProcess&) = delete;
    ManagerProcess& operator=(const ManagerProcess&) = delete;

    bool started() const { return m_spawnError == 0; }
    pid_t pid() const { return m_pid; }

    bool Running();
    bool WaitForEnd();
    void Signal(int signal) const;
    bool ExitedWithZero() const;
    // The exit status of a process that ended by exit(); -1 for anything else.
    int ExitStatus() const;
    // For failure messages: how it ended and what it printed.
    std::string Describe() const;

  private:
    std::string m_outputPath;
    std::string m_errorPath;
    pid_t m_pid = -1;
    int m_spawnError = 0;
    int m_status = 0;
    bool m_ended = false;
};

// Running as the one instance, its handling of the session's end in place (it comes just before the main
// window shows): a signal sent now takes the way out through the exit sequence.
bool RunsAsTheInstance(ManagerProcess& manager, const std::string& instanceLock);

// Ends the instances that still hold the test's instance lock when the test ends: an instance the program
// started itself (a relaunch) is no child of the test.
class InstanceReaper {
  public:
    explicit InstanceReaper(std::string lockPath) : m_lockPath(std::move(lockPath)) {}
    ~InstanceReaper();
    InstanceReaper(const InstanceReaper&) = delete;
    InstanceReaper& operator=(const InstanceReaper&) = delete;

  private:
    std::string m_lockPath;
};

// An X display of the test's own (Xvfb), for the tests that need to press a button of the real program.
class VirtualDisplay {
  public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& display() const { return m_display; }

    // What xdotool prints for `arguments` on this display (its arguments are the test's own words).
    std::string Xdotool(const std::string& arguments) const;
    // The id of the first visible window whose name matches the regular expression `name`; empty if none.
    std::string FindWindow(const std::string& name) const;
    // The id of the first visible window whose X window role is `role`; empty if none. The main window and
    // the login dialog share a caption before the sign-in: this tells them apart.
    std::string FindWindowWithRole(const std::string& role) const;
    // The id of the first visible window of the program whose X instance name is `instance` that sits
    // inside a window of another program (its icon docked in a tray); empty if none.
    std::string FindDockedWindow(const std::string& instance) const;

  private:
    // What the shell command prints, run with this display.
    std::string Output(const std::string& command) const;

    pid_t m_pid = -1;
    std::string m_display;
};

// A tray host (trayer) on an X display, for the tests that hide the main window into the tray.
class TrayHost {
  public:
    explicit TrayHost(const VirtualDisplay& screen);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Its panel is on the screen: an icon shown from now on docks at once.
    bool ready() const { return m_ready; }

  private:
    bool Spawn(const VirtualDisplay& screen);
    void Stop();

    pid_t m_pid = -1;
    bool m_ready = false;
};

bool HasProgram(const char* name);

}  // namespace halden::test
