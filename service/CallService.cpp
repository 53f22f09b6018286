#include "service/CallService.h"

#include <cpprest/http_client.h>
#include <pplx/threadpool.h>

#include <algorithm>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/LogExcerpt.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "platform/MachineSettings.h"
#include "service/ClientEnvironment.h"
#include "service/ProxyConfig.h"
#include "service/ServiceSession.h"
#include "service/SystemTrust.h"

// The HTTP library gives every new TLS connection a context of its own and has OpenSSL fill the context's
// trust store from the system's CA file, which parses the whole file each time (some 140 certificates, tens
// of milliseconds). This definition takes the place of OpenSSL's in every program that makes exchanges:
// the same store, with the file parsed once per version of it in the process (SetSystemTrust).
extern "C" int SSL_CTX_set_default_verify_paths(SSL_CTX* context) {
    return halden::SetSystemTrust(SSL_CTX_get_cert_store(context));
}

namespace halden {
namespace {

using web::http::http_request;
using web::http::http_response;
using web::json::value;

std::string AuthorizationValue(const ServiceSession& session, AuthorizationKind kind) {
    switch (kind) {
        case AuthorizationKind::kChannel:
            return session.ChannelAuthorization();
        case AuthorizationKind::kUser:
            return session.UserAuthorization();
        case AuthorizationKind::kAccess:
            return session.AccessAuthorization();
        case AuthorizationKind::kRefresh:
            return session.RefreshAuthorization();
    }
    return {};
}

// TLS is always checked against the system's trust store; an installation may name one more anchor (the
// local stand-in service's CA in its HTTPS mode) with the machine setting "ServiceCAFile".
std::string TrustAnchorFile() {
    const auto caFile = platform::ReadMachineSetting("ServiceCAFile");
    return caFile ? *caFile : std::string();
}

void AddTrustAnchor(web::http::client::http_client_config& config, const std::string& caFile) {
    if (caFile.empty()) {
        return;
    }
    // The context holds the system's trust store already (above): the anchor is added to it.
    config.set_ssl_context_callback(
        [caFile](boost::asio::ssl::context& context) { context.load_verify_file(caFile); });
}

// One client per service address and connection settings, shared by every exchange of the process: its
// connections stay open between exchanges, so an HTTPS exchange does not pay a new TLS handshake (and a
// new trust store) each time. The client of an address whose settings change (proxy, trust anchor,
// timeout) is a new one; the few most recent are kept, the rest close when their last exchange ends.
// The HTTP library's client takes requests from several threads at once, each on a connection of its own.
class ClientPool {
  public:
    std::shared_ptr<web::http::client::http_client> Client(
        const std::string& url, const web::http::client::http_client_config& config,
        const std::string& caFile) {
        std::string key = url;
        key += '\n';
        key += config.proxy().is_specified() ? config.proxy().address().to_string() : std::string();
        key += '\n';
        key += caFile;
        key += '\n';
        key += std::to_string(config.timeout().count());
        key += '\n';
        key += std::to_string(config.max_redirects());
        std::lock_guard lock(m_mutex);
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            if (it->first == key) {
                auto client = it->second;
                // Most recently used last, so that the oldest goes first.
                std::rotate(it, it + 1, m_clients.end());
                return client;
            }
        }
        web::http::client::http_client_config withAnchor = config;
        AddTrustAnchor(withAnchor, caFile);
        auto client = std::make_shared<web::http::client::http_client>(url, withAnchor);
        if (m_clients.size() >= kMaxClients) {
            m_clients.erase(m_clients.begin());
        }
        m_clients.emplace_back(std::move(key), client);
        return client;
    }

    void Clear() {
        std::lock_guard lock(m_mutex);
        m_clients.clear();
    }

  private:
    static constexpr std::size_t kMaxClients = 4;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::shared_ptr<web::http::client::http_client>>> m_clients;
};

// Never destroyed: at the program's end the HTTP library's own statics may be gone before this one would
// be, and its clients need them to close.
ClientPool& Clients() {
    static ClientPool* const pool = new ClientPool;
    return *pool;
}

// The process-wide cancellation of CancelCallsInFlight. A source, once cancelled, stays so; the tests' reset
// puts a fresh one in its place.
struct ProcessCancellation {
    std::mutex mutex;
    pplx::cancellation_token_source source;
};

ProcessCancellation& Process() {
    static ProcessCancellation process;
    return process;
}

pplx::cancellation_token ProcessToken() {
    std::lock_guard lock(Process().mutex);
    return Process().source.get_token();
}

// The deadlines of the exchanges in flight, watched by one timer on the HTTP library's own threads, so that
// a deadline costs no thread of its own. An exchange adds its deadline and takes it out again when it ends;
// neither touches the timer unless the new deadline comes before every other, so an exchange that ends on
// time makes no system call and wakes no thread for its deadline. When the timer fires, it cancels every
// exchange that is due and sets itself for the next; with nothing left in flight it fires once more at the
// most, for the deadline it was set for.
class DeadlineWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Entry = std::multimap<Clock::time_point, pplx::cancellation_token_source>::iterator;

