#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "session/Ticker.h"
#include "signin/LoginFlow.h"

namespace pplx {
class cancellation_token_source;
}

namespace halden {

// What the approval wait asks of the window that shows it, on the ticker's thread.
class ApprovalWaitView {
  public:
    virtual ~ApprovalWaitView() = default;

    // The progress bar's position, 0 to 100.
    virtual void ShowProgress(int percent) = 0;

    // The request has ended and the wait's result() says how: the window closes with OK.
    virtual void Close() = 0;
};

// The wait for the user's approval on the phone. It sends the approval request on a worker of its own and
// keeps the progress moving on every tick: ten more each time, back to empty on the tick after a full bar,
// so that the bar fills every five seconds however long the service holds the request. On the first tick
// after the request has ended, however it ended, it shows a full bar and closes the view. Cancel ends the
// request through its token; the view then closes on the next tick like after any other end.
class ApprovalWait {
  public:
    static constexpr std::chrono::milliseconds kTickPeriod{500};
    static constexpr int kProgressStep = 10;

    ApprovalWait(ApprovalExchange exchange, std::unique_ptr<Ticker> ticker);
    // A request still pending is cancelled and its worker awaited.
    ~ApprovalWait();

    ApprovalWait(const ApprovalWait&) = delete;
    ApprovalWait& operator=(const ApprovalWait&) = delete;

    // Sends the request and starts the ticks; only the first call does. `view` must outlive the wait.
    void Start(ApprovalWaitView& view);

    // Thread-safe; the view closes on the tick after the request has let go.
    void Cancel();

    // The request is over; the next tick closes the view.
    bool RequestEnded() const { return m_requestEnded.load(); }

    // How the wait ended: empty until the view has been told to close.
    const std::optional<ApprovalWaitResult>& result() const { return m_result; }

  private:
    void Tick();

    ApprovalExchange m_exchange;
    std::unique_ptr<Ticker> m_ticker;
    std::unique_ptr<pplx::cancellation_token_source> m_cancel;
    ApprovalWaitView* m_view = nullptr;
    int m_progress = 0;
    ApprovalWaitResult m_workerResult;  // written by the worker before it sets m_requestEnded
    std::atomic<bool> m_requestEnded{false};
    std::optional<ApprovalWaitResult> m_result;
    std::thread m_worker;
};

}  // namespace halden
