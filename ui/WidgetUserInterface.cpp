#include "ui/WidgetUserInterface.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <thread>

#include "platform/Relaunch.h"
#include "ui/GuiThread.h"
#include "ui/MessageBox.h"
#include "ui/ProgramEnd.h"

namespace halden::ui {

MessageResult WidgetUserInterface::ShowMessage(const MessageBoxRequest& request) {
    // An owner that has gone meanwhile leaves the box to the active window.
    return RunOnGuiThread([&] { return RunMessageBox(request, m_owner.data()); });
}

void WidgetUserInterface::ShowSystemMessage(const std::string& message, const std::string& caption,
                                            MessageIcon icon) {
    MessageBoxRequest request;
    request.message = QString::fromStdString(message).toHtmlEscaped().toStdString();
    request.caption = caption;
    request.icon = icon;
    request.okText = "OK";
    // No owner: the program's own windows are gone by now.
    RunOnGuiThread([&] { return RunUnownedMessageBox(request); });
}

void WidgetUserInterface::RemoveTrayIcon() {
    if (m_actions.removeTrayIcon) {
        RunOnGuiThread(m_actions.removeTrayIcon);
    }
}

void WidgetUserInterface::CloseWindow() {
    if (m_actions.closeWindow) {
        RunOnGuiThread(m_actions.closeWindow);
    }
}

void WidgetUserInterface::PostQuit(int exitCode) {
    if (m_actions.postQuit) {
        RunOnGuiThread([&] { m_actions.postQuit(exitCode); });
    }
}

void WidgetUserInterface::Wait(std::chrono::milliseconds duration) {
    if (!ProgramEnding()) {
        std::this_thread::sleep_for(duration);
    }
}

bool WidgetUserInterface::Relaunch() {
    // A program told to end stays ended: a new instance would outlive the desktop session. The sign-out
    // it follows is saved, so the next start asks for the login all the same.
    if (ProgramEnding()) {
        return true;
    }
    return platform::RestartApplication();
}

void WidgetUserInterface::OpenWebPage(const std::string& url) {
    RunOnGuiThread([&] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); });
}

std::int32_t WidgetUserInterface::SavedLanguage() {
    ConfigRecord record;
    static_cast<void>(m_config.Load(record));  // unreadable: the defaults' language
    return record.language.langId;
}

}  // namespace halden::ui
