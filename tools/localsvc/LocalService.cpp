#include "tools/localsvc/LocalService.h"

#include <arpa/inet.h>
#include <cpprest/producerconsumerstream.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "base/SafeFile.h"
#include "tools/localsvc/BodySchema.h"
#include "tools/localsvc/Pki.h"
#include "tools/localsvc/ServiceLogic.h"

namespace halden::localsvc {
namespace {

using web::http::http_request;
using web::http::http_response;
using web::http::methods;
using web::json::value;

constexpr char kControlPrefix[] = "/_control";
constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr auto kTickInterval = std::chrono::milliseconds(100);
constexpr auto kStopWaitLimit = std::chrono::seconds(5);
// How often a port of the service's own choosing is chosen anew when another process took it first.
constexpr int kPortAttempts = 20;

// Why a body never reached its handler: it took longer than the service allows, or the service stops.
struct BodyNotRead : std::runtime_error {
    explicit BodyNotRead(bool stoppingNow)
        : std::runtime_error(stoppingNow ? "the service is stopping" : "the body took too long"),
          stopping(stoppingNow) {}
    bool stopping;
};

Reply StoppingReply() {
    Reply reply = ErrorReply(codes::kInvalidRequest, "The service is stopping", value::object(), 503);
    reply.closeConnection = true;
    return reply;
}

// The connection is closed with the answer: the rest of a late body must not be read as a next request.
Reply LateBodyReply(std::chrono::milliseconds limit) {
    Reply reply =
        ErrorReply(codes::kInvalidRequest,
                   "the request body did not arrive within " + std::to_string(limit.count()) + " ms",
                   value::object(), 408);
    reply.closeConnection = true;
    return reply;
}

// A port the kernel considers free right now; the listener binds it a moment later.
int FreePort(const std::string& host) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no free port on " + host);
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// The HTTP library runs one server for all the listeners of a process and destroys it when the last one
// closes. A connection that ends (its client hung up) takes itself off the server's list before it gives
// its last answer through that server, so a close that comes just then no longer waits for it: a service
// stopped as a client goes away could crash the process in the library. One listener that opens with the
// first service and stays open until the process ends keeps the server alive; it answers 404 to anything.
// It closes at the exit, before the library's own clean-up, which would wait for it for good.
web::http::experimental::listener::http_listener* g_keeper = nullptr;

void KeepTheLibrarysServer() {
    static const bool kept = [] {
        for (int attempt = 1;; ++attempt) {
            try {
                const std::string origin = "http://127.0.0.1:" + std::to_string(FreePort("127.0.0.1"));
                auto keeper =
                    std::make_unique<web::http::experimental::listener::http_listener>(origin + "/");
                keeper->support([](const http_request& request) { request.reply(404); });
                keeper->open().wait();
                g_keeper = keeper.release();
                break;
            } catch (const std::exception& e) {
                if (attempt == kPortAttempts) {
                    std::cerr << "halden-localsvc: the keeping listener did not open: " << e.what() << "\n";
                    return false;
                }
            }
        }
        std::atexit([] {
            try {
                g_keeper->close().wait();
            } catch (...) {
                // the process ends all the same
            }
        });
        return true;
    }();
    static_cast<void>(kept);
}

// The listen host goes into the server certificate as what it is, an IP address or a DNS name, beside the
// loopback names every local client may use.
void AddServerName(const std::string& host, std::vector<std::string>& dnsNames,
                   std::vector<std::string>& ipAddresses) {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    in6_addr address{};
    const bool isAddress = ::inet_pton(AF_INET, bare.c_str(), &address) == 1 ||
                           ::inet_pton(AF_INET6, bare.c_str(), &address) == 1;
    std::vector<std::string>& names = isAddress ? ipAddresses : dnsNames;
    if (std::find(names.begin(), names.end(), bare) == names.end()) {
        names.push_back(bare);
    }
}

// A folder the user names may already exist with modes of their choosing; one we make is ours alone.
void MakeTlsFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return;
    }
    fs::create_directories(folder, error);
    if (error) {
        throw std::runtime_error("cannot create the TLS folder " + folder + ": " + error.message());
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) {
        throw std::runtime_error("cannot restrict the TLS folder " + folder + ": " + error.message());
    }
}

