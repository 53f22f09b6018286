#pragma once

#include <atomic>
#include <functional>
#include <thread>

class QObject;

namespace halden::ui {

// One worker thread of a window, for a flow that may ask the GUI thread for windows while it runs. Its
// end must not be a plain join: the worker may be waiting for the GUI thread. So Finish() keeps serving
// the GUI thread's events, asleep between them, until the work is over, then joins.
//
// Those events may act on the window that owns the worker (a lost sign-in closes it), so the window calls
// Finish() for its own workers and its pages' at the start of its destructor, while it is still whole; the
// destructor here only catches what was left.
class GuiWorker {
  public:
    GuiWorker() = default;
    ~GuiWorker();
    GuiWorker(const GuiWorker&) = delete;
    GuiWorker& operator=(const GuiWorker&) = delete;

    // What the GUI thread does once the work is over.
    using Continuation = std::function<void()>;

    // Runs `work` on a new thread, then its continuation on the GUI thread for `context` (dropped when
    // `context` is gone by then). The worker counts as finished before the continuation runs, so the
    // continuation may start the next work at once. False (and nothing started) while work still runs.
    bool Start(QObject* context, std::function<Continuation()> work);

    bool running() const { return m_running; }

    // Waits for the work in hand to end (at once when there is none). GUI thread only.
    void Finish();

  private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

}  // namespace halden::ui
