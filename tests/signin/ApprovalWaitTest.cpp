// The approval wait with the test's hand on the ticks and a stand-in request that ends when told.
#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "signin/ApprovalWait.h"
#include "signin/ManualTicker.h"

namespace halden {
namespace {

using namespace std::chrono_literals;

// What the window would have displayed, in order: "10", "20", ..., "close".
class RecordingView : public ApprovalWaitView {
  public:
    // Percentages and the closing go into one list, so a test can check their order against each
    // other as well as their values.
    void ShowProgress(int percent) override { shown.push_back(std::to_string(percent)); }
    void Close() override { shown.push_back("close"); }

    std::vector<std::string> shown;
};

// A request that the service holds until the test ends it or the wait cancels it.
class HeldRequest {
  public:
    // The returned function blocks its caller until End has set an outcome. It keeps a pointer to
    // this object, which therefore has to outlive the wait that runs it.
    ApprovalExchange exchange() {
        return [this](const pplx::cancellation_token& cancel) {
            ++m_calls;
            // Registered before the mutex is taken: if the token is already cancelled, the
            // callback runs at once on this thread, and its End call locks the same mutex.
            const auto registration = cancel.register_callback([this] {
                End({ApprovalStatus::kCancelled, {}});
            });
            std::unique_lock lock(m_mutex);
            // The condition looks at the stored outcome, so an End that came before this line is
            // not missed.
            m_changed.wait(lock, [this] { return m_outcome.has_value(); });
            // Deregistering may wait for a callback that is running, and that callback needs the
            // mutex in End. Holding the lock here could block both threads for good.
            lock.unlock();
            cancel.deregister_callback(registration);
            if (m_throw) {
                throw std::runtime_error("the exchange broke");
            }
            return *m_outcome;
        };
    }

    void End(const ApprovalWaitResult& outcome, bool throwInstead = false) {
        const std::lock_guard lock(m_mutex);
        // The first outcome stays. A cancellation that arrives after the request has ended, as
        // when the wait is destroyed, cannot replace it, and the worker can read it without the
        // lock.
        if (!m_outcome) {
            m_outcome = outcome;
            m_throw = throwInstead;
        }
        m_changed.notify_all();
    }

