#include "ui/DialogCallWaiter.h"

#include <QEventLoop>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "ui/CWaitDialog.h"
#include "ui/GuiThread.h"

namespace halden::ui {

namespace {

// Runs `exchange` on its own thread while the GUI thread's event loop keeps going.
void RunBesideEventLoop(const std::function<void()>& exchange) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            exchange();
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!finished) {
        loop.exec();
    }
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace

void DialogCallWaiter::Run(const std::string& caption, const std::string& text,
                           const std::function<void()>& exchange) {
    if (OnGuiThread()) {
        CWaitDialog window(caption, text, m_owner);
        window.ShowNow();
        RunBesideEventLoop(exchange);
        return;
    }

    // A worker: the window lives on the GUI thread, the exchange stays here.
    QPointer<CWaitDialog> window = RunOnGuiThread([&] {
        auto* shown = new CWaitDialog(caption, text, m_owner);
        shown->setAttribute(Qt::WA_DeleteOnClose, false);
        shown->ShowNow();
        return QPointer<CWaitDialog>(shown);
    });
    struct CloseWhenDone {
        QPointer<CWaitDialog>& window;
        ~CloseWhenDone() {
            RunOnGuiThread([this] { delete window.data(); });
        }
    } closeWhenDone{window};
    exchange();
}

}  // namespace halden::ui
