#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Relaunch.h"
#include "support/TestSupport.h"

namespace halden::platform {
namespace {

using std::chrono::milliseconds;

// Each test gets its own runtime folder, so that a manager running on this machine is never met.
class RelaunchTest : public ::testing::Test {
  protected:
    test::TempDir m_runtime;
    test::EnvironmentScope m_environment{{}, {{"XDG_RUNTIME_DIR", m_runtime.path()}}};
};

TEST_F(RelaunchTest, ASecondInstanceIsRefusedAtOnce) {
    const auto first = ClaimInstance(false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ClaimInstance(false), nullptr);
    EXPECT_EQ(ClaimInstance(true, milliseconds(50)), nullptr) << "a relaunch gives up after its limit";
}

TEST_F(RelaunchTest, ARelaunchedInstanceWaitsForItsPredecessorToEnd) {
    auto predecessor = ClaimInstance(false);
    ASSERT_NE(predecessor, nullptr);
    std::thread ending([&predecessor] {
        std::this_thread::sleep_for(milliseconds(100));
        predecessor.reset();  // the old process ends
    });
    const auto successor = ClaimInstance(true, milliseconds(30000));
    ending.join();
    EXPECT_NE(successor, nullptr);
}

TEST_F(RelaunchTest, TheRelaunchWaitEndsAtOnceWhenNobodyRelaunches) {
    WaitForRelaunch();  // returns; a hang here fails the test by its time-out
    NamedMutex relaunch(kRelaunchMutexName);
    EXPECT_TRUE(relaunch.TryLock()) << "the wait let go of the relaunch mutex";
}

}  // namespace
}  // namespace halden::platform