// Asio runs this for every connection. The key comes from memory: no key file exists for anyone to read.
void ConfigureServerContext(boost::asio::ssl::context& context, const ServerCredential& credential) {
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
        throw std::runtime_error("cannot require TLS 1.2");
    }
    context.use_certificate_chain(boost::asio::buffer(credential.certificateChainPem));
    context.use_private_key(boost::asio::buffer(credential.privateKeyPem), boost::asio::ssl::context::pem);
}

// A new CA of its own, a server certificate from it for `host`, and the CA's root in <folder>/ca.pem for
// clients to trust. Returns the path of ca.pem. Clients check the certificate against their own clock,
// not the service's shiftable one; a day of slack before now covers a client whose clock is a little off.
std::string SetUpTls(const std::string& folder, const std::string& host,
                     web::http::experimental::listener::http_listener_config& config) {
    std::vector<std::string> dnsNames{"localhost"};
    std::vector<std::string> ipAddresses{"127.0.0.1"};
    AddServerName(host, dnsNames, ipAddresses);
    AuthorityNames names;
    names.rootSubjectDN = "CN=Halden Local Service TLS Root CA,O=Halden Local Service,C=VN";
    names.intermediateSubjectDN = "CN=Halden Local Service TLS CA,O=Halden Local Service,C=VN";
    const CertificateAuthority authority = CertificateAuthority::Create(KeyKind::kEcP256, names);
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    constexpr std::time_t kDay = 24 * 60 * 60;
    auto credential = std::make_shared<const ServerCredential>(
        authority.IssueServerCertificate(dnsNames, ipAddresses, now - kDay, now + 366 * kDay));

    // Fails here, with a clear message, rather than in the handshake of the first client.
    boost::asio::ssl::context probe(boost::asio::ssl::context::tls_server);
    ConfigureServerContext(probe, *credential);
    config.set_ssl_context_callback(
        [credential](boost::asio::ssl::context& context) { ConfigureServerContext(context, *credential); });

    MakeTlsFolder(folder);
    const std::string caFile = (std::filesystem::path(folder) / "ca.pem").string();
    if (!WriteFileAtomically(caFile, CertificatePem(authority.rootDer()))) {
        throw std::runtime_error("cannot write " + caFile);
    }
    return caFile;
}

// Secrets never leave the service, not even towards its own request log: the scheme stays, the value not.
std::string MaskAuthorization(const std::string& header) {
    std::string masked;
    std::size_t start = 0;
    while (start <= header.size()) {
        const auto comma = header.find(", ", start);
        const std::string part =
            header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto space = part.find(' ');
        if (!masked.empty()) {
            masked += ", ";
        }
        masked += space == std::string::npos
                      ? part
                      : part.substr(0, space) + (space + 1 < part.size() ? " ***" : " ");
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 2;
    }
    return masked;
}

std::string HeaderValue(const http_request& request, const char* name) {
    std::string value;
    request.headers().match(name, value);
    return value;
}

}  // namespace

struct LocalService::Fault {
    std::string operation;  // empty: every operation
    int remaining = 1;
    Reply reply;
    bool replaces = false;                 // status, type or body given: the service does not answer itself
    ReplyShape shape = ReplyShape::kAsIs;  // how the service's own answer is bent
};

LocalService::LocalService(Scenario scenario)
    : m_logic(std::make_unique<ServiceLogic>(std::move(scenario), m_clock)) {}

LocalService::~LocalService() {
    Stop();
}

