#pragma once

#include <cpprest/http_listener.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/localsvc/Clock.h"
#include "tools/localsvc/Reply.h"
#include "tools/localsvc/Scenario.h"
#include "tools/localsvc/ScheduledActions.h"

namespace halden::localsvc {

class ServiceLogic;

struct ListenOptions {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port
    std::string basePath = "/pellin/v1";
    std::optional<std::string> tlsDir;  // HTTPS with a CA written to <tlsDir>/ca.pem
    // A request whose body has not fully arrived by then is answered 408 and its connection closed.
    std::chrono::milliseconds bodyTimeLimit = std::chrono::seconds(5);
};

// The local stand-in of the remote signing service: the API below the base path, the control interface
// below "/_control/". Start() returns once the service answers; Stop() ends pending requests and waits.
// No handler ever waits on the listener's threads: bodies, delays and held approvals are continuations,
// so clients that stall or crowd in cannot take the threads that would read the others.
class LocalService {
  public:
    explicit LocalService(Scenario scenario);
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    void Start(const ListenOptions& options);  // throws std::runtime_error when it cannot listen
    // Answers every pending request at once and refuses new ones, but leaves the listener open: for a
    // process about to end, which need not go through the listener's close.
    void FinishRequests();
    void Stop();

    std::string serviceUrl() const;  // e.g. "http://127.0.0.1:8080/pellin/v1"
    std::string origin() const;      // e.g. "http://127.0.0.1:8080"
    std::string caFile() const;      // the CA that signed the HTTPS certificate; empty for HTTP

    ServiceClock& clock() { return m_clock; }
    ServiceLogic& logic() { return *m_logic; }

  private:
    struct Fault;
    void OnRequest(web::http::http_request request);
    void OnBody(web::http::http_request request, const std::string& body);
    void HandleApi(web::http::http_request& request, const std::string& operation, const std::string& body);
    void ServeOperation(web::http::http_request& request, const std::string& operation,
                        const std::string& body, ReplyShape shape);
    Reply HandleControl(const std::string& method, const std::string& path, const std::string& body);
    std::optional<Fault> TakeFault(const std::string& operation);
    void Record(const web::http::http_request& request, const std::string& body);
    void Send(web::http::http_request request, Reply reply);

    ServiceClock m_clock;
    std::unique_ptr<ServiceLogic> m_logic;
    ListenOptions m_options;
    std::string m_origin;
    std::string m_caFile;
    std::unique_ptr<web::http::experimental::listener::http_listener> m_listener;

    std::mutex m_mutex;  // faults and the request log
    std::vector<Fault> m_faults;
    std::vector<web::json::value> m_requestLog;

    struct InFlight {
        std::mutex mutex;
        std::condition_variable idle;
        int count = 0;
        void Add();
        void Done();
        void WaitIdle(std::chrono::milliseconds limit);
    };
    std::shared_ptr<InFlight> m_inFlight = std::make_shared<InFlight>();

    std::shared_ptr<ScheduledActions> m_scheduled = std::make_shared<ScheduledActions>();
    std::atomic<bool> m_running{false};
    std::thread m_ticker;
};

}  // namespace halden::localsvc
