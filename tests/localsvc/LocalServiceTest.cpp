// The service's transport: strict bodies, authorization forms, faults, the request log and the control
// interface, through a real HTTP client over loopback.
#include <arpa/inet.h>
#include <cpprest/http_client.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "support/LocalServiceClient.h"
#include "support/TestSupport.h"

namespace halden::localsvc {
namespace {

using test::LocalServiceClient;
using web::json::value;
namespace bodies = test::bodies;
using Clock = std::chrono::steady_clock;

int PortOf(const std::string& origin) {
    return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// One HTTP/1.1 connection over a plain socket. The load tests need what the HTTP library never sends (a body
// that stops halfway) and more connections at once than its thread pool, which this process shares with the
// service, could carry.
class RawConnection {
  public:
    // A failed socket or connect does not throw. It leaves m_connected false, after which Send
    // returns false and ReadUntilClosed returns an empty string at once. SOCK_CLOEXEC keeps the
    // descriptor out of the program that the SIGTERM test spawns.
    explicit RawConnection(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        m_connected =
            m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // The object owns its descriptor, and a copy would close the same number twice. Collections
    // therefore hold these connections through unique_ptr.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // True only when the connection was made and the kernel took all bytes. That says nothing
    // about the service having read them.
    bool Send(std::string_view bytes) {
        while (m_connected && !bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection closed by the service into an error
            // return. Without it SIGPIPE would end the whole test process.
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            // send may take only a part, so the loop goes on with what is left.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return m_connected;
    }

    // Everything the service sends until it closes the connection; `closed` is false when `limit` came first.
    std::string ReadUntilClosed(Clock::time_point limit, bool* closed = nullptr) {
        std::string received;
        bool ended = false;
        while (m_connected && !ended) {
            // Worked out anew on each pass, so `limit` bounds the whole read and not each wait.
            // Less than a millisecond left is cut to 0 and counts as expired.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
            pollfd entry{m_fd, POLLIN, 0};
            // The check for `left <= 0` has to come before poll, which takes a negative timeout as
            // no timeout and would wait for good.
            if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            // An orderly close (0) and an error such as a reset (-1) both count as closed. Bytes
            // received before either are kept.
            ended = got <= 0;
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            }
        }
        // Also false when the connection was never made, since the loop is then not entered.
        if (closed != nullptr) {
            *closed = ended;
        }
        return received;
    }

  private:
    int m_fd;
    bool m_connected = false;
};

// The status of the answer in `response`; 0 when there is none.
int StatusOf(const std::string& response) {
    // "HTTP/1.1 " has 9 characters and the code takes positions 9 to 11, so 12 is the shortest
    // usable length: "HTTP/1.1 503 Service Unavailable" gives 503.
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) {
        return 0;
    }
    return std::atoi(response.substr(9, 3).c_str());
}

std::string BodyOf(const std::string& response) {
    // The 4 steps over the blank line that ends the headers. What follows is returned as it came
    // over the wire; without a blank line the result is empty.
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// A request as the manager sends it, on a connection of its own. `sentBytes` below the body's size leaves
// the rest of the body unsent.
std::string RawPost(const std::string& path, const std::string& body, const std::string& authorization,
                    std::size_t sentBytes = std::string::npos) {
    // Content-Length states the full size even when `sentBytes` cuts the body: with 100 bytes and
    // `sentBytes` 10, the service has to wait for 90 more. "Connection: close" asks the service to
    // close after its answer, which is what ends ReadUntilClosed before its limit.
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n";
    // An empty string leaves the header out altogether, which is not the same as sending one with
    // an empty credential.
    if (!authorization.empty()) {
        request += "Authorization: " + authorization + "\r\n";
    }
    // The default npos takes the whole body, 0 sends the headers alone.
    return request + "\r\n" + body.substr(0, sentBytes);
}

// The load tests use this path as a probe: a 200 from it shows that the service still answers
// others.
constexpr char kApprovalsPath[] = "/_control/approvals";

std::string RawGet(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Connections that send the headers and a part of a body of 100 bytes, then nothing more.
std::vector<std::unique_ptr<RawConnection>> StallBodies(int port, int count) {
    // The caller must keep the returned vector for as long as the bodies are to stall, because
    // destroying it closes the sockets.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < count; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(port));
        EXPECT_TRUE(stalled.back()->Send(RawPost("/pellin/v1/auth/preLogin", std::string(100, ' '), "", 10)));
    }
    return stalled;
}

// A service that cannot stop cannot be destroyed either: the test ends the whole run instead of hanging it.
void StopWithin(LocalService& service, std::chrono::seconds limit) {
    // Shared between the thread and this function: the wait can end while the detached thread is
    // still inside set_value, so neither side may own the promise alone.
    auto stopped = std::make_shared<std::promise<void>>();
    // Detached, because joining a thread stuck in Stop would hang just as Stop does. The service
    // is captured by reference, which holds since the function returns only after Stop has.
    std::thread([&service, stopped] {
        service.Stop();
        stopped->set_value();
    }).detach();
    if (stopped->get_future().wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the service did not stop within " << limit.count() << " s";
        // _Exit runs no destructors and need not flush the streams, so the failure message is
        // flushed first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

// googletest builds a new fixture for each test, so each starts with its own client.
// RequestLogMasksSecrets counts on that when it expects a single log entry.
class LocalServiceTest : public ::testing::Test {
  protected:
    LocalServiceClient m_client;
};

TEST_F(LocalServiceTest, AnswersTheManagersPreLogin) {
    const auto answer = m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.error(), 0) << answer.body;
    EXPECT_EQ(answer.json.at("twoFactorMethod").as_string(), "NONE");
    // Scheme words in any case, as HTTP has them.
    std::string lower = m_client.Channel();
    // Only the four letters of the scheme word change. The credential behind them stays as it was,
    // as its own letters may depend on case.
    lower.replace(0, 4, "ssl2");
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), lower).error(), 0);
}

TEST_F(LocalServiceTest, RefusesBodiesThatAreNotExactlyTheManagers) {
    struct Case {
        const char* name;
        // Makes one change to a body that is otherwise valid, so a refusal can be traced to that
        // change alone.
        std::function<void(value&)> spoil;
    };
    const Case cases[] = {
        {"missing member", [](value& b) { b.erase("ssoInfo"); }},
        {"mistyped member", [](value& b) { b["ssoInfo"] = value::string("true"); }},
        {"unlisted member", [](value& b) { b["password"] = value::string("x"); }},
        {"wrong profile", [](value& b) { b["profile"] = value::string("other"); }},
        {"wrong lang", [](value& b) { b["lang"] = value::string("FR"); }},
        {"not an object", [](value& b) { b = value::array(); }},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since `spoil` changes it in place and the changes would
        // otherwise add up.
        value body = bodies::PreLogin("an.nguyen");
        c.spoil(body);
        const auto answer = m_client.Post("auth/preLogin", body, m_client.Channel());
        // A refusal of the operation, which the manager shows: any other status it reports as no reply.
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.error(), 3001) << c.name << ": " << answer.body;
        EXPECT_TRUE(answer.json.has_string_field("errorDescription") &&
                    !answer.json.at("errorDescription").as_string().empty())
            << c.name << ": " << answer.body;
    }
}

TEST_F(LocalServiceTest, MalformedRequestsGetHttpErrorsNeverACrash) {
    // Not JSON at all.
    web::http::client::http_client client(m_client.service().serviceUrl() + "/");
    // Built with the HTTP library directly, because the body has to be text that no JSON value
    // could serialize to: it stops after the first member's name.
    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri("auth/preLogin");
    request.set_body(std::string("{\"lang\":"), "application/json");
    request.headers().add("Authorization", m_client.Channel());
    EXPECT_EQ(client.request(request).get().status_code(), 400);

    // Far too large.
    web::http::http_request huge(web::http::methods::POST);
    huge.set_request_uri("auth/preLogin");
    // 2 << 20 is 2,097,152 bytes. Blanks alone are no JSON document either, so 413 instead of 400
    // shows that the size is what counts here.
    huge.set_body(std::string(2 << 20, ' '), "application/json");
    EXPECT_EQ(client.request(huge).get().status_code(), 413);

    // No authorization, an unknown path, another method.
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), "").status, 401);
    // The body and the credential are in order, so the path alone accounts for the 404.
    EXPECT_EQ(m_client.Post("auth/unknown", bodies::Base(), m_client.Channel()).status, 404);
    EXPECT_EQ(m_client.Control("GET", "/nothing-here").status, 404);

    // The service still answers.
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()).error(), 0);
}