void LocalService::Start(const ListenOptions& options) {
    m_options = options;
    const bool tls = options.tlsDir.has_value();
    web::http::experimental::listener::http_listener_config config;
    m_caFile = tls ? SetUpTls(*options.tlsDir, options.host, config) : std::string();
    m_scheduled = std::make_shared<ScheduledActions>();
    KeepTheLibrarysServer();
    // Another process may take a port of our choosing between the choice and the bind; then another one
    // is chosen. A port the caller names is tried once.
    for (int attempt = 1;; ++attempt) {
        const int port = options.port != 0 ? options.port : FreePort(options.host);
        m_origin = std::string(tls ? "https" : "http") + "://" + options.host + ":" + std::to_string(port);
        m_listener =
            std::make_unique<web::http::experimental::listener::http_listener>(m_origin + "/", config);
        m_listener->support([this](http_request request) { OnRequest(std::move(request)); });
        try {
            m_listener->open().wait();
            break;
        } catch (const std::exception& e) {
            m_listener.reset();
            if (options.port != 0 || attempt == kPortAttempts) {
                throw std::runtime_error("cannot listen on " + m_origin + ": " + e.what());
            }
        }
    }
    m_running = true;
    m_ticker = std::thread([this] {
        auto nextTick = ScheduledActions::Clock::now() + kTickInterval;
        while (m_running) {
            m_scheduled->WaitUntilDue(nextTick);
            m_scheduled->RunDue();
            if (ScheduledActions::Clock::now() >= nextTick) {
                m_logic->Tick();
                nextTick = ScheduledActions::Clock::now() + kTickInterval;
            }
        }
    });
}

void LocalService::FinishRequests() {
    if (!m_running.exchange(false)) {
        return;
    }
    // From here on every request is answered at once: those whose bodies are still on their way, those a
    // delay fault holds back, the approvals held open, and any that arrive now.
    m_scheduled->Close();
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
    m_logic->ReleaseHeldRequests("The service is stopping");
    // Handlers still running use this object.
    m_inFlight->WaitIdle(kStopWaitLimit);
}

void LocalService::Stop() {
    if (!m_listener) {
        return;
    }
    FinishRequests();
    // The listener's close waits for every connection to end, and one it accepts while closing is never
    // closed by it: a client that connects just then and sends half a request would keep Stop() here for
    // good. Such a listener is left behind, still open, rather than destroyed under its own threads.
    auto closed = std::make_shared<std::promise<void>>();
    m_listener->close().then([closed](const pplx::task<void>& done) {
        try {
            done.get();
        } catch (...) {
            // closed as far as it goes
        }
        closed->set_value();
    });
    if (closed->get_future().wait_for(kStopWaitLimit) != std::future_status::ready) {
        std::cerr << "halden-localsvc: connections still open after " << kStopWaitLimit.count()
                  << " s; the listener is left open\n";
        static_cast<void>(m_listener.release());
        return;
    }
    m_listener.reset();
}

std::string LocalService::serviceUrl() const {
    return m_origin + m_options.basePath;
}
std::string LocalService::origin() const {
    return m_origin;
}
std::string LocalService::caFile() const {
    return m_caFile;
}

