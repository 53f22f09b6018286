/*
 * Serves raw HTTP from one background thread, which accepts a connection, reads the request,
 * records it and runs the responder before it accepts the next. The test thread shares the request
 * list with it under m_mutex, and m_changed signals both new requests and the stop. Each socket
 * wait also watches the m_wake pipe, so the destructor can interrupt a wait that has no timeout. A
 * responder must return by itself once Send fails or Hold ends, because the destructor joins the
 * thread.
 */
#include "support/RawHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace halden::test {

RawHttpServer::RawHttpServer(Responder respond) : m_respond(std::move(respond)) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so bind picks a free one and getsockname writes it back into
    // address.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("the raw test server cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, since Serve uses the listener and the pipe at once.
    m_thread = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
    {
        // The flag is atomic, yet it is set under the lock: otherwise Hold could test it, miss the
        // notification before falling asleep and wait out its whole limit.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The byte is never read, so the pipe stays readable and every later poll returns at once.
    const char wake = 1;
    (void)!write(m_wake[1], &wake, 1);
    m_thread.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string RawHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> RawHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Counts from the server's start, not from the last call, and has no timeout.
void RawHttpServer::WaitForRequests(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_requests.size() >= count; });
}

// Answer(302, "Location: /a\r\n", "") yields the status line, that header, "Content-Length: 0",
// "Connection: close" and a blank line.
std::string RawHttpServer::Answer(int status, std::string_view headers, std::string_view body) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
    answer += headers;
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

// True when `socket` is ready for `events`; false when the server is stopping or the socket failed.
bool RawHttpServer::WaitFor(int socket, short events) {
    pollfd fds[2] = {{socket, events, 0}, {m_wake[0], POLLIN, 0}};
    while (!m_stopping) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Checked first, so stopping wins over a socket that is ready too.
        if (fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            return false;
        }
        // A hang-up also counts as ready; the following recv or send then reports it.
        if (fds[0].revents != 0) {
            return true;
        }
    }
    return false;
}

std::string RawHttpServer::ReadRequest(int socket) {
    std::string request;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    while (request.size() < wanted && WaitFor(socket, POLLIN)) {
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
        const std::size_t headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
            std::size_t bodySize = 0;
            for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
                const std::size_t at = request.find(name);
                if (at != std::string::npos && at < headEnd) {
                    bodySize = std::stoul(request.substr(at + std::string_view(name).size()));
                }
            }
            // With the blank line found at 60 and a Content-Length of 20, wanted is 60 + 4 + 20 =
            // 84 bytes. Without a length the request ends at its head. If the client closes early,
            // the part received is returned.
            wanted = headEnd + 4 + bodySize;
        }
    }
    return request;
}

void RawHttpServer::Serve() {
    while (WaitFor(m_listener, POLLIN)) {
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::string request = ReadRequest(client);
        if (!request.empty()) {
            {
                std::lock_guard lock(m_mutex);
                // Recorded before the responder runs, so WaitForRequests can return while the
                // answer is still being held.
                m_requests.push_back(request);
            }
            m_changed.notify_all();
            Exchange exchange(*this, client, std::move(request));
            m_respond(exchange);
        }
        close(client);
    }
}

bool RawHttpServer::Exchange::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!m_server.WaitFor(m_socket, POLLOUT)) {
            return false;
        }
        // MSG_NOSIGNAL turns a vanished client into an error return; a SIGPIPE would end the test
        // process. send may take only part, hence the loop.
        const ssize_t sent = send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        m_server.m_bytesSent += static_cast<std::size_t>(sent);
        m_bytesSent += static_cast<std::size_t>(sent);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void RawHttpServer::Exchange::Hold(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_server.m_mutex);
    m_server.m_changed.wait_for(lock, limit, [this] { return m_server.m_stopping.load(); });
}

}  // namespace halden::test
