#pragma once

#include <atomic>
#include <functional>
#include <thread>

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

    // Runs `work` on a new thread; false (and nothing started) while the previous work still runs.
    bool Start(std::function<void()> work);

    bool running() const { return m_running; }

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

}  // namespace halden::ui
