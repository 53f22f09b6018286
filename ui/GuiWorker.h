#pragma once

#include <atomic>
#include <functional>
#include <thread>

class QObject;

namespace halden::ui {

// One worker thread of a window, for a flow that may ask the GUI thread for windows while it runs. The
// window's destructor must not just join it: the worker may be waiting for the GUI thread. So the
// destructor keeps serving the GUI thread's events until the work is over, then joins.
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

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

}  // namespace halden::ui
