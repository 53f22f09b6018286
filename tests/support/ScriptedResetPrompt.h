#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/ResetPrompt.h"

namespace halden::test {

// The three-field dialog as a script: each Ask takes the next answer in line (a function, so that an
// answer can read the code the service has just sent) and keeps what it was asked with.
class ScriptedResetPrompt : public ResetPrompt {
  public:
    using Answer = std::function<std::optional<ResetPromptAnswer>()>;

    void Queue(Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    // The user types `first` and `newSecret` twice.
    void QueueTyped(std::string first, std::string newSecret) {
        Queue([first = std::move(first), newSecret = std::move(newSecret)] {
            return ResetPromptAnswer{first, newSecret, newSecret};
        });
    }
    void QueueCancel() {
        Queue([] { return std::nullopt; });
    }

    std::vector<ResetPromptRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    std::optional<ResetPromptAnswer> Ask(const ResetPromptRequest& request) override {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            if (m_answers.empty()) {
                ADD_FAILURE() << "the dialog was asked for once more than scripted";
                return std::nullopt;
            }
            answer = std::move(m_answers.front());
            m_answers.pop_front();
        }
        return answer();
    }

  private:
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<ResetPromptRequest> m_requests;
};

}  // namespace halden::test
