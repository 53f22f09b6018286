#include "ui/GuiWorker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

#include "ui/GuiThread.h"

namespace halden::ui {

GuiWorker::~GuiWorker() {
    Finish();
}

void GuiWorker::Finish() {
    // Not QEventLoop::exec(): once the program has been told to end, every new event loop returns at once.
    // Waiting for more events sleeps until the worker asks for something or says it is done.
    while (m_running) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool GuiWorker::Start(QObject* context, std::function<Continuation()> work) {
    if (m_running.exchange(true)) {
        return false;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread([this, context, work = std::move(work)] {
        Continuation then = work();
        m_running = false;
        // Wakes a GUI thread asleep in Finish() even when there is nothing to continue with.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        if (then) {
            PostTo(context, std::move(then));
        }
    });
    return true;
}

}  // namespace halden::ui
