/*
 * Stands in for the user and the window in tests. A test queues answers before or while a flow
 * runs; the flow's calls use them up first in, first out, and leave a record of what was asked.
 * One mutex guards the queues and the records, and the getters return copies, so a test can look
 * at them while a worker thread still adds more.
 */
#include "support/ScriptedUserInterface.h"

#include <gtest/gtest.h>

namespace halden::test {

void ScriptedUserInterface::QueueAnswer(MessageResult result) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(result);
}

void ScriptedUserInterface::QueueRelaunch(bool started) {
    std::lock_guard lock(m_mutex);
    m_relaunches.push_back(started);
}

std::vector<std::string> ScriptedUserInterface::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<MessageBoxRequest> ScriptedUserInterface::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<ScriptedUserInterface::SystemMessage> ScriptedUserInterface::systemMessages() const {
    std::lock_guard lock(m_mutex);
    return m_systemMessages;
}

MessageResult ScriptedUserInterface::ShowMessage(const MessageBoxRequest& request) {
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back("ShowMessage");
    m_messages.push_back(request);
    // A queued answer is handed out whatever buttons the box has, so one left over from an earlier
    // step goes to the next box.
    if (!m_answers.empty()) {
        const MessageResult answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    if (request.buttons == MessageButtons::kYesNo) {
        // ADD_FAILURE marks the test as failed but does not stop it, so the flow still needs an
        // answer to go on with.
        ADD_FAILURE() << "unscripted question: " << request.message;
        return MessageResult::kNo;
    }
    return MessageResult::kOk;
}

void ScriptedUserInterface::ShowSystemMessage(const std::string& message, const std::string& caption,
                                              MessageIcon icon) {
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back("ShowSystemMessage");
    m_systemMessages.push_back({message, caption, icon});
}

void ScriptedUserInterface::RemoveTrayIcon() {
    Record("RemoveTrayIcon");
}

void ScriptedUserInterface::CloseWindow() {
    Record("CloseWindow");
}

void ScriptedUserInterface::PostQuit(int exitCode) {
    Record("PostQuit(" + std::to_string(exitCode) + ")");
}

void ScriptedUserInterface::Wait(std::chrono::milliseconds duration) {
    // Only noted, without sleeping, so flows with long waits run at once.
    Record("Wait(" + std::to_string(duration.count()) + "ms)");
}

bool ScriptedUserInterface::Relaunch() {
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back("Relaunch");
    if (m_relaunches.empty()) {
        return true;
    }
    const bool started = m_relaunches.front();
    m_relaunches.pop_front();
    return started;
}

// Takes the mutex itself, and std::mutex is not recursive: methods that already hold it must
// append to m_calls directly.
void ScriptedUserInterface::Record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void ScriptedUserInterface::OpenWebPage(const std::string& url) {
    Record("OpenWebPage(" + url + ")");
}

std::int32_t ScriptedUserInterface::SavedLanguage() {
    ConfigRecord record;
    static_cast<void>(m_config.Load(record));  // unreadable: the defaults' language
    return record.language.langId;
}

}  // namespace halden::test
