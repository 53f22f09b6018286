/*
 * Runs a tinyproxy child process for tests to use. Construction picks a free loopback port, writes
 * a configuration, forks and execs the binary, then polls until the port accepts; a failed attempt
 * is cleaned up and repeated on a newly picked port. Starting, polling and stopping share the
 * child's pid, where -1 means there is nothing to signal or reap.
 */
#include "support/Tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace halden::test {

namespace {

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning so that tinyproxy can bind the port itself; another process may take
// it in between, hence the retries in the constructor. 0 means failure.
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
    // With pauses of 10 ms, the default 500 attempts last about five seconds and 200 about two,
    // plus the time the checks take.
    for (int i = 0; i < attempts; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

std::optional<std::string> FindTinyproxy() {
    const char* searchPath = std::getenv("PATH");
    std::string path = searchPath != nullptr ? searchPath : "";
    path += ":/usr/bin:/usr/sbin:/usr/local/bin:/usr/local/sbin";
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry in a search path stands for the current folder.
        const std::string candidate = (folder.empty() ? "." : folder) + "/tinyproxy";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

Tinyproxy::Tinyproxy(const std::string& binary) {
    for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
        const int port = FreeLoopbackPort();
        if (port != 0 && Start(binary, port)) {
            m_port = port;
        }
    }
}

Tinyproxy::~Tinyproxy() {
    // Runs before m_dir is destroyed, so the child has ended by the time its folder goes.
    Stop();
}

std::string Tinyproxy::log() const {
    return ReadFileBytes(m_dir.file("tinyproxy.log"));
}

std::string Tinyproxy::output() const {
    return ReadFileBytes(m_dir.file("output"));
}

bool Tinyproxy::LogShows(const std::string& text) const {
    return PollUntil([&] { return log().find(text) != std::string::npos; }, 200);
}

bool Tinyproxy::Start(const std::string& binary, int port) {
    const std::string config = m_dir.file("tinyproxy.conf");
    WriteFileBytes(config, "Port " + std::to_string(port) +
                               "\n"
                               "Listen 127.0.0.1\n"
                               "Allow 127.0.0.1\n"
                               "LogFile \"" +
                               m_dir.file("tinyproxy.log") +
                               "\"\n"
                               "LogLevel Info\n"
                               "Timeout 60\n");
    const int output = ::open(m_dir.file("output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
        return false;
    }
    // -d keeps tinyproxy in the foreground, so the forked pid is the proxy itself. The strings and
    // argv are built before the fork because the child must not allocate; argv points into
    // `arguments`, which must stay unchanged until then.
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
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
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
    // Running is asked first, so an accepting port counts only while the child lives.
    const bool up = PollUntil([&] { return Running() && Accepts(port); });
    if (!up) {
        Stop();  // the port was taken meanwhile, or tinyproxy refused its configuration
    }
    return up;
}

// More than a query: it reaps a child that has exited and forgets its pid, which the kernel may
// then give to another process.
bool Tinyproxy::Running() {
    int status = 0;
    if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
    }
    return m_pid > 0;
}

void Tinyproxy::Stop() {
    // Also keeps -1 away from kill, where it would address every process this one may signal.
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

}  // namespace halden::test
