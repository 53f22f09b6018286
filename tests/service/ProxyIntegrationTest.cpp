// Real exchanges with the local service through a real proxy (Debian's tinyproxy), with the client
// configuration that MakeClientConfig builds.

#include <arpa/inet.h>
#include <cpprest/http_client.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/ProxyConfig.h"
#include "support/LocalServiceClient.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

std::optional<std::string> FindTinyproxy() {
    const char* searchPath = std::getenv("PATH");
    std::string path = searchPath != nullptr ? searchPath : "";
    path += ":/usr/bin:/usr/sbin:/usr/local/bin:/usr/local/sbin";
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/tinyproxy";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Checks `condition` up to `attempts` times, a short pause between two checks.
template <typename Condition>
bool PollUntil(Condition condition, int attempts = 500) {
    for (int i = 0; i < attempts; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// tinyproxy in the foreground, as a child of this process, on a free loopback port, writing its log into a
// folder of its own. The child goes with this object, and with the process should the test die: it is
// killed when the thread that started it ends.
class Tinyproxy {
  public:
    explicit Tinyproxy(const std::string& binary) {
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
            const int port = FreeLoopbackPort();
            if (port != 0 && Start(binary, port)) {
                m_port = port;
            }
        }
    }
    ~Tinyproxy() { Stop(); }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int port() const { return m_port; }  // 0: it did not start
    std::string log() const { return test::ReadFileBytes(m_dir.file("tinyproxy.log")); }
    std::string output() const { return test::ReadFileBytes(m_dir.file("output")); }

    // Waits a bounded time for `text` to show in the log: tinyproxy writes a request line as it handles it.
    bool LogShows(const std::string& text) const {
        return PollUntil([&] { return log().find(text) != std::string::npos; }, 200);
    }

  private:
    bool Start(const std::string& binary, int port) {
        const std::string config = m_dir.file("tinyproxy.conf");
        test::WriteFileBytes(config, "Port " + std::to_string(port) +
                                         "\n"
                                         "Listen 127.0.0.1\n"
                                         "Allow 127.0.0.1\n"
                                         "LogFile \"" +
                                         m_dir.file("tinyproxy.log") +
                                         "\"\n"
                                         "LogLevel Info\n"
                                         "Timeout 60\n");
        const int output =
            ::open(m_dir.file("output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (output < 0) {
            return false;
        }
        std::vector<std::string> arguments = {binary, "-d", "-c", config};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            // Only async-signal-safe calls from here on: this process has threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(output);
        if (child < 0) {
            return false;
        }
        m_pid = child;
        const bool up = PollUntil([&] { return Running() && Accepts(port); });
        if (!up) {
            Stop();  // the port was taken meanwhile, or tinyproxy refused its configuration
        }
        return up;
    }

    bool Running() {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
        }
        return m_pid > 0;
    }

    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        if (!PollUntil([&] { return !Running(); }, 200)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    test::TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

class ProxyIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::optional<std::string> binary = FindTinyproxy();
        if (!binary) {
            GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
        }
        m_proxy = std::make_unique<Tinyproxy>(*binary);
        ASSERT_NE(m_proxy->port(), 0) << "tinyproxy did not start: " << m_proxy->output();
    }

    ConfigRecord ManualProxy() const {
        ConfigRecord record;
        record.proxy.enabled = true;
        record.proxy.auto_detect = false;
        record.proxy.proxy_host = "127.0.0.1";
        record.proxy.proxy_port = m_proxy->port();
        return record;
    }

    // auth/preLogin for an.nguyen, as the manager sends it; returns the reply's "twoFactorMethod".
    static std::string PreLogin(test::LocalServiceClient& local,
                                const web::http::client::http_client_config& config) {
        web::http::client::http_client client(local.service().serviceUrl() + "/", config);
        web::http::http_request request(web::http::methods::POST);
        request.set_request_uri("auth/preLogin");
        request.set_body(test::bodies::PreLogin("an.nguyen").serialize(), "application/json");
        request.headers().add("Authorization", local.Channel());
        const web::http::http_response response = client.request(request).get();
        EXPECT_EQ(response.status_code(), web::http::status_codes::OK);
        const web::json::value reply = web::json::value::parse(response.extract_utf8string(true).get());
        EXPECT_EQ(reply.at("error").as_integer(), 0) << reply.serialize();
        return reply.at("twoFactorMethod").as_string();
    }

    test::TempDir m_data;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()}}};
    std::unique_ptr<Tinyproxy> m_proxy;
};

TEST_F(ProxyIntegrationTest, ManualProxyCarriesTheRequest) {
    test::LocalServiceClient local;
    const auto config =
        MakeClientConfig(ManualProxy(), [] { return std::optional<platform::SystemProxySettings>(); });

    EXPECT_EQ(PreLogin(local, config), "NONE");

    EXPECT_TRUE(m_proxy->LogShows("POST " + local.service().serviceUrl() + "/auth/preLogin"))
        << m_proxy->log();
}

TEST_F(ProxyIntegrationTest, AutomaticSettingTakesTheSessionsProxy) {
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(m_proxy->port());
    const test::EnvironmentScope environment(test::kProxyVariables, {{"http_proxy", proxyUrl}});
    test::LocalServiceClient local;
    ConfigRecord record;
    record.proxy.enabled = true;
    record.proxy.auto_detect = true;

    EXPECT_EQ(PreLogin(local, MakeClientConfig(record)), "NONE");

    EXPECT_TRUE(m_proxy->LogShows("POST " + local.service().serviceUrl() + "/auth/preLogin"))
        << m_proxy->log();
    const std::string ourLog = [&] {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_data.path())) {
            all += test::ReadFileBytes(entry.path().string());
        }
        return all;
    }();
    EXPECT_NE(ourLog.find("url: " + proxyUrl + "\r\n"), std::string::npos) << ourLog;
}

TEST_F(ProxyIntegrationTest, HttpsIsTunnelledWithConnect) {
    test::TempDir tls;
    test::LocalServiceClient local(test::LocalServiceClient::DemoScenarioPath(), tls.path());
    auto config =
        MakeClientConfig(ManualProxy(), [] { return std::optional<platform::SystemProxySettings>(); });
    const std::string caFile = local.service().caFile();
    config.set_ssl_context_callback(
        [caFile](boost::asio::ssl::context& context) { context.load_verify_file(caFile); });
    ASSERT_TRUE(config.validate_certificates());

    EXPECT_EQ(PreLogin(local, config), "NONE");

    const std::string origin = local.service().origin();  // "https://127.0.0.1:<port>"
    EXPECT_TRUE(m_proxy->LogShows("CONNECT " + origin.substr(origin.find("://") + 3))) << m_proxy->log();
}

TEST_F(ProxyIntegrationTest, WithoutTheProxyTheRequestGoesDirect) {
    test::LocalServiceClient local;
    ConfigRecord record = ManualProxy();
    record.proxy.enabled = false;

    EXPECT_EQ(PreLogin(local, MakeClientConfig(record)), "NONE");

    EXPECT_EQ(m_proxy->log().find("preLogin"), std::string::npos) << m_proxy->log();
}

}  // namespace
}  // namespace halden
