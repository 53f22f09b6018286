#include "service/CallService.h"

#include <cpprest/http_client.h>

#include <boost/asio/ssl.hpp>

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
        case AuthorizationKind::kChannel: return session.ChannelAuthorization();
        case AuthorizationKind::kUser: return session.UserAuthorization();
        case AuthorizationKind::kAccess: return session.AccessAuthorization();
        case AuthorizationKind::kRefresh: return session.RefreshAuthorization();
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

std::optional<value> ReadAnswer(const http_response& response, const CallSettings& settings) {
    const int status = response.status_code();
    if (settings.label.empty()) {
        WriteLog("RESTful status_code: %i\n", status);
    } else {
        WriteLog("RESTful return {%s}: %i\n", settings.label.c_str(), status);
    }
    if (status != web::http::status_codes::OK) {
        // The body of a refusal is logged, never read as a reply.
        const std::string text = response.extract_utf8string(true).get();
        WriteLog("RESTful response: %s\n", text.c_str());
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

CallSettings WaitingCall(const std::string& label, CallWaiter* waiter, std::int32_t langId) {
    CallSettings settings;
    settings.label = label;
    settings.waiter = waiter;
    settings.waitCaption = LookupText(langId, texts::kPleaseWait);
    settings.waitText = settings.waitCaption;
    return settings;
}

std::optional<value> CallService(const ConfigRecord& record, const ServiceSession& session, const std::string& path,
                                 const value& body, const std::vector<AuthorizationKind>& authorizations,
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

    std::optional<value> reply;
    auto exchange = [&] {
        try {
            const pplx::cancellation_token token =
                settings.cancellation != nullptr ? *settings.cancellation : pplx::cancellation_token::none();
            reply = client.request(request, token)
                        .then([&settings](const http_response& response) { return ReadAnswer(response, settings); })
                        .get();
        } catch (...) {
            if (settings.cancellation != nullptr && settings.cancellation->is_canceled()) {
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