TEST_F(LocalServiceTest, ChannelCredentialIsChecked) {
    struct Case {
        const char* name;
        std::string authorization;
    };
    const std::string good = m_client.Channel();
    std::string tampered = good;
    // "SSL2 " takes positions 0 to 4, so position 10 lies within the credential. Choosing between
    // 'A' and 'B' makes sure that the character really changes.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        {"empty credential", "SSL2 "},
        {"tampered credential", tampered},
        {"user value only", "Basic " + std::string("VVNFUk5BTUU6YW4ubmd1eWVuOg==")},
        {"token instead of channel", "Bearer abc"},
    };
    for (const auto& c : cases) {
        const auto answer = m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), c.authorization);
        // A credential that is present but wrong is refused by the operation, with status 200 and
        // code 3003. A request without any authorization gets the HTTP status 401 instead, as
        // MalformedRequestsGetHttpErrorsNeverACrash checks.
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.error(), 3003) << c.name << ": " << answer.body;
    }
    // A credential made an hour ago is stale.
    m_client.service().clock().shift(std::chrono::hours(-1));
    // Has to be made between the two shifts: the clock is an hour back here and is set forward
    // again before the credential is used.
    const std::string old = m_client.Channel();
    m_client.service().clock().shift(std::chrono::hours(1));
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), old).error(), 3003);
    // Another relying party.
    value body = bodies::PreLogin("an.nguyen");
    // The body stays well formed and the credential is the untouched one. The mismatch between
    // them is answered with 3003, the credential's code, and not with 3001 as a wrong profile is.
    body["relyingParty"] = value::string("OTHER_RP");
    EXPECT_EQ(m_client.Post("auth/preLogin", body, good).error(), 3003);
}