void LocalService::OnRequest(http_request request) {
    // Counted from the start: Stop() waits until every request has had its answer, so that no continuation
    // below outlives the service.
    m_inFlight->Add();
    const std::shared_ptr<web::http::details::_http_request> message = request._get_impl();
    if (m_scheduled->closed()) {
        // The listener writes no answer before the body has arrived; one that never comes is cut short.
        message->_complete(0, std::make_exception_ptr(BodyNotRead(true)));
        Send(std::move(request), StoppingReply());
        return;
    }
    // The handler returns at once and the rest follows the body. A body still incomplete at the limit is
    // ended here with an error, which also ends the listener's own read of it.
    const ScheduledActions::Id deadline = m_scheduled->Add(
        ScheduledActions::Clock::now() + m_options.bodyTimeLimit,
        [message](bool stopping) { message->_complete(0, std::make_exception_ptr(BodyNotRead(stopping))); });
    if (request.headers().content_length() > kMaxBodyBytes) {
        // Refused before it arrives; the listener sends the refusal once the body is in or cut off.
        Reply tooLarge = ErrorReply(codes::kInvalidRequest, "request body too large", value::object(), 413);
        tooLarge.closeConnection = true;
        Send(std::move(request), std::move(tooLarge));
        return;
    }
    request.extract_utf8string(true).then(
        [this, request, deadline, scheduled = m_scheduled](pplx::task<std::string> read) mutable {
            scheduled->Cancel(deadline);
            std::string body;
            try {
                body = read.get();
            } catch (const BodyNotRead& notRead) {
                Send(std::move(request),
                     notRead.stopping ? StoppingReply() : LateBodyReply(m_options.bodyTimeLimit));
                return;
            } catch (const std::exception& e) {
                // Mostly a client that went away; the answer then reaches nobody.
                Reply reply =
                    ErrorReply(codes::kInvalidRequest, std::string("the body could not be read: ") + e.what(),
                               value::object(), 400);
                reply.closeConnection = true;
                Send(std::move(request), std::move(reply));
                return;
            }
            OnBody(std::move(request), body);
        });
}

void LocalService::OnBody(http_request request, const std::string& body) {
    try {
        const std::string path = web::uri::decode(request.relative_uri().path());
        if (body.size() > kMaxBodyBytes) {
            Send(std::move(request),
                 ErrorReply(codes::kInvalidRequest, "request body too large", value::object(), 413));
            return;
        }
        Record(request, body);
        if (path == kControlPrefix || path.starts_with(std::string(kControlPrefix) + "/")) {
            Send(std::move(request),
                 HandleControl(request.method(), path.substr(sizeof kControlPrefix - 1), body));
            return;
        }
        const std::string base = m_options.basePath + "/";
        if (!path.starts_with(base) || !IsKnownOperation(path.substr(base.size()))) {
            Send(std::move(request),
                 ErrorReply(codes::kInvalidRequest, "no such operation: " + path, value::object(), 404));
            return;
        }
        HandleApi(request, path.substr(base.size()), body);
    } catch (const std::exception& e) {
        Send(std::move(request), ErrorReply(codes::kInvalidRequest, std::string("bad request: ") + e.what(),
                                            value::object(), 400));
    }
}

void LocalService::HandleApi(http_request& request, const std::string& operation, const std::string& body) {
    const std::optional<Fault> fault = TakeFault(operation);
    if (!fault) {
        ServeOperation(request, operation, body, ReplyShape::kAsIs);
        return;
    }
    if (fault->replaces) {
        Send(request, fault->reply);
        return;
    }
    const ReplyShape shape = fault->shape;
    if (fault->reply.delay.count() == 0) {
        ServeOperation(request, operation, body, shape);
        return;
    }
    // A delay: the service answers as usual, late, and no thread waits for the time meanwhile.
    m_scheduled->Add(ScheduledActions::Clock::now() + fault->reply.delay, [this, request, operation, body,
                                                                           shape](bool stopping) mutable {
        if (stopping) {
            Send(std::move(request), StoppingReply());
            return;
        }
        pplx::create_task([this, request, operation, body, shape]() {
            http_request late = request;
            try {
                ServeOperation(late, operation, body, shape);
            } catch (const std::exception& e) {
                Send(late, ErrorReply(codes::kInvalidRequest, std::string("bad request: ") + e.what(),
                                      value::object(), 400));
            }
        });
    });
}

