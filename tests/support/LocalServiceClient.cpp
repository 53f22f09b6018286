/*
 * Runs the local service inside the test process and talks to it over real HTTP or HTTPS. Service
 * operations go through Post and the test's own steering through Control; both end in Exchange,
 * which makes one blocking request and turns the reply into an Answer. LastCode, the operation
 * lists and FailNext are built on Control, while SignIn combines Post with the credentials made by
 * ChannelAndUser. The bodies functions build on one another, so a change to Base, Login, TwoFactor
 * or AuthInfo also reaches the bodies that start from it.
 */
#include "support/LocalServiceClient.h"

#include <cpprest/http_client.h>
#include <openssl/ssl.h>

#include <ctime>
#include <stdexcept>

#include "base/Base64.h"
#include "support/TestSupport.h"
#include "tools/localsvc/BodySchema.h"
#include "tools/localsvc/ChannelSigner.h"

namespace halden::test {
namespace {

using web::json::value;

std::string ResourceText(const std::string& name) {
    return ReadFileBytes(std::string(HALDEN_SOURCE_DIR) + "/resources/channel/" + name);
}

}  // namespace

LocalServiceClient::LocalServiceClient(const std::string& scenarioPath)
    : m_service(std::make_unique<localsvc::LocalService>(localsvc::LoadScenarioFile(scenarioPath))) {
    localsvc::ListenOptions options;
    // Port 0 lets the system choose, so tests running side by side do not compete for a port;
    // requests ask the service for its address afterwards.
    options.port = 0;
    m_service->Start(options);
}

LocalServiceClient::LocalServiceClient(const std::string& scenarioPath, const std::string& tlsDir)
    : m_service(std::make_unique<localsvc::LocalService>(localsvc::LoadScenarioFile(scenarioPath))) {
    localsvc::ListenOptions options;
    options.port = 0;
    options.tlsDir = tlsDir;
    m_service->Start(options);
}

LocalServiceClient::~LocalServiceClient() {
    m_service->Stop();
}

std::string LocalServiceClient::DemoScenarioPath() {
    return std::string(HALDEN_SOURCE_DIR) + "/tools/localsvc/scenarios/demo.json";
}

// Gives 0 for {"error":0}, and -1 for {}, for an array and for a reply that was not JSON. An
// "error" that is not a number makes as_integer throw.
int LocalServiceClient::Answer::error() const {
    if (!json.is_object() || json.as_object().find("error") == json.as_object().end()) {
        return -1;
    }
    return json.at("error").as_integer();
}

web::http::client::http_client_config TrustingOnly(const std::string& caFile) {
    web::http::client::http_client_config config;
    // The path is captured by value because the callback runs later, when a client sets up its
    // connection, and by then the caller's string may be gone.
    config.set_ssl_context_callback([caFile](boost::asio::ssl::context& context) {
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr) {
            throw std::runtime_error("X509_STORE_new failed");
        }
        // The context takes ownership of the store, so it must not be freed here. The swap has to
        // come before load_verify_file, which adds to the context's current store; the other way
        // round the CA would be dropped together with the old one.
        SSL_CTX_set_cert_store(context.native_handle(), store);  // drops the system's anchors
        context.load_verify_file(caFile);
    });
    return config;
}

