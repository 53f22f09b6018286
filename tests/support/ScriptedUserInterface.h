#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigStore.h"
#include "session/UserInterface.h"

namespace halden::test {

// A user who answers from a script, and a window that only takes notes. Every call is recorded in order
// in calls() ("ShowMessage", "ShowSystemMessage", "RemoveTrayIcon", "CloseWindow", "PostQuit(0)",
// "Wait(1000ms)", "Relaunch", "OpenWebPage(<url>)"), so a test can check what a flow showed and in which
// order it did things. Flows may call it from their worker threads.
class ScriptedUserInterface : public UserInterface {
  public:
    // Message boxes take their language from `config`; without one, from the machine's file.
    ScriptedUserInterface() : m_config(m_machine) {}
    explicit ScriptedUserInterface(const ConfigStore& config) : m_config(config) {}

    struct SystemMessage {
        std::string message;
        std::string caption;
        MessageIcon icon = MessageIcon::kError;

        bool operator==(const SystemMessage&) const = default;
    };

    // The next message box is answered with `result`. Without a queued answer an OK box is answered kOk,
    // and a Yes/No box fails the test (a question nobody scripted) and is answered kNo.
    void QueueAnswer(MessageResult result);
    // The next Relaunch returns `started`; without one queued it succeeds.
    void QueueRelaunch(bool started);

    std::vector<std::string> calls() const;
    std::vector<MessageBoxRequest> messages() const;
    std::vector<SystemMessage> systemMessages() const;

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
    void Record(std::string call);

    FileConfigStore m_machine = FileConfigStore::OfMachine();
    const ConfigStore& m_config;
    mutable std::mutex m_mutex;
    std::deque<MessageResult> m_answers;
    std::deque<bool> m_relaunches;
    std::vector<std::string> m_calls;
    std::vector<MessageBoxRequest> m_messages;
    std::vector<SystemMessage> m_systemMessages;
};

}  // namespace halden::test