TEST_F(LocalServiceTest, FaultsReplaceTheNextAnswers) {
    value fault = value::object();
    fault["operation"] = value::string("auth/preLogin");
    // Covers two answers: the loop below uses them up, and the request after it gets the service's
    // own reply again.
    fault["count"] = value::number(2);
    fault["status"] = value::number(200);
    fault["contentType"] = value::string("text/html");
    fault["body"] = value::string("<html>maintenance</html>");
    ASSERT_EQ(m_client.Control("POST", "/faults", fault).status, 200);

    for (int i = 0; i < 2; ++i) {
        const auto answer = m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel());
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "<html>maintenance</html>");
    }
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()).error(), 0);

    // Without "operation" the fault is not bound to one, so it meets the owner/info request that
    // comes next.
    value status = value::object();
    status["status"] = value::number(401);
    status["body"] = value::string(R"({"error":401,"errorDescription":"Unauthorized"})");
    m_client.Control("POST", "/faults", status);
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), "Bearer x").status, 401);
}

// The bending faults change what the client reads, not what the service did: a bent sign-in still
// signs in, and its tokens work afterwards.
TEST_F(LocalServiceTest, BentAnswersCarryTheOperationsOwnReply) {
    // `kind` is the name of the member that switches the bending on. No "count" is given, and the
    // fault then serves for one answer. A failed ASSERT_EQ leaves only this lambda, not the test.
    const auto bend = [this](const char* kind, const char* operation) {
        value fault = value::object();
        fault["operation"] = value::string(operation);
        fault[kind] = value::boolean(true);
        ASSERT_EQ(m_client.Control("POST", "/faults", fault).status, 200);
    };

    bend("retype", "auth/login");
    const auto retyped = m_client.SignIn("an.nguyen", "Halden#2026");
    ASSERT_EQ(retyped.status, 200);
    ASSERT_TRUE(retyped.json.is_object()) << retyped.body;
    // Retyping swaps the types: numbers come as text (0 becomes "0") and texts as numbers. It also
    // reaches into nested objects, as fullName shows.
    EXPECT_EQ(retyped.json.at("error"), value::string("0"));
    EXPECT_TRUE(retyped.json.at("accessToken").is_integer());
    EXPECT_TRUE(retyped.json.at("expiresIn").is_string());
    EXPECT_TRUE(retyped.json.at("ownerInfo").at("fullName").is_integer());

    // Refusals are bent too: the wrong password's code comes as text.
    bend("retype", "auth/login");
    const auto refused = m_client.SignIn("an.nguyen", "wrong#password");
    EXPECT_EQ(refused.json.at("error"), value::string("3000"));
    EXPECT_TRUE(refused.json.at("remainingCounter").is_string());

    bend("truncate", "auth/login");
    const auto truncated = m_client.SignIn("an.nguyen", "Halden#2026");
    EXPECT_EQ(truncated.status, 200);
    // The cut body no longer parses, so the client has no JSON to offer. The next check makes sure
    // that the beginning of a real object did arrive, and not an empty body.
    EXPECT_TRUE(truncated.json.is_null()) << truncated.body;
    EXPECT_TRUE(truncated.body.starts_with(R"({")")) << truncated.body;

    // The plain answer is back, and the sign-in behind the truncated answer stands.
    const auto plain = m_client.SignIn("an.nguyen", "Halden#2026");
    ASSERT_EQ(plain.error(), 0) << plain.body;
    EXPECT_EQ(m_client
                  .Post("owner/info", bodies::OwnerInfo(),
                        LocalServiceClient::Bearer(plain.json.at("accessToken").as_string()))
                  .error(),
              0);

    // With a delay the bent answer comes late.
    value late = value::object();
    late["operation"] = value::string("auth/preLogin");
    late["retype"] = value::boolean(true);
    late["delayMs"] = value::number(100);
    m_client.Control("POST", "/faults", late);
    // Taken after the fault is set and before the request is sent, so the measured time contains
    // the whole delay. Only a lower bound is checked, and a slow machine cannot fail it.
    const auto start = std::chrono::steady_clock::now();
    const auto delayed = m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(delayed.json.at("error"), value::string("0"));
}

TEST_F(LocalServiceTest, DelayedAndDroppedAnswers) {
    value delay = value::object();
    delay["operation"] = value::string("auth/preLogin");
    delay["delayMs"] = value::number(300);
    m_client.Control("POST", "/faults", delay);
    const auto start = std::chrono::steady_clock::now();
    // A fault with nothing but a delay leaves the answer as it is: error 0, only later.
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()).error(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    value drop = value::object();
    drop["operation"] = value::string("auth/preLogin");
    drop["drop"] = value::boolean(true);
    m_client.Control("POST", "/faults", drop);
    // A dropped request gets no HTTP answer at all, which the client reports by throwing.
    EXPECT_ANY_THROW(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()));
}