namespace {

// Uses a new client for each call and blocks until the whole body has arrived. An HTTP error
// status comes back in the Answer; a failed connection or TLS handshake throws from get().
LocalServiceClient::Answer Exchange(const std::string& base, const std::string& caFile,
                                    const web::http::method& method, const std::string& path,
                                    const value& body, const std::string& authorization) {
    web::http::client::http_client client(
        base, caFile.empty() ? web::http::client::http_client_config() : TrustingOnly(caFile));
    web::http::http_request request(method);
    request.set_request_uri(path);
    // A null value means no body at all, not the text "null"; this is how Control sends its GETs.
    if (!body.is_null()) {
        request.set_body(body.serialize(), "application/json");
    }
    if (!authorization.empty()) {
        request.headers().add("Authorization", authorization);
    }
    const web::http::http_response response = client.request(request).get();
    LocalServiceClient::Answer answer;
    answer.status = response.status_code();
    // The true makes the call ignore the reply's content type; otherwise a body not labelled as
    // text would throw instead of reaching the test.
    answer.body = response.extract_utf8string(true).get();
    std::error_code error;
    // With an error code the parser reports bad input without throwing, so plain-text replies
    // still return their status and body.
    answer.json = value::parse(answer.body, error);
    if (error) {
        answer.json = value::null();
    }
    return answer;
}

}  // namespace

LocalServiceClient::Answer LocalServiceClient::Post(const std::string& operation, const value& body,
                                                    const std::string& authorization) {
    return Exchange(m_service->serviceUrl() + "/", m_service->caFile(), web::http::methods::POST, operation,
                    body, authorization);
}

// Returns the first match in the outbox, so it relies on the service listing its messages newest
// first.
std::string LocalServiceClient::LastCode(const std::string& recipient) {
    const Answer outbox = Control("GET", "/outbox");
    for (const value& message : outbox.json.at("messages").as_array()) {
        if (recipient.empty() || message.at("recipient").as_string() == recipient) {
            return message.at("code").as_string();
        }
    }
    return {};
}

std::vector<std::string> LocalServiceClient::Operations() {
    const std::string base = m_service->serviceUrl().substr(m_service->origin().size()) + "/";
    std::vector<std::string> operations;
    const Answer requests = Control("GET", "/requests");
    for (const value& request : requests.json.at("requests").as_array()) {
        const std::string path = request.at("path").as_string();
        operations.push_back(path.starts_with(base) ? path.substr(base.size()) : path);
    }
    return operations;
}

std::vector<std::string> LocalServiceClient::TakeOperations() {
    // Read before clearing: the clear request empties the very list that Operations reads.
    std::vector<std::string> operations = Operations();
    Control("POST", "/requests/clear");
    return operations;
}

// The count of 1 limits the fault to a single request. When body is given, status is not sent, so
// FailNext("auth/login", 503) asks for a bare 503 while a third argument makes the 503 irrelevant.
bool LocalServiceClient::FailNext(const std::string& operation, int status, const std::string& body) {
    value fault = value::object();
    fault["operation"] = value::string(operation);
    fault["count"] = value::number(1);
    if (body.empty()) {
        fault["status"] = value::number(status);
    } else {
        fault["body"] = value::string(body);
    }
    return Control("POST", "/faults", fault).status == 200;
}

LocalServiceClient::Answer LocalServiceClient::Control(const std::string& method, const std::string& path,
                                                       const value& body) {
    // Control paths hang off the origin, not the service URL, and carry no Authorization value.
    return Exchange(m_service->origin(), m_service->caFile(), method, "/_control" + path, body, "");
}

std::string LocalServiceClient::Channel() const {
    const localsvc::ChannelAccount channel{"EXTERNAL_RP", "externalRP", ResourceText("channel_userpw.txt"),
                                           ResourceText("channel_sig.txt"), ""};
    // The time comes from the service's own clock, so the credential agrees with the service even
    // where that clock differs from the system's. Each call builds a new credential from the
    // resource files.
    return "SSL2 " + localsvc::BuildTestChannelCredential(channel, ResourceText("channel_p12_data.txt"),
                                                          ResourceText("channel_p12_pw.txt"),
                                                          m_service->clock().nowSeconds());
}

std::string LocalServiceClient::ChannelAndUser(const std::string& user, const std::string& password,
                                               const std::string& userType) const {
    // The encoded text has three parts, not the two of standard Basic: user "ann" with password
    // "pw" gives "USERNAME:ann:pw" before encoding. The channel credential comes first, separated
    // by a comma within the same header value.
    return Channel() + ", Basic " + EncodeBase64(userType + ":" + user + ":" + password);
}

