#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halden::test {

// A bare HTTP/1.1 server on a free loopback port, for answers the local service cannot give: redirects,
// endless bodies, answers held until the test lets go. It takes one request per connection, one connection at
// a time, records it, and lets `respond` write the answer; the connection is closed after it.
class RawHttpServer {
  public:
    class Exchange {
      public:
        const std::string& request() const { return m_request; }
        // Writes `bytes` to the client; false once the client has gone or the server is stopping.
        bool Send(std::string_view bytes);
        // Waits until the server stops or `limit` has passed, whichever comes first.
        void Hold(std::chrono::milliseconds limit);
        // Bytes written to this client so far.
        std::size_t bytesSent() const { return m_bytesSent; }

      private:
        friend class RawHttpServer;
        Exchange(RawHttpServer& server, int socket, std::string request)
            : m_server(server), m_socket(socket), m_request(std::move(request)) {}

        RawHttpServer& m_server;
        int m_socket;
        std::string m_request;
        std::size_t m_bytesSent = 0;
    };
    using Responder = std::function<void(Exchange&)>;

    explicit RawHttpServer(Responder respond);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string url() const;  // "http://127.0.0.1:<port>"
    // Every request received so far, head and body as sent.
    std::vector<std::string> requests() const;
    // Blocks until `count` requests have arrived.
    void WaitForRequests(std::size_t count) const;
    // Bytes written by Send so far, over all connections.
    std::size_t bytesSent() const { return m_bytesSent; }

    // A whole answer: status line with `status`, the extra `headers` (each ending in CRLF), a Content-Length
    // for `body`, "Connection: close", then the body.
    static std::string Answer(int status, std::string_view headers, std::string_view body);

  private:
    void Serve();
    bool WaitFor(int socket, short events);
    std::string ReadRequest(int socket);

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    Responder m_respond;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_bytesSent{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace halden::test