TEST_F(LocalServiceTest, RequestLogMasksSecrets) {
    m_client.SignIn("an.nguyen", "Halden#2026");
    const auto log = m_client.Control("GET", "/requests");
    ASSERT_EQ(log.status, 200);
    // Refers into `log.json`, so `log` has to outlive it.
    const auto& requests = log.json.at("requests").as_array();
    // Only the sign-in is listed. The control request that fetches the log does not appear in it.
    ASSERT_EQ(requests.size(), 1u);
    const auto& entry = *requests.begin();
    EXPECT_EQ(entry.at("path").as_string(), "/pellin/v1/auth/login");
    // One header carries both credentials, the channel's and the user's. The scheme words stay
    // readable while the values are masked.
    EXPECT_EQ(entry.at("headers").at("Authorization").as_string(), "SSL2 ***, Basic ***");
    // Searches the whole raw answer, so the password would be found in any field. The check after
    // it shows that the harmless members of the body are still logged.
    EXPECT_EQ(log.body.find("Halden#2026"), std::string::npos);
    EXPECT_NE(entry.at("body").as_string().find("\"rememberMe\":true"), std::string::npos);
}

TEST_F(LocalServiceTest, ResetForgetsTokensAndFaults) {
    const auto signIn = m_client.SignIn("an.nguyen", "Halden#2026");
    ASSERT_EQ(signIn.error(), 0) << signIn.body;
    const std::string token = signIn.json.at("accessToken").as_string();
    // Shows that the token works before the reset, so the 3004 afterwards can only come from the
    // reset.
    ASSERT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), LocalServiceClient::Bearer(token)).error(), 0);
    m_client.Control("POST", "/reset");
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), LocalServiceClient::Bearer(token)).error(),
              3004);
}

