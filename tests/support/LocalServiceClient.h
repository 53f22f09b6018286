#pragma once

#include <cpprest/json.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/localsvc/LocalService.h"

namespace web::http::client {
class http_client_config;
}

namespace halden::test {

// The local service started in-process on a free loopback port with a scenario (the demo scenario unless
// told otherwise), and a plain HTTP client that speaks to it the way the manager does.
class LocalServiceClient {
  public:
    explicit LocalServiceClient(const std::string& scenarioPath = DemoScenarioPath());
    // HTTPS: the service writes its CA to <tlsDir>/ca.pem, the only trust anchor of this client.
    LocalServiceClient(const std::string& scenarioPath, const std::string& tlsDir);
    ~LocalServiceClient();

    static std::string DemoScenarioPath();

    struct Answer {
        int status = 0;
        std::string body;
        web::json::value json;  // null when the body is not JSON
        int error() const;      // the reply's "error", or -1 without one
    };

    // POST of `body` to `operation` below the service URL with this "Authorization" value (none when empty).
    Answer Post(const std::string& operation, const web::json::value& body, const std::string& authorization);
    // The control interface: GET or POST below "/_control".
    Answer Control(const std::string& method, const std::string& path,
                   const web::json::value& body = web::json::value::null());

    // The newest one-time code the service has sent, to anyone or to `recipient`; empty when there is none.
    std::string LastCode(const std::string& recipient = {});
    // The operations asked of the service so far ("auth/login", …), oldest first; Take also forgets them.
    std::vector<std::string> Operations();
    std::vector<std::string> TakeOperations();

    // The next request of `operation` is answered with `body` (JSON text) or, without one, with `status`.
    // False when the service did not take the fault.
    bool FailNext(const std::string& operation, int status, const std::string& body = {});

    // Authorization values as the manager builds them.
    std::string Channel() const;  // "SSL2 <credential made now>"
    std::string ChannelAndUser(const std::string& user, const std::string& password,
                               const std::string& userType = "USERNAME") const;
    static std::string Bearer(const std::string& token) { return "Bearer " + token; }

    // A password sign-in; returns the sign-in reply (check its error).
    Answer SignIn(const std::string& user, const std::string& password);

    localsvc::LocalService& service() { return *m_service; }

  private:
    std::unique_ptr<localsvc::LocalService> m_service;
};

// A client configuration whose only trust anchor is the certificate in `caFile`: the system's are left out.
// Certificate and host-name checks stay on.
web::http::client::http_client_config TrustingOnly(const std::string& caFile);

// Bodies as the manager sends them.
namespace bodies {
web::json::value Login();
web::json::value PreLogin(const std::string& user, const std::string& userType = "USERNAME");
web::json::value TwoFactor(const std::string& user, const std::string& userType = "USERNAME");
web::json::value Approval(const std::string& hashes);
web::json::value Revoke(const std::string& token, int tokenType);
web::json::value QrRequest(int width, int height);
web::json::value QrResult(const std::string& qrCodeUUID, const std::string& requestID);
web::json::value OwnerInfo();
web::json::value CredentialList();
web::json::value CredentialInfo(const std::string& credentialID);
web::json::value AuthInfo(const std::string& credentialID);
// Starts from lang and profile; the caller adds the operation's members.
web::json::value Base();
}  // namespace bodies

}  // namespace halden::test
