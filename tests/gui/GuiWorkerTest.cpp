// A window's worker at its end: the GUI thread serves what the worker asks for until it is done, asleep in
// between.
#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "ui/GuiThread.h"
#include "ui/GuiWorker.h"

namespace halden {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A GUI thread polling its events would spend about the whole 600 ms the worker takes on the CPU. A
// sanitizer makes the few events it does serve several times dearer, never a spin.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kMostCpuWhileWaiting = 400ms;
#else
constexpr auto kMostCpuWhileWaiting = 150ms;
#endif

// The worker keeps going for a while after Finish() is called, asks the GUI thread for something on the
// way (as a flow asks for a box), and the GUI thread must neither deadlock nor burn its time waiting.
TEST(GuiWorkerTest, FinishServesTheWorkerAndSleepsUntilItIsDone) {
    QObject context;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> askedTheGuiThread{false};
    std::atomic<bool> continued{false};

    ui::GuiWorker worker;
    ASSERT_TRUE(worker.Start(&context, [&]() -> ui::GuiWorker::Continuation {
        ui::RunOnGuiThread([&] { askedTheGuiThread = true; });
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return [&] { continued = true; };
    }));
    EXPECT_FALSE(worker.Start(&context, [] { return ui::GuiWorker::Continuation(); }))
        << "one work at a time";

    std::thread releaser([&] {
        std::this_thread::sleep_for(600ms);
        const std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    });
    const auto cpuBefore = ThreadCpuTime();
    worker.Finish();
    const auto cpuSpent = ThreadCpuTime() - cpuBefore;
    releaser.join();

    EXPECT_TRUE(askedTheGuiThread);
    EXPECT_FALSE(worker.running());
    EXPECT_LT(cpuSpent, kMostCpuWhileWaiting) << "the GUI thread spun while it waited";
    QApplication::processEvents();
    EXPECT_TRUE(continued) << "the continuation still reaches the GUI thread";
}

}  // namespace
}  // namespace halden