TEST(LocalServiceLifeTest, StopAnswersHeldRequestsAndFreesThePort) {
    auto client = std::make_unique<LocalServiceClient>();
    // Runs on a thread of its own because the login by approval stays unanswered until Stop. The
    // lambda uses `client` by reference, so `client` is declared before `held` and outlives it.
    auto held = std::async(std::launch::async, [&client] {
        return client->Post("auth/login", bodies::Approval("oADQVT1lAPhOYlP8bSsf2XkYyvlP7Z7+B4CzkoE2eNo="),
                            client->ChannelAndUser("an.nguyen", ""));
    });
    // Stop may come only once the service holds the request. Being listed among the approvals is
    // the sign of that.
    while (client->Control("GET", "/approvals").json.at("approvals").size() == 0) {
        std::this_thread::yield();
    }
    const std::string origin = client->service().origin();
    const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
    client->service().Stop();
    EXPECT_EQ(held.get().status, 503);

    // The same port serves again.
    LocalService again(LoadScenarioFile(LocalServiceClient::DemoScenarioPath()));
    ListenOptions options;
    // The first service still exists inside `client` and is merely stopped. Start can therefore
    // succeed only if Stop itself gave the port back, without help from a destructor.
    options.port = port;
    EXPECT_NO_THROW(again.Start(options));
    again.Stop();
}

// Each exchange's client is gone when the service stops, its connection still ending on the service's
// side: the HTTP library must not be left answering it through a server it has destroyed.
TEST(LocalServiceLifeTest, StopsWhileClientsHangUp) {
    LocalService service(LoadScenarioFile(LocalServiceClient::DemoScenarioPath()));
    ListenOptions options;
    // Port 0 lets the system pick a free one, so serviceUrl() is read after each Start.
    options.port = 0;
    // One service object is started and stopped again and again. What is tested depends on timing,
    // so a single round would say little.
    for (int round = 0; round < 500; ++round) {
        service.Start(options);
        {
            web::http::client::http_client client(service.serviceUrl() + "/");
            web::http::http_request request(web::http::methods::POST);
            request.set_request_uri("auth/preLogin");
            request.set_body(bodies::PreLogin("an.nguyen").serialize(), "application/json");
            // Without the channel credential: any answer will do, the exchange is what counts.
            client.request(request).get();
        }
        service.Stop();
    }
}

