/*
 * Runs an exchange so that the GUI thread stays responsive, with a wait window around it unless
 * the owner is hidden. On the GUI thread the exchange moves to a helper thread beside a local
 * event loop; on a worker it stays put and only the window's work goes to the GUI thread. In both
 * cases an exception from the exchange reaches the caller.
 */
#include "ui/DialogCallWaiter.h"

#include <pplx/pplxtasks.h>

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
            // An exception must not leave the thread function, which would terminate the program;
            // it is kept and rethrown after the join.
            failure = std::current_exception();
        }
        finished = true;
        // Queued to the loop's own thread, so a quit sent between the check of finished and exec()
        // is still delivered once the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!finished) {
        loop.exec();
    }
    // The worker uses loop and failure by reference, so it must have ended before either is read
    // or destroyed.
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace

bool DialogCallWaiter::OwnerHidden() const {
    return m_owner != nullptr && !m_owner->window()->isVisible();
}

void DialogCallWaiter::Run(const WaitTexts& texts,
                           const std::function<void(const pplx::cancellation_token&)>& exchange) {
    // Cancelled from the GUI thread, read by the exchange's thread: the source is thread-safe.
    pplx::cancellation_token_source byUser;
    const pplx::cancellation_token token = byUser.get_token();
    const auto withToken = [&] { exchange(token); };
    if (OnGuiThread()) {
        if (OwnerHidden()) {
            RunBesideEventLoop(withToken);
            return;
        }
        CWaitDialog window(texts.caption, texts.text, texts.cancel, m_owner);
        // The lambda's copy of the source shares its state with the token, so cancelling the copy
        // reaches the exchange.
        QObject::connect(&window, &CWaitDialog::cancelRequested, [byUser] { byUser.cancel(); });
        window.ShowNow();
        RunBesideEventLoop(withToken);
        return;
    }

    // A worker: the window lives on the GUI thread, the exchange stays here.
    QPointer<CWaitDialog> window = RunOnGuiThread([&] {
        if (OwnerHidden()) {
            return QPointer<CWaitDialog>();
        }
        auto* shown = new CWaitDialog(texts.caption, texts.text, texts.cancel, m_owner);
        shown->setAttribute(Qt::WA_DeleteOnClose, false);
        QObject::connect(shown, &CWaitDialog::cancelRequested, [byUser] { byUser.cancel(); });
        shown->ShowNow();
        return QPointer<CWaitDialog>(shown);
    });
    struct CloseWhenDone {
        QPointer<CWaitDialog>& window;
        ~CloseWhenDone() {
            // Runs on return and on an exception alike, and deletes the window on the thread it
            // lives on; with a hidden owner the pointer is null and the delete does nothing.
            RunOnGuiThread([this] { delete window.data(); });
        }
    } closeWhenDone{window};
    withToken();
}

}  // namespace halden::ui