LocalServiceClient::Answer LocalServiceClient::SignIn(const std::string& user, const std::string& password) {
    return Post("auth/login", bodies::Login(), ChannelAndUser(user, password));
}

namespace bodies {

value Base() {
    value body = value::object();
    body["lang"] = value::string("EN");
    body["profile"] = value::string(localsvc::kProtocolProfile);
    return body;
}

value Login() {
    value body = Base();
    value client = value::object();
    client["macAddr"] = value::string("0A1B2C3D4E5F");
    body["clientInfo"] = client;
    body["relyingParty"] = value::string("EXTERNAL_RP");
    body["rememberMe"] = value::boolean(true);
    return body;
}

value PreLogin(const std::string& user, const std::string& userType) {
    // Differs from the two-factor body only by ssoInfo.
    value body = TwoFactor(user, userType);
    body["ssoInfo"] = value::boolean(true);
    return body;
}

value TwoFactor(const std::string& user, const std::string& userType) {
    value body = Base();
    body["relyingParty"] = value::string("EXTERNAL_RP");
    body["user"] = value::string(user);
    body["userType"] = value::string(userType);
    return body;
}

value Approval(const std::string& hashes) {
    value body = Login();
    value notification = value::object();
    // This OID is SHA-256, so the caller's hashes should be digests of that algorithm.
    notification["hashAlgorithmOID"] = value::string("2.16.840.1.101.3.4.2.1");
    notification["hashes"] = value::string(hashes);
    notification["message"] = value::string("Approve this request to sign in.");
    notification["messageCaption"] = value::string("Halden Manager");
    notification["notificationMessage"] = value::string("Sign-in request from Halden Manager");
    notification["rpName"] = value::string("Microsoft Windows");
    notification["scaIdentity"] = value::string("Halden Manager");
    notification["validityPeriod"] = value::number(300);
    notification["vcEnabled"] = value::boolean(true);
    body["zametNotification"] = notification;
    return body;
}

value Revoke(const std::string& token, int tokenType) {
    value body = Base();
    body["token"] = value::string(token);
    body["tokenType"] = value::number(tokenType);
    return body;
}

value QrRequest(int width, int height) {
    value body = Login();
    // Login has put rememberMe in, and this request goes without it. erase throws when the member
    // is absent, so this line must go if Login ever stops setting it.
    body.erase("rememberMe");
    body["action"] = value::string("LOGIN");
    body["format"] = value::string("png");
    body["width"] = value::number(width);
    body["height"] = value::number(height);
    return body;
}

value QrResult(const std::string& qrCodeUUID, const std::string& requestID) {
    value body = Base();
    body["qrCodeUUID"] = value::string(qrCodeUUID);
    body["relyingParty"] = value::string("EXTERNAL_RP");
    body["requestID"] = value::string(requestID);
    return body;
}

value OwnerInfo() {
    return Base();
}

value CredentialList() {
    value body = Base();
    value conditions = value::object();
    conditions["certificatePurpose"] = value::string("SIGNATURE");
    conditions["certificateStatus"] = value::string("GOOD");
    body["searchConditions"] = conditions;
    return body;
}

value CredentialInfo(const std::string& credentialID) {
    // Starts from AuthInfo and then overwrites its certificates value, "none", with "chain"; the
    // assignments must therefore follow the call.
    value body = AuthInfo(credentialID);
    body["certInfo"] = value::boolean(true);
    body["certificates"] = value::string("chain");
    return body;
}

value AuthInfo(const std::string& credentialID) {
    value body = Base();
    body["authInfo"] = value::boolean(true);
    body["certificates"] = value::string("none");
    body["credentialID"] = value::string(credentialID);
    return body;
}

}  // namespace bodies
}  // namespace halden::test
