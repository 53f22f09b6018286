#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace halden::test {

// Where the tinyproxy binary is (PATH, then the usual system folders); nothing when it is not installed.
std::optional<std::string> FindTinyproxy();

// tinyproxy in the foreground, as a child of this process, on a free loopback port, writing its log into a
// folder of its own. The child goes with this object, and with the process should the test die: it is
// killed when the thread that started it ends.
class Tinyproxy {
  public:
    explicit Tinyproxy(const std::string& binary);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int port() const { return m_port; }  // 0: it did not start
    std::string log() const;
    std::string output() const;

    // Waits a bounded time for `text` to show in the log: tinyproxy writes a request line as it handles it.
    bool LogShows(const std::string& text) const;

  private:
    bool Start(const std::string& binary, int port);
    bool Running();
    void Stop();

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace halden::test
