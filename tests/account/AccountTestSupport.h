#pragma once

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden::test {

// The demo user signed in at an in-process local service, the record saved in the test's own data
// folder. The machine settings name the same folder, for the shared reports and the sign-out, which still
// find the file through them.
class AccountTest : public ::testing::Test {
  protected:
    AccountTest() {
        ResetLanguageTable();
        m_service.Control("POST", "/requests/clear");
    }
    ~AccountTest() override { ResetLanguageTable(); }

    // The operations the service was asked for since the last call, below the service URL.
    std::vector<std::string> Operations() { return m_service.TakeOperations(); }

    // The next request of `operation` is answered with `body` (JSON text) or, without one, with `status`.
    void Fault(const char* operation, int status, const std::string& body = {}) {
        ASSERT_TRUE(m_service.FailNext(operation, status, body));
    }

    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : m_user.messages()) {
            texts.push_back(box.message);
        }
        return texts;
    }

    TestContext m_context;
    MachineSettingsScope m_settings{
        {{"PathData", m_context.dataFolder()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    LocalServiceClient m_service;
    SignedInSession m_session{m_service, m_context.store()};
    ScriptedUserInterface m_user{m_context.store()};
};

}  // namespace halden::test