    Entry Add(Clock::time_point due, const pplx::cancellation_token_source& source) {
        std::lock_guard lock(m_mutex);
        const Entry entry = m_pending.emplace(due, source);
        if (!m_armed || due < m_armedFor) {
            Arm(due);
        }
        return entry;
    }

    void Remove(Entry entry) {
        std::lock_guard lock(m_mutex);
        m_pending.erase(entry);
    }

  private:
    // Under the lock. Setting the time again ends the wait before; its handler runs as aborted.
    void Arm(Clock::time_point due) {
        m_armed = true;
        m_armedFor = due;
        m_timer.expires_at(due);
        m_timer.async_wait([this](const boost::system::error_code& error) {
            if (!error) {
                Fire();
            }
        });
    }

    void Fire() {
        std::vector<pplx::cancellation_token_source> due;
        {
            std::lock_guard lock(m_mutex);
            m_armed = false;
            // Due exchanges stay listed until they end and take themselves out; a second cancel is nothing.
            const auto next = m_pending.upper_bound(Clock::now());
            for (auto it = m_pending.begin(); it != next; ++it) {
                due.push_back(it->second);
            }
            if (next != m_pending.end()) {
                Arm(next->first);
            }
        }
        // Outside the lock: cancelling runs the exchanges' callbacks, which close their connections.
        for (pplx::cancellation_token_source& source : due) {
            source.cancel();
        }
    }

    std::mutex m_mutex;
    std::multimap<Clock::time_point, pplx::cancellation_token_source> m_pending;
    boost::asio::steady_timer m_timer{crossplat::threadpool::shared_instance().service()};
    bool m_armed = false;
    Clock::time_point m_armedFor;
};

// Never destroyed, like the clients: its timer belongs to the HTTP library's threads.
DeadlineWatch& Deadlines() {
    static DeadlineWatch* const watch = new DeadlineWatch;
    return *watch;
}

// Ends an exchange that the service has not answered within ServiceTimeout(). The HTTP library's own
// timeout cannot do it: when it fires on a connection kept from an earlier exchange, the library takes the
// connection it closed itself for one the service had dropped, and sends the request again on a new one.
// The service then answers the copy, and the exchange that timed out comes back as a success after the
// service has run the operation twice. A cancellation ends the request without such a second try.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : m_entry(Deadlines().Add(DeadlineWatch::Clock::now() + limit, m_source)) {}
    ~Deadline() { Deadlines().Remove(m_entry); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    pplx::cancellation_token token() const { return m_source.get_token(); }
    bool passed() const { return m_source.get_token().is_canceled(); }

  private:
    pplx::cancellation_token_source m_source;
    DeadlineWatch::Entry m_entry;
};

// The library's own timeout stays as a backstop behind the deadline, late enough never to come first.
constexpr std::chrono::seconds kLibraryTimeoutMargin{30};

// A token for one request that is cancelled when the process-wide one, the caller's, the user's or the
// deadline's is. The links are undone at the end, so that the process-wide token does not collect one per
// exchange.
class LinkedCancellation {
  public:
    LinkedCancellation(const pplx::cancellation_token* callers, const pplx::cancellation_token* users,
                       const pplx::cancellation_token* deadline) {
        Link(ProcessToken());
        for (const pplx::cancellation_token* token : {callers, users, deadline}) {
            if (token != nullptr && token->is_cancelable()) {
                Link(*token);
            }
        }
    }
    ~LinkedCancellation() {
        for (auto& [token, registration] : m_links) {
            token.deregister_callback(registration);
        }
    }
    LinkedCancellation(const LinkedCancellation&) = delete;
    LinkedCancellation& operator=(const LinkedCancellation&) = delete;

    pplx::cancellation_token token() const { return m_source.get_token(); }
    bool cancelled() const { return m_source.get_token().is_canceled(); }

  private:
    void Link(pplx::cancellation_token token) {
        const pplx::cancellation_token_source source = m_source;
        const auto registration = token.register_callback([source] { source.cancel(); });
        m_links.emplace_back(std::move(token), registration);
    }

    pplx::cancellation_token_source m_source;
    std::vector<std::pair<pplx::cancellation_token, pplx::cancellation_token_registration>> m_links;
};

// Stops reading a reply once it passes kMaxReplyBytes. The HTTP library calls this after each piece of the
// body it has read and before it keeps it, and gives up the response when it throws.
void LimitReplySize(web::http::message_direction::direction direction, utility::size64_t received) {
    if (direction == web::http::message_direction::download && received > kMaxReplyBytes) {
        WriteLog("RESTful reply refused: larger than %zu bytes\n", kMaxReplyBytes);
        throw web::http::http_exception(
            std::make_error_code(std::errc::message_size),
            "the reply is larger than " + std::to_string(kMaxReplyBytes) + " bytes");
    }
}