void LocalService::ServeOperation(http_request& request, const std::string& operation,
                                  const std::string& body, ReplyShape shape) {
    // Every answer of the operation, its refusals included, goes out in the shape a fault asked for.
    auto send = [this, shape](http_request& to, Reply reply) { Send(to, Shaped(std::move(reply), shape)); };
    if (request.method() != methods::POST) {
        send(request, ErrorReply(codes::kInvalidRequest, "only POST is served", value::object(), 405));
        return;
    }
    if (HeaderValue(request, "Content-Type").rfind("application/json", 0) != 0) {
        send(request, ErrorReply(codes::kInvalidRequest, "Content-Type must be application/json",
                                 value::object(), 415));
        return;
    }
    std::error_code parseError;
    const value json = value::parse(body, parseError);
    if (parseError) {
        send(request, ErrorReply(codes::kInvalidRequest, "the body is not JSON", value::object(), 400));
        return;
    }
    if (auto problem = CheckBody(operation, json)) {
        // A refusal of the operation like any other: the manager reads the code and shows the description.
        send(request, ErrorReply(codes::kInvalidRequest, *problem));
        return;
    }
    const std::string header = HeaderValue(request, "Authorization");
    if (header.empty()) {
        send(request, ErrorReply(codes::kUnauthorized, "Authorization is missing", value::object(), 401));
        return;
    }
    const RequestAuthorization auth = ParseAuthorization(header);
    if (!auth.problem.empty()) {
        // A form the service cannot read is refused like a wrong one: by the operation, with its code.
        const bool channelOperation = operation == "auth/preLogin" ||
                                      operation == "auth/getTwoFactorMethod" || operation == "auth/login" ||
                                      operation.starts_with("qrCode/");
        send(request,
             ErrorReply(channelOperation ? codes::kUnauthorizedChannel : codes::kUnauthorized, auth.problem));
        return;
    }
    m_logic->Handle(operation, json, auth,
                    [send, request](Reply reply) mutable { send(request, std::move(reply)); });
}

std::optional<LocalService::Fault> LocalService::TakeFault(const std::string& operation) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->operation.empty() || it->operation == operation) {
            Fault fault = *it;
            if (--it->remaining <= 0) {
                m_faults.erase(it);
            }
            return fault;
        }
    }
    return std::nullopt;
}

void LocalService::Record(const http_request& request, const std::string& body) {
    value entry = value::object();
    entry["method"] = value::string(request.method());
    entry["path"] = value::string(request.relative_uri().to_string());
    value headers = value::object();
    for (const auto& [name, headerValue] : request.headers()) {
        headers[name] = value::string(name == "Authorization" ? MaskAuthorization(headerValue) : headerValue);
    }
    entry["headers"] = headers;
    entry["body"] = value::string(body);
    std::lock_guard lock(m_mutex);
    if (!request.relative_uri().path().starts_with(kControlPrefix)) {
        m_requestLog.push_back(std::move(entry));
    }
}

void LocalService::Send(http_request request, Reply reply) {
    // Every request was counted in OnRequest; it is done once its answer is out or has failed.
    std::shared_ptr<InFlight> inFlight = m_inFlight;
    auto finished = [inFlight](const pplx::task<void>& done) {
        try {
            done.get();
        } catch (...) {
            // the client went away
        }
        inFlight->Done();
    };
    auto send = [request, reply, finished]() mutable {
        pplx::task<void> replied;
        try {
            if (reply.dropConnection) {
                concurrency::streams::producer_consumer_buffer<uint8_t> broken;
                // The listener cannot cut a connection itself; an answer whose body breaks off after the
                // headers makes it give the connection up, which the client sees as a dropped connection.
                http_response response(
                    static_cast<web::http::status_code>(reply.status != 0 ? reply.status : 200));
                response.set_body(broken.create_istream(), 1 << 20, "application/json");
                replied = request.reply(response);
                broken.close(std::ios_base::out,
                             std::make_exception_ptr(std::runtime_error("connection dropped")));
            } else {
                http_response response(static_cast<web::http::status_code>(reply.status));
                response.set_body(reply.body, reply.contentType);
                if (reply.closeConnection) {
                    response.headers().add("Connection", "close");
                }
                replied = request.reply(response);
            }
        } catch (const std::exception&) {
            // Answered already (a request is counted once, so its second answer is not).
            return;
        }
        replied.then(finished);
    };
    if (reply.delay.count() > 0) {
        m_scheduled->Add(ScheduledActions::Clock::now() + reply.delay, [send](bool) mutable { send(); });
    } else {
        send();
    }
}

