#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "config/ConfigStore.h"
#include "session/UserInterface.h"

namespace halden::ui {

// The user and the window of a flow, for a flow that runs on the GUI thread or on a worker: message
// boxes are shown on the GUI thread while the worker waits. The window's own part (tray icon, closing,
// ending the event loop) is whatever the window hands in; a part left empty does nothing.
class WidgetUserInterface : public UserInterface {
  public:
    struct WindowActions {
        std::function<void()> removeTrayIcon;
        std::function<void()> closeWindow;
        std::function<void(int)> postQuit;
    };

    // `config` is the file the message boxes take their language from; `owner` the window they belong to
    // and are centred on (none: the active window).
    WidgetUserInterface(const ConfigStore& config, QWidget* owner, WindowActions actions = {})
        : m_config(config), m_owner(owner), m_actions(std::move(actions)) {}

    MessageResult ShowMessage(const MessageBoxRequest& request) override;
    void ShowSystemMessage(const std::string& message, const std::string& caption, MessageIcon icon) override;
    void RemoveTrayIcon() override;
    void CloseWindow() override;
    void PostQuit(int exitCode) override;
    void Wait(std::chrono::milliseconds duration) override;
    bool Relaunch() override;
    void OpenWebPage(const std::string& url) override;
    std::int32_t SavedLanguage() override;

  private:
    const ConfigStore& m_config;
    QPointer<QWidget> m_owner;  // read on the GUI thread only
    WindowActions m_actions;
};

}  // namespace halden::ui
