#include "service/CallService.h"

#include <cpprest/http_client.h>

#include <boost/asio/ssl.hpp>
#include <mutex>
#include <system_error>

#include "base/LogExcerpt.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "platform/MachineSettings.h"
#include "service/ClientEnvironment.h"
#include "service/ProxyConfig.h"
#include "service/ServiceSession.h"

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
void AddTrustAnchor(web::http::client::http_client_config& config) {
    const auto caFile = platform::ReadMachineSetting("ServiceCAFile");
    if (!caFile || caFile->empty()) {
        return;
    }
    // The HTTP library has loaded the system's trust store into the context already; loading it again
    // would double the cost of every HTTPS exchange.
    config.set_ssl_context_callback(
        [file = *caFile](boost::asio::ssl::context& context) { context.load_verify_file(file); });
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

// A token for one request that is cancelled when the process-wide one or the caller's is. The links are
// undone at the end, so that the process-wide token does not collect one per exchange.
class LinkedCancellation {
  public:
    LinkedCancellation(const pplx::cancellation_token* callers) {
        Link(ProcessToken());
        if (callers != nullptr && callers->is_cancelable()) {
            Link(*callers);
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

void AllowCallsAgainForTests() {
    std::lock_guard lock(Process().mutex);
    Process().source = pplx::cancellation_token_source();
}

CallSettings WaitingCall(const std::string& label, CallWaiter* waiter, std::int32_t langId) {
    CallSettings settings;
    settings.label = label;
    settings.waiter = waiter;
    settings.waitCaption = LookupText(langId, texts::kPleaseWait);
    settings.waitText = settings.waitCaption;
    return settings;
}

std::optional<value> CallService(const ConfigRecord& record, const ServiceSession& session,
                                 const std::string& path, const value& body,
                                 const std::vector<AuthorizationKind>& authorizations,
                                 const CallSettings& settings) {
    web::http::client::http_client_config config = MakeClientConfig(record);
    AddTrustAnchor(config);
    web::http::client::http_client client(record.restAPI.service_url, config);

    http_request request(web::http::methods::POST);
    request.set_request_uri(path);
    request.set_body(body.serialize(), session.contentType);
    for (const AuthorizationKind kind : authorizations) {
        request.headers().add(web::http::header_names::authorization, AuthorizationValue(session, kind));
    }
    request.headers().add(web::http::header_names::user_agent, BuildUserAgent());
    request.set_progress_handler(LimitReplySize);

    std::optional<value> reply;
    auto exchange = [&] {
        const LinkedCancellation cancellation(settings.cancellation);
        if (cancellation.cancelled()) {
            throw CallCancelled();  // the program is ending: nothing more goes out
        }
        try {
            reply = client.request(request, cancellation.token())
                        .then([&settings](const http_response& response) {
                            return ReadAnswer(response, settings);
                        })
                        .get();
        } catch (...) {
            if (cancellation.cancelled()) {
                throw CallCancelled();
            }
            throw;
        }
    };
    if (settings.waiter != nullptr) {
        settings.waiter->Run(settings.waitCaption, settings.waitText, exchange);
    } else {
        exchange();
    }
    return reply;
}

}  // namespace halden
