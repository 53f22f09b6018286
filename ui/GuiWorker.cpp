#include "ui/GuiWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace halden::ui {

GuiWorker::~GuiWorker() {
    while (m_running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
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
        if (then) {
            QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        }
    });
    return true;
}

}  // namespace halden::ui
