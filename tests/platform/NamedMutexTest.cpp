/*
 * Exercises the named lock, the folder for runtime files and the helpers that start processes. The
 * lock is contested by two objects in one process and then by a forked child, with a pipe putting
 * the two processes in step. The process tests cover detection of the restart switch and a real
 * program start, observed through a file the started shell writes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

namespace halden::platform {
namespace {

// Each test names its own mutex, so that runs in parallel do not meet.
std::string UniqueName(const char* stem) {
    return std::string(stem) + "-" + std::to_string(::getpid());
}

// Two objects of the same name compete even inside one process, so ownership belongs to the object
// and not to the process. The timed attempt gives up with false after its 30 ms, and Unlock makes
// the name available to the other object at once.
TEST(NamedMutexTest, OneHolderAtATimeWithinTheSession) {
    const std::string name = UniqueName("one-holder");
    NamedMutex first(name);
    NamedMutex second(name);
    ASSERT_TRUE(first.TryLock());
    EXPECT_FALSE(second.TryLock());
    EXPECT_FALSE(second.LockFor(std::chrono::milliseconds(30)));
    first.Unlock();
    EXPECT_TRUE(second.TryLock());
}

TEST(NamedMutexTest, AnotherProcessHoldsItUntilItEnds) {
    const std::string name = UniqueName("other-process");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Neither process has a mutex object at the fork; each creates its own afterwards, so the
    // parent inherits no hold on the lock.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedMutex held(name);
        const char answer = held.TryLock() ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        // Keeps the child alive with the lock held until the signal arrives; returning instead
        // would run the rest of the test in the child as well.
        pause();
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has reported its attempt, so the parent's TryLock below cannot run
    // before the child holds the lock.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    NamedMutex mine(name);
    EXPECT_FALSE(mine.TryLock());
    kill(child, SIGKILL);  // no clean-up runs: the kernel still releases the lock
    // Waits for the child's actual end, since kill only sends the signal, and reaps it so that no
    // zombie remains.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.Lock());
    close(ready[0]);
    close(ready[1]);
}

TEST(NamedMutexTest, RuntimeFolderIsPrivate) {
    test::TempDir open;
    chmod(open.path().c_str(), 0755);
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_RUNTIME_DIR", open.path().c_str(), 1);
    const std::string folder = RuntimeFolder();
    // The variable is put back before the first assertion, because a failing ASSERT leaves the
    // test at once. Unset and empty are kept apart: a variable that was not set is removed again.
    if (previous != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, open.path()) << "a folder others can enter is not used";
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ProcessTest, RestartSwitchAnywhereInTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        bool relaunch;
    };
    // The switch is searched for as a piece of text in each argument, so even a folder named
    // --Restart in the program path counts. Letter case matters.
    const Case cases[] = {
        {{"halden-manager"}, false},
        {{"halden-manager", "--Restart"}, true},
        {{"/opt/--Restart/halden-manager"}, true},
        {{"halden-manager", "--restart"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasRestartSwitch(c.arguments), c.relaunch) << c.arguments.back();
    }
}

TEST(ProcessTest, StartsAProgramWithItsArguments) {
    test::TempDir dir;
    const std::string marker = dir.file("started");
    // With sh -c, the first word after the script becomes $0. Here "sh" fills that place,
    // --Restart is $1 and the marker path is $2, which shows that arguments arrive whole and in
    // order.
    ASSERT_TRUE(StartProcess("/bin/sh", {"-c", "echo \"$1\" > \"$2\"", "sh", "--Restart", marker}));
    // The shell runs on its own, so its result is polled for at most 500 times 10 ms, about 5
    // seconds. Waiting for content rather than existence matters, as the redirection creates the
    // file before echo writes to it.
    for (int i = 0; i < 500 && test::ReadFileBytes(marker).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test::ReadFileBytes(marker), "--Restart\n");
    EXPECT_FALSE(StartProcess(dir.file("no-such-program"), {}));
    EXPECT_EQ(OwnExecutable().substr(OwnExecutable().rfind('/') + 1), "platform_tests");
}

}  // namespace
}  // namespace halden::platform