void LocalService::InFlight::Add() {
    std::lock_guard lock(mutex);
    ++count;
}

void LocalService::InFlight::Done() {
    std::lock_guard lock(mutex);
    if (--count == 0) {
        idle.notify_all();
    }
}

void LocalService::InFlight::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    idle.wait_for(lock, limit, [this] { return count == 0; });
}

Reply LocalService::HandleControl(const std::string& method, const std::string& path,
                                  const std::string& body) {
    value json = value::object();
    if (!body.empty()) {
        std::error_code parseError;
        json = value::parse(body, parseError);
        if (parseError) {
            return ErrorReply(codes::kInvalidRequest, "the body is not JSON", value::object(), 400);
        }
    }
    if (method == methods::GET && path == "/requests") {
        std::lock_guard lock(m_mutex);
        value result = value::object();
        result["requests"] = value::array(m_requestLog);
        return JsonReply(result);
    }
    if (method == methods::POST && path == "/requests/clear") {
        std::lock_guard lock(m_mutex);
        m_requestLog.clear();
        return JsonReply(value::object());
    }
    if (method == methods::POST && path == "/faults") {
        Fault fault;
        const auto& object = json.as_object();
        auto member = [&object](const char* key) -> const value* {
            const auto it = object.find(key);
            return it == object.end() ? nullptr : &it->second;
        };
        if (const value* operation = member("operation"); operation && operation->is_string()) {
            fault.operation = operation->as_string();
        }
        if (const value* count = member("count"); count && count->is_integer()) {
            fault.remaining = count->as_integer();
        }
        fault.reply.status = 0;
        if (const value* status = member("status"); status && status->is_integer()) {
            fault.reply.status = status->as_integer();
            fault.replaces = true;
        }
        if (const value* type = member("contentType"); type && type->is_string()) {
            fault.reply.contentType = type->as_string();
            fault.replaces = true;
        }
        if (const value* text = member("body"); text && text->is_string()) {
            fault.reply.body = text->as_string();
            fault.replaces = true;
        }
        if (const value* delay = member("delayMs"); delay && delay->is_integer()) {
            fault.reply.delay = std::chrono::milliseconds(delay->as_integer());
        }
        if (const value* drop = member("drop"); drop && drop->is_boolean()) {
            fault.reply.dropConnection = drop->as_bool();
            fault.replaces = fault.replaces || fault.reply.dropConnection;
        }
        if (const value* retype = member("retype"); retype && retype->is_boolean() && retype->as_bool()) {
            fault.shape = ReplyShape::kRetyped;
        }
        if (const value* truncate = member("truncate");
            truncate && truncate->is_boolean() && truncate->as_bool()) {
            fault.shape = ReplyShape::kTruncated;
        }
        if (fault.replaces && fault.reply.status == 0) {
            fault.reply.status = 200;
        }
        std::lock_guard lock(m_mutex);
        m_faults.push_back(std::move(fault));
        return JsonReply(value::object());
    }
    if (method == methods::POST && path == "/reset") {
        {
            std::lock_guard lock(m_mutex);
            m_faults.clear();
            m_requestLog.clear();
        }
        m_clock.reset();
        m_logic->Reset();
        return JsonReply(value::object());
    }
    if (method == methods::POST && path == "/clock/shift") {
        const auto it = json.as_object().find("seconds");
        if (it == json.as_object().end() || !it->second.is_integer()) {
            return ErrorReply(codes::kInvalidRequest, "seconds must be an integer", value::object(), 400);
        }
        m_clock.shift(std::chrono::seconds(it->second.as_integer()));
        return JsonReply(value::object());
    }
    return m_logic->Control(method, path, json);
}

}  // namespace halden::localsvc