// Stalled bodies used to hold the listener's threads until none was left to read anything: the service
// answered nobody, for good.
TEST(LocalServiceLoadTest, StalledBodiesNeitherBlockOthersNorStayForever) {
    LocalService service(LoadScenarioFile(LocalServiceClient::DemoScenarioPath()));
    ListenOptions options;
    options.port = 0;
    // Short, so that the 408 answers come after about a second and the test need not wait long for
    // them.
    options.bodyTimeLimit = std::chrono::seconds(1);
    service.Start(options);
    const int port = PortOf(service.origin());
    // Taken before the first connection is opened, so the time checked at the end covers the whole
    // wait of each stalled body.
    const auto stalledAt = Clock::now();
    auto stalled = StallBodies(port, 80);
    // Refused for its size at once, but answered only when its body is in or cut off.
    RawConnection huge(port);
    // Announces 1 GiB and sends 8 bytes of it, so the rest of the body is still missing when the
    // size is refused.
    ASSERT_TRUE(
        huge.Send("POST /pellin/v1/auth/preLogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                  "application/json\r\nContent-Length: 1073741824\r\n\r\n{\"lang\":"));

    // Opened after the stalled connections, so it is answered only if they leave the service able
    // to read and reply.
    RawConnection other(port);
    ASSERT_TRUE(other.Send(RawGet(kApprovalsPath)));
    EXPECT_EQ(StatusOf(other.ReadUntilClosed(Clock::now() + std::chrono::seconds(10))), 200);

    for (auto& connection : stalled) {
        bool closed = false;
        // All connections share one deadline, 20 seconds from the start, so the waits do not add
        // up over 80 reads. Each must bring a 408 and then be closed.
        const std::string answer = connection->ReadUntilClosed(stalledAt + std::chrono::seconds(20), &closed);
        EXPECT_EQ(StatusOf(answer), 408) << answer;
        EXPECT_TRUE(closed);
    }
    bool hugeClosed = false;
    EXPECT_EQ(StatusOf(huge.ReadUntilClosed(stalledAt + std::chrono::seconds(20), &hugeClosed)), 413);
    EXPECT_TRUE(hugeClosed);
    EXPECT_GE(Clock::now() - stalledAt, options.bodyTimeLimit);
    StopWithin(service, std::chrono::seconds(20));
}

TEST_F(LocalServiceTest, ManyConcurrentMixedRequestsAreAllAnswered) {
    struct Kind {
        const char* name;
        std::string path;
        std::string body;
        int status;
        int error;  // -1: not looked at
    };
    const std::string base = "/pellin/v1/";
    value spoiled = bodies::PreLogin("an.nguyen");
    spoiled["ssoInfo"] = value::string("true");
    const Kind kinds[] = {
        {"valid", base + "auth/preLogin", bodies::PreLogin("an.nguyen").serialize(), 200, 0},
        {"refused body", base + "auth/preLogin", spoiled.serialize(), 200, 3001},
        {"not JSON", base + "auth/preLogin", "{\"lang\":", 400, -1},
        {"unknown path", base + "auth/nothing", bodies::Base().serialize(), 404, -1},
    };
    // In each round every client sends the headers of its batch, and no body follows before a control
    // request has been answered: many handlers wait for their bodies at once, as behind a slow network.
    constexpr int kClients = 16;
    constexpr int kBatch = 25;
    constexpr int kRounds = 5;  // 2000 requests
    const int port = PortOf(m_client.service().origin());
    const std::string channel = m_client.Channel();
    const auto limit = Clock::now() + std::chrono::seconds(60);
    std::atomic<int> wrong{0};
    std::atomic<int> unanswered{0};
    // Guards `first` while the clients run. After the joins it is read without the lock.
    std::mutex firstMutex;
    std::string first;
    auto check = [&](const Kind& kind, const std::string& answer) {
        // With an error code parse does not throw. An answer that is no JSON gives a null value,
        // which fails the check only for kinds that expect an error code.
        std::error_code ignored;
        const value json = value::parse(BodyOf(answer), ignored);
        const bool right = StatusOf(answer) == kind.status &&
                           (kind.error < 0 ||
                            (json.has_integer_field("error") && json.at("error").as_integer() == kind.error));
        // The counter goes up only for a wrong answer, and just one thread can see it at 0. That
        // thread alone stores its answer as the example to report.
        if (!right && wrong++ == 0) {
            std::lock_guard lock(firstMutex);
            first = std::string(kind.name) + ": " + answer;
        }
    };
    // The barrier runs this function once per round, after all clients have arrived and before any
    // is let go. The control request is thus made while all 400 bodies are outstanding.
    // std::barrier requires a completion function that does not throw, hence noexcept.
    std::barrier headersSent(kClients, [&]() noexcept {
        RawConnection control(port);
        control.Send(RawGet(kApprovalsPath));
        if (StatusOf(control.ReadUntilClosed(std::min(limit, Clock::now() + std::chrono::seconds(10)))) !=
            200) {
            ++unanswered;
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // `c` is copied because the loop goes on changing it. The rest is captured by reference
        // and stays alive until the joins below.
        clients.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round) {
                // Gives each batch its own range of numbers: round 1, client 2 starts at (1 * 16 +
                // 2) * 25 = 450 and ends at 474. Together the ranges cover 0 to 1999 without
                // overlap.
                const int start = (round * kClients + c) * kBatch;
                std::vector<std::unique_ptr<RawConnection>> batch;
                for (int i = start; i < start + kBatch; ++i) {
                    // The kinds take turns by number: 450 % 4 is 2, so that batch begins with "not
                    // JSON". As 25 is no multiple of 4, neighbouring batches begin with different
                    // kinds.
                    const Kind& kind = kinds[i % std::size(kinds)];
                    batch.push_back(std::make_unique<RawConnection>(port));
                    batch.back()->Send(RawPost(kind.path, kind.body, channel, 0));
                }
                // Every client has to arrive here in every round, or the others wait for good.
                // That is why a failed Send above is not asserted: returning early would leave the
                // barrier one short. Such a connection shows up later as a wrong answer.
                headersSent.arrive_and_wait();
                for (int i = start; i < start + kBatch; ++i) {
                    // Must pick the kind by the same number as the headers did, since their path
                    // and Content-Length belong to this body.
                    batch[i - start]->Send(kinds[i % std::size(kinds)].body);
                }
                for (int i = start; i < start + kBatch; ++i) {
                    check(kinds[i % std::size(kinds)], batch[i - start]->ReadUntilClosed(limit));
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(unanswered, 0) << "control requests unanswered while bodies were awaited";
    EXPECT_EQ(wrong, 0) << "first: " << first;
    // After a failure the service may be stuck, and destroying the fixture would then hang.
    // StopWithin ends the run in that case.
    if (wrong != 0 || unanswered != 0) {
        StopWithin(m_client.service(), std::chrono::seconds(20));
    }
}

// A delay fault used to sleep on one of the listener's threads per request.
TEST_F(LocalServiceTest, DelayedAnswersHoldNoThread) {
    constexpr int kDelayed = 60;
    value delay = value::object();
    delay["operation"] = value::string("auth/preLogin");
    delay["count"] = value::number(kDelayed);
    // Ten minutes, far beyond the limits in this test, so no answer can come from the delay simply
    // running out.
    delay["delayMs"] = value::number(600000);
    ASSERT_EQ(m_client.Control("POST", "/faults", delay).status, 200);
    const int port = PortOf(m_client.service().origin());
    std::vector<std::unique_ptr<RawConnection>> delayed;
    for (int i = 0; i < kDelayed; ++i) {
        delayed.push_back(std::make_unique<RawConnection>(port));
        // The empty object and the missing authorization make no difference here: the fault holds
        // back these answers too.
        ASSERT_TRUE(delayed.back()->Send(RawPost("/pellin/v1/auth/preLogin", "{}", "")));
    }
    RawConnection other(port);
    ASSERT_TRUE(other.Send(RawGet(kApprovalsPath)));
    EXPECT_EQ(StatusOf(other.ReadUntilClosed(Clock::now() + std::chrono::seconds(10))), 200);

    // Stopping answers them at once instead of after the delay, once each is in the service's hands.
    const auto limit = Clock::now() + std::chrono::seconds(10);
    // The log grows with each request the service has taken in; the control requests that read it
    // do not count. Without this wait Stop could come before some of the 60 had been taken in. The
    // time limit only ends the loop, and the checks for 503 then decide.
    while (m_client.Control("GET", "/requests").json.at("requests").size() < kDelayed &&
           Clock::now() < limit) {
        std::this_thread::yield();
    }
    StopWithin(m_client.service(), std::chrono::seconds(20));
    for (auto& connection : delayed) {
        EXPECT_EQ(StatusOf(connection->ReadUntilClosed(Clock::now() + std::chrono::seconds(5))), 503);
    }
}

TEST(LocalServiceLifeTest, StopEndsRequestsWhoseBodiesNeverCame) {
    LocalService service(LoadScenarioFile(LocalServiceClient::DemoScenarioPath()));
    ListenOptions options;
    options.port = 0;
    options.bodyTimeLimit = std::chrono::hours(1);  // Stop must not wait for it
    service.Start(options);
    auto stalled = StallBodies(PortOf(service.origin()), 80);
    RawConnection last(PortOf(service.origin()));
    // Sent after the stalled ones, so its answer shows that the service has got past them before
    // Stop is called.
    ASSERT_TRUE(last.Send(RawGet(kApprovalsPath)));
    EXPECT_EQ(StatusOf(last.ReadUntilClosed(Clock::now() + std::chrono::seconds(10))), 200);

    StopWithin(service, std::chrono::seconds(20));
    for (auto& connection : stalled) {
        bool closed = false;
        const std::string answer =
            connection->ReadUntilClosed(Clock::now() + std::chrono::seconds(5), &closed);
        EXPECT_TRUE(closed);
        // Stop may answer with 503 or just close the connection. A connection left open, or any
        // other answer, fails.
        EXPECT_TRUE(answer.empty() || StatusOf(answer) == 503) << answer;
    }
}

// The program itself, stopped the way a session ends it, while clients hold requests half sent.
TEST(LocalServiceProgramTest, SigtermStopsItWhileBodiesAreStalled) {
    int output[2];
    // O_CLOEXEC keeps both ends of the pipe from reaching the program as they are. The dup2 action
    // below gives it the write end as standard output, without that flag.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, output[1], 1);
    const std::string scenario = LocalServiceClient::DemoScenarioPath();
    // Port 0 leaves the choice to the system, so the test has to learn the port from what the
    // program prints.
    const char* argv[] = {HALDEN_LOCALSVC_BINARY, "--listen",       "127.0.0.1:0",
                          "--scenario",           scenario.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, const_cast<char* const*>(argv), environ);
    // Once the program is started, this process closes its own copy of the write end. Otherwise
    // read would not see the end of the output if the program ended early.
    posix_spawn_file_actions_destroy(&files);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0) << "cannot start " << HALDEN_LOCALSVC_BINARY;
    // A pidfd becomes readable when the process ends, so poll can wait for that with a time limit,
    // which waitpid does not offer.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto endedWithin = [pidFd](std::chrono::seconds limit) {
        pollfd entry{pidFd, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1;
    };

    std::string printed;
    int port = 0;
    while (port == 0) {
        pollfd entry{output[0], POLLIN, 0};
        char buffer[256];
        // Twenty seconds without output, the end of the output and a failed read all give a value
        // of 0 or less. The loop then ends with `port` still 0.
        const ssize_t got = ::poll(&entry, 1, 20000) == 1 ? ::read(output[0], buffer, sizeof buffer) : 0;
        if (got <= 0) {
            break;
        }
        printed.append(buffer, static_cast<std::size_t>(got));
        const auto url = printed.find("listening on http://127.0.0.1:");
        // The output may arrive in pieces. Waiting for "/pellin" behind the address makes sure
        // that the port is complete: a piece ending in "4312" could still become 43125.
        if (url != std::string::npos && printed.find("/pellin", url) != std::string::npos) {
            // sizeof counts the literal's terminating zero, hence the - 1. atoi stops at the slash
            // behind the port.
            port = std::atoi(printed.c_str() + url + sizeof "listening on http://127.0.0.1:" - 1);
        }
    }
    if (port != 0) {
        auto stalled = StallBodies(port, 80);
        // Answered only once the stalled ones are in: the listener accepts in order.
        RawConnection last(port);
        last.Send(RawGet(kApprovalsPath));
        EXPECT_EQ(StatusOf(last.ReadUntilClosed(Clock::now() + std::chrono::seconds(10))), 200);
        ::kill(pid, SIGTERM);
        // `stalled` lives until the end of this block, so its 80 connections are still open while
        // the program has to end.
        EXPECT_TRUE(endedWithin(std::chrono::seconds(20))) << "still running after SIGTERM";
    } else {
        ADD_FAILURE() << "it printed no service URL: " << printed;
    }
    ::kill(pid, SIGKILL);  // no-op when it has ended
    int status = 0;
    // Comes after SIGKILL, so it cannot wait for good. Until this call the ended process keeps its
    // pid, so the signals above cannot reach another process.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pidFd);
    ::close(output[0]);  // open until here: a write to a closed pipe would end it with SIGPIPE
    // The program has to handle SIGTERM and exit with 0. Being ended by a signal, be it SIGTERM or
    // the SIGKILL above, makes WIFEXITED false and fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(LocalServiceTest, ServesThePhonePage) {
    const auto page = m_client.Control("GET", "/phone");
    EXPECT_EQ(page.status, 200);
    // Left without the closing bracket, so a tag with attributes matches too.
    EXPECT_NE(page.body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace halden::localsvc