std::optional<value> ReadAnswer(const http_response& response, const CallSettings& settings) {
    const int status = response.status_code();
    if (settings.label.empty()) {
        WriteLog("RESTful status_code: %i\n", status);
    } else {
        WriteLog("RESTful return {%s}: %i\n", settings.label.c_str(), status);
    }
    if (status != web::http::status_codes::OK) {
        // The body of a refusal is logged, never read as a reply. A redirect is a refusal too (the client
        // follows none): where it pointed is worth knowing.
        if (status >= 300 && status < 400) {
            const auto location = response.headers().find(web::http::header_names::location);
            const std::string target =
                location != response.headers().end() ? location->second : std::string();
            WriteLog("RESTful redirect not followed, Location: %s\n", LogExcerpt(target).c_str());
        }
        const std::string text = response.extract_utf8string(true).get();
        WriteLog("RESTful response: %s\n", LogExcerpt(text).c_str());
        return std::nullopt;
    }
    if (settings.logContentType) {
        WriteLog("response header: %s\n", response.headers().content_type().c_str());
    }
    value json = response.extract_json().get();  // throws for a body that is not JSON by its type
    if (json.is_null()) {
        return std::nullopt;
    }
    return json;
}

}  // namespace

void CancelCallsInFlight() {
    pplx::cancellation_token_source source;
    {
        std::lock_guard lock(Process().mutex);
        source = Process().source;
    }
    // Outside the lock: cancelling runs the linked exchanges' callbacks, which close their connections.
    source.cancel();
}

void SizeServiceThreadPool(std::size_t threads) {
    crossplat::threadpool::initialize_with_threads(threads);
}

void AllowCallsAgainForTests() {
    {
        std::lock_guard lock(Process().mutex);
        Process().source = pplx::cancellation_token_source();
    }
    Clients().Clear();
}

CallSettings WaitingCall(const std::string& label, CallWaiter* waiter, std::int32_t langId) {
    CallSettings settings;
    settings.label = label;
    settings.waiter = waiter;
    settings.waitCaption = LookupText(langId, texts::kPleaseWait);
    settings.waitText = settings.waitCaption;
    settings.waitCancel = LookupText(langId, texts::kCancelButton);
    return settings;
}

std::optional<value> CallService(const ConfigRecord& record, const ServiceSession& session,
                                 const std::string& path, const value& body,
                                 const std::vector<AuthorizationKind>& authorizations,
                                 const CallSettings& settings) {
    web::http::client::http_client_config config = MakeClientConfig(record);
    // MakeClientConfig has read the machine's timeout already; the deadline takes it over.
    const auto limit = config.timeout<std::chrono::milliseconds>();
    config.set_timeout(limit + kLibraryTimeoutMargin);
    const std::shared_ptr<web::http::client::http_client> client =
        Clients().Client(record.restAPI.service_url, config, TrustAnchorFile());

    http_request request(web::http::methods::POST);
    request.set_request_uri(path);
    request.set_body(body.serialize(), session.contentType);
    for (const AuthorizationKind kind : authorizations) {
        request.headers().add(web::http::header_names::authorization, AuthorizationValue(session, kind));
    }
    request.headers().add(web::http::header_names::user_agent,
                          session.userAgent.empty() ? BuildUserAgent() : session.userAgent);
    request.set_progress_handler(LimitReplySize);

    std::optional<value> reply;
    // `byUser`: the wait window's Cancel, which the flows take as a failed exchange; the caller's own
    // cancellation and the program's end stay silent (CallCancelled).
    auto exchange = [&](const pplx::cancellation_token& byUser) {
        const Deadline deadline(limit);
        const pplx::cancellation_token late = deadline.token();
        const LinkedCancellation cancellation(settings.cancellation, &byUser, &late);
        const auto cancelled = [&] {
            if (deadline.passed() && !byUser.is_canceled() && !ProcessToken().is_canceled() &&
                (settings.cancellation == nullptr || !settings.cancellation->is_canceled())) {
                // A transport failure like any other to the flows.
                throw web::http::http_exception(std::make_error_code(std::errc::timed_out),
                                                "no answer within " + std::to_string(limit.count()) + " ms");
            }
            if (byUser.is_canceled() && !ProcessToken().is_canceled() &&
                (settings.cancellation == nullptr || !settings.cancellation->is_canceled())) {
                WriteLog("RESTful request cancelled by the user\n");
                throw CallCancelledByUser();
            }
            throw CallCancelled();
        };
        if (cancellation.cancelled()) {
            cancelled();  // the program is ending, or the user gave up already: nothing more goes out
        }
        try {
            // The body is read on the caller's thread: waiting for it on one of the library's few threads
            // could leave none to read it.
            const http_response response = client->request(request, cancellation.token()).get();
            reply = ReadAnswer(response, settings);
        } catch (...) {
            if (cancellation.cancelled()) {
                cancelled();
            }
            throw;
        }
    };
    if (settings.waiter != nullptr) {
        settings.waiter->Run({settings.waitCaption, settings.waitText, settings.waitCancel}, exchange);
    } else {
        exchange(pplx::cancellation_token::none());
    }
    return reply;
}

}  // namespace halden
