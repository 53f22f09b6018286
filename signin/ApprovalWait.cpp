/*
 * Runs a blocking exchange on a worker thread and learns of its end by polling from the ticks. The
 * worker writes m_workerResult and then sets m_requestEnded; Tick reads the result only after
 * seeing that flag and joining the thread, so the two need no lock. Cancel only signals the token.
 */
#include "signin/ApprovalWait.h"

#include <pplx/pplxtasks.h>

#include <utility>

namespace halden {

namespace {

constexpr int kFullBar = 100;

}  // namespace

ApprovalWait::ApprovalWait(ApprovalExchange exchange, std::unique_ptr<Ticker> ticker)
    : m_exchange(std::move(exchange)),
      m_ticker(std::move(ticker)),
      m_cancel(std::make_unique<pplx::cancellation_token_source>()) {}

ApprovalWait::~ApprovalWait() {
    // The ticks stop first, so that Tick does not join the same worker.
    m_ticker->Stop();
    if (m_worker.joinable()) {
        m_cancel->cancel();
        m_worker.join();
    }
}

void ApprovalWait::Start(ApprovalWaitView& view) {
    if (m_view != nullptr) {
        return;
    }
    m_view = &view;
    m_worker = std::thread([this, token = m_cancel->get_token()] {
        try {
            m_workerResult = m_exchange(token);
        } catch (...) {
            // The exchange logs its own failures; anything that still escapes ends the wait like a cancel.
            m_workerResult = ApprovalWaitResult{ApprovalStatus::kCancelled, {}};
        }
        m_requestEnded = true;
    });
    m_ticker->Start(kTickPeriod, [this] { Tick(); });
}

void ApprovalWait::Cancel() {
    m_cancel->cancel();
}

void ApprovalWait::Tick() {
    if (m_result) {
        return;
    }
    if (!m_requestEnded) {
        m_progress = m_progress + kProgressStep > kFullBar ? 0 : m_progress + kProgressStep;
        m_view->ShowProgress(m_progress);
        return;
    }
    m_ticker->Stop();
    m_worker.join();
    // The result must be in place before Close, so the view can already read result() there.
    m_result = std::move(m_workerResult);
    m_progress = kFullBar;
    m_view->ShowProgress(kFullBar);
    m_view->Close();
}

}  // namespace halden