    bool cancelled() const {
        const std::lock_guard lock(m_mutex);
        return m_outcome && m_outcome->status == ApprovalStatus::kCancelled && !m_throw;
    }
    int calls() const { return m_calls; }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<ApprovalWaitResult> m_outcome;
    bool m_throw = false;
    // Atomic because the exchange counts on the wait's worker while the test reads on its own
    // thread.
    std::atomic<int> m_calls{0};
};

// The worker lets go of the request on its own time; this waits for it, not for a clock.
bool WaitForRequestEnd(const ApprovalWait& wait) {
    // The limit only turns a stuck worker into a failed check; a normal run leaves the loop as
    // soon as the request has ended.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!wait.RequestEnded()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Builds a wait that is already running. The request is declared before the wait, so it is still
// there while the wait is being destroyed and its worker lets go. The plain ticker pointer stays
// usable because the wait owns the ticker.
struct Started {
    HeldRequest request;
    test::ManualTicker* ticker;
    ApprovalWait wait;
    RecordingView view;

    Started() : Started(std::make_unique<test::ManualTicker>()) {}
    // The ticker member is declared before the wait and so is set first, while the argument still
    // owns the object; after the move, get() would return null.
    explicit Started(std::unique_ptr<test::ManualTicker> owned)
        : ticker(owned.get()), wait(request.exchange(), std::move(owned)) {
        wait.Start(view);
    }
};

// A tick adds 10. The tenth shows 100, the eleventh starts again at 0 and the twelfth shows 10,
// all with the request still pending and no result.
TEST(ApprovalWaitTest, EveryTickMovesTheBarAndAFullBarStartsAgain) {
    Started s;
    EXPECT_EQ(s.ticker->period(), 500ms);

    for (int tick = 0; tick < 12; ++tick) {
        ASSERT_TRUE(s.ticker->Fire());
    }
    EXPECT_EQ(s.view.shown, (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90",
                                                      "100", "0", "10"}));
    EXPECT_FALSE(s.wait.result());
}

TEST(ApprovalWaitTest, CancelEndsTheRequestAndTheNextTickClosesTheView) {
    Started s;
    s.wait.Start(s.view);  // a second showing starts nothing
    ASSERT_TRUE(s.ticker->Fire());

    s.wait.Cancel();
    // The request must have ended before the next tick. Otherwise that tick could find it still
    // pending and move the bar to 20 instead of closing.
    ASSERT_TRUE(WaitForRequestEnd(s.wait));
    EXPECT_TRUE(s.request.cancelled());
    EXPECT_FALSE(s.wait.result());  // not before the tick
    EXPECT_EQ(s.view.shown, (std::vector<std::string>{"10"}));

    ASSERT_TRUE(s.ticker->Fire());
    // The bar jumps from 10 to 100 before the view closes, so the user sees it full at the end.
    EXPECT_EQ(s.view.shown, (std::vector<std::string>{"10", "100", "close"}));
    ASSERT_TRUE(s.wait.result());
    EXPECT_EQ(s.wait.result()->status, ApprovalStatus::kCancelled);
    EXPECT_FALSE(s.ticker->running());
    EXPECT_EQ(s.request.calls(), 1);
}

// The ended request is noticed on a tick and not at once: until then there is neither a result nor
// a change in the view. A request that throws is reported as cancelled, even though its prepared
// outcome says kReplied.
TEST(ApprovalWaitTest, ARequestThatEndsByItselfClosesTheViewWithItsResult) {
    ServiceReply signedIn;
    signedIn.accessToken = "access-1";
    ServiceReply rejected;
    rejected.error = 3039;
    rejected.errorDescription = "rejected on the app";
    struct Case {
        const char* name;
        ApprovalWaitResult given;
        bool throws;
        ApprovalStatus expected;
    };
    const Case cases[] = {
        {"signed in", {ApprovalStatus::kReplied, signedIn}, false, ApprovalStatus::kReplied},
        {"rejected", {ApprovalStatus::kReplied, rejected}, false, ApprovalStatus::kReplied},
        {"no reply", {ApprovalStatus::kNoReply, {}}, false, ApprovalStatus::kNoReply},
        {"exchange threw", {ApprovalStatus::kReplied, signedIn}, true, ApprovalStatus::kCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Started s;
        s.request.End(c.given, c.throws);
        ASSERT_TRUE(WaitForRequestEnd(s.wait));
        EXPECT_FALSE(s.wait.result());
        EXPECT_TRUE(s.view.shown.empty());

        ASSERT_TRUE(s.ticker->Fire());
        EXPECT_EQ(s.view.shown, (std::vector<std::string>{"100", "close"}));
        ASSERT_TRUE(s.wait.result());
        EXPECT_EQ(s.wait.result()->status, c.expected);
        // After a throw the given reply never reaches the wait, so there is nothing to compare.
        if (!c.throws) {
            EXPECT_EQ(s.wait.result()->reply.accessToken, c.given.reply.accessToken);
            EXPECT_EQ(s.wait.result()->reply.error, c.given.reply.error);
            EXPECT_EQ(s.wait.result()->reply.errorDescription, c.given.reply.errorDescription);
        }
        EXPECT_FALSE(s.ticker->Fire());  // no tick after the end
    }
}

// The inner block ends the wait while the request is still held. The request and the view live
// outside it, so they can be checked afterwards: the request was cancelled, and the view was told
// nothing, not even to close.
TEST(ApprovalWaitTest, AWaitThatGoesAwayCancelsItsPendingRequest) {
    HeldRequest request;
    RecordingView view;
    {
        ApprovalWait wait(request.exchange(), std::make_unique<test::ManualTicker>());
        wait.Start(view);
    }
    EXPECT_TRUE(request.cancelled());
    EXPECT_TRUE(view.shown.empty());
}

}  // namespace
}  // namespace halden
