#pragma once

#include <cpprest/json.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/localsvc/Authorization.h"
#include "tools/localsvc/Clock.h"
#include "tools/localsvc/Pki.h"
#include "tools/localsvc/Reply.h"
#include "tools/localsvc/Scenario.h"

namespace halden::localsvc {

// Answers a reply now or later: an approval sign-in is answered when the phone approves it.
using Responder = std::function<void(Reply)>;

// The service's accounts, credentials, tokens, one-time codes, approvals and QR codes, and the
// operations on them. Thread-safe: one lock around the state.
class ServiceLogic {
  public:
    ServiceLogic(Scenario scenario, ServiceClock& clock);
    ~ServiceLogic();
    ServiceLogic(const ServiceLogic&) = delete;
    ServiceLogic& operator=(const ServiceLogic&) = delete;

    // One API request whose body has passed its schema check.
    void Handle(const std::string& operation, const web::json::value& body, const RequestAuthorization& auth,
                const Responder& respond);

    // Ends approvals and QR codes whose time is up. Called periodically.
    void Tick();

    // The control interface below "/_control/": method, the path after it, and the JSON body.
    Reply Control(const std::string& method, const std::string& path, const web::json::value& body);

    // Back to the scenario's starting state (accounts, credentials, no tokens, codes or approvals).
    void Reset();
    // Answers every approval still held open (the approval's expiry code), without touching the rest.
    void ReleaseHeldRequests(const std::string& reason);

    struct State;  // defined for the operations in ServiceState.h

  private:
    void Dispatch(const std::string& operation, const web::json::value& body,
                  const RequestAuthorization& auth, const Responder& respond);

    Scenario m_scenario;
    ServiceClock& m_clock;
    std::shared_ptr<const CertificateAuthority> m_authority;
    std::mutex m_mutex;
    std::unique_ptr<State> m_state;

    // The scenario's certificates as last issued, by credential id, and when: a reset within the hour
    // gives the same ones again rather than new keys, which take most of a reset's time.
    std::mutex m_issueMutex;
    std::map<std::string, IssuedCertificate> m_issued;
    std::time_t m_issuedAt = 0;
};

}  // namespace halden::localsvc
