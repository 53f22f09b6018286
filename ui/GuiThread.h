#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace halden::ui {

namespace detail {

// A blocking call reaches the GUI thread through Qt's event queue and semaphore, locks that
// ThreadSanitizer cannot see in the uninstrumented Qt. These tell it the order they give: what the
// worker did before the call comes before the work, and the work before what the worker does after it.
inline void HandOver([[maybe_unused]] void* point) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(point);
#endif
}
inline void TakeOver([[maybe_unused]] void* point) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(point);
#endif
}

}  // namespace detail

// Queues `step` to run on the thread of `context`, dropped when `context` is gone by then. Whatever the
// caller did before is ordered before the step, for ThreadSanitizer too.
inline void PostTo(QObject* context, std::function<void()> step) {
    auto posted = std::make_shared<std::function<void()>>(std::move(step));
    detail::HandOver(posted.get());
    QMetaObject::invokeMethod(
        context,
        [posted] {
            detail::TakeOver(posted.get());
            (*posted)();
        },
        Qt::QueuedConnection);
}

// True on the thread that runs the Qt event loop.
inline bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `work` on the GUI thread and waits for its result: at once when called there, otherwise through
// the event loop while the calling worker blocks. An exception thrown by `work` reaches the caller.
// The GUI thread must keep its event loop running while workers may call this (it never waits for them).
template <typename Work>
auto RunOnGuiThread(Work&& work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    if (OnGuiThread()) {
        return std::forward<Work>(work)();
    }
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        detail::HandOver(&failure);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                detail::TakeOver(&failure);
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
                detail::HandOver(&failure);
            },
            Qt::BlockingQueuedConnection);
        detail::TakeOver(&failure);
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<Result> result;
        detail::HandOver(&failure);  // after everything the work may touch is in place
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                detail::TakeOver(&failure);
                try {
                    result.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
                detail::HandOver(&failure);
            },
            Qt::BlockingQueuedConnection);
        detail::TakeOver(&failure);
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*result);
    }
}

}  // namespace halden::ui
