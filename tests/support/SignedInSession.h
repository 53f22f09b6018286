#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"

namespace halden::test {

class LocalServiceClient;

// The demo user of the demo scenario.
inline constexpr char kDemoUser[] = "an.nguyen";
inline constexpr char kDemoPassword[] = "Halden#2026";

// The record of the demo user signed in at `signedInAt` with tokens that live an hour, and a sign-in
// without time limit: the next start shows the main window without a login dialog. No proxy.
ConfigRecord SignedInRecord(const std::string& serviceUrl, const std::string& accessToken,
                            const std::string& refreshToken, std::time_t signedInAt = std::time(nullptr));

// The demo user signed in for real at the in-process local service, the record of that sign-in saved to
// `store` (by default the data folder that the test's MachineSettingsScope names). The tokens are the
// service's own, so that calls made with them succeed until the test revokes them or lets the service refuse
// them.
class SignedInSession {
  public:
    // Starts a local service of its own with the demo scenario.
    explicit SignedInSession(std::time_t signedInAt = std::time(nullptr));
    // Signs in at a service the test already runs.
    explicit SignedInSession(LocalServiceClient& service, std::time_t signedInAt = std::time(nullptr));
    // Signs in at a service the test already runs and saves into a store of the test's own.
    SignedInSession(LocalServiceClient& service, const ConfigStore& store,
                    std::time_t signedInAt = std::time(nullptr));
    ~SignedInSession();
    SignedInSession(const SignedInSession&) = delete;
    SignedInSession& operator=(const SignedInSession&) = delete;

    LocalServiceClient& service() { return m_service; }
    // The record as saved; change it and Save() again when a test needs more in it.
    ConfigRecord& record() { return m_record; }
    const ConfigRecord& record() const { return m_record; }
    [[nodiscard]] bool Save() const;

  private:
    void SignIn(std::time_t signedInAt);

    std::unique_ptr<LocalServiceClient> m_owned;
    LocalServiceClient& m_service;
    FileConfigStore m_machineStore = FileConfigStore::OfMachine();
    const ConfigStore& m_store;
    ConfigRecord m_record;
};

}  // namespace halden::test
