#include "ui/GuiWorker.h"

#include <QCoreApplication>

namespace halden::ui {

GuiWorker::~GuiWorker() {
    while (m_running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool GuiWorker::Start(std::function<void()> work) {
    if (m_running.exchange(true)) {
        return false;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread([this, work = std::move(work)] {
        work();
        m_running = false;
    });
    return true;
}

}  // namespace halden::ui
