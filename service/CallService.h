#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace web::json {
class value;
}
namespace pplx {
class cancellation_token;
}

namespace halden {

struct ConfigRecord;
struct ServiceSession;

// The values the "Authorization" header carries, in the order given; channel and user join in one header.
enum class AuthorizationKind { kChannel, kUser, kAccess, kRefresh };

// Runs an exchange while the please-wait window is up. The GUI's form shows the window, runs the exchange
// off the GUI thread and keeps its event loop going; without a window the exchange just runs.
// What a wait window shows: its caption, its text and the caption of its Cancel button (empty: no Cancel).
struct WaitTexts {
    std::string caption;
    std::string text;
    std::string cancel;
};

class CallWaiter {
  public:
    virtual ~CallWaiter() = default;
    // Runs `exchange` under the wait window. The token it is given is cancelled when the user presses the
    // window's Cancel; a waiter without one gives a token that is never cancelled.
    virtual void Run(const WaitTexts& texts,
                     const std::function<void(const pplx::cancellation_token&)>& exchange) = 0;
};

// The user ended the exchange with the Cancel button of the please-wait window. To the flows it is a failed
// exchange like any other: they log it and say that there was no valid reply.
class CallCancelledByUser : public std::runtime_error {
  public:
    CallCancelledByUser() : std::runtime_error("the user cancelled the exchange") {}
};

struct CallSettings {
    std::string label;             // "RESTful return {label}: %i"; empty: "RESTful status_code: %i"
    CallWaiter* waiter = nullptr;  // the please-wait window; none for calls that show their own
    std::string waitCaption;
    std::string waitText;
    std::string waitCancel;  // the Cancel button of the wait window; empty: the exchange cannot be cancelled
    bool logContentType = false;  // "response header: %s" before reading a 200 answer
    const pplx::cancellation_token* cancellation = nullptr;  // none: the request cannot be cancelled
};

// The settings of a call made under the please-wait window, which shows text 245 as caption and text.
CallSettings WaitingCall(const std::string& label, CallWaiter* waiter, std::int32_t langId);

// Thrown in place of the transport's error when the request was cancelled through its token or by
// CancelCallsInFlight.
class CallCancelled : public std::runtime_error {
  public:
    CallCancelled() : std::runtime_error("the request was cancelled") {}
};

// The largest reply body an exchange accepts. The largest real reply is a credential list: 206 KB for 502
// credentials against the local service, about 0.4 KB each (a credential's info with its chain is 3 KB), so
// the limit leaves room for some twenty thousand. A larger body, or one that never ends, fails the exchange
// with an http_exception (a transport failure to every caller) as soon as it passes the limit, so that a
// broken or hostile service cannot fill the memory.
inline constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;

// Cancels every exchange in flight and every later one in this process: they throw CallCancelled. For the
// end of the program, so that a termination need not wait for the service (up to the 360-s timeout).
// Thread-safe and idempotent; not async-signal-safe.
void CancelCallsInFlight();

// Sizes the HTTP library's thread pool, which otherwise starts some forty threads. Exchanges only wait
// on it (their callers block on their own threads), so a few are plenty. Must come before the first
// exchange of the process.
void SizeServiceThreadPool(std::size_t threads);

// Lets exchanges run again after CancelCallsInFlight. For tests, which cancel and then go on in the same
// process.
void AllowCallsAgainForTests();

// One exchange with the signing service: POST of `body` to `path` below restAPI.service_url, with the
// authorizations, the client environment as User-Agent and the proxy of the record. Returns the JSON
// reply of a 200 answer, or nothing (another status, whose body goes to the log; an empty body or null).
// Redirects are not followed: they are refusals like any other status. Transport failures, a reply over
// kMaxReplyBytes, a 200 answer that is not JSON, and an invalid service URL throw to the caller.
std::optional<web::json::value> CallService(const ConfigRecord& record, const ServiceSession& session,
                                            const std::string& path, const web::json::value& body,
                                            const std::vector<AuthorizationKind>& authorizations,
                                            const CallSettings& settings);

}  // namespace halden
