#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace halden::platform {

// The way a second start asks the running instance to show its window: a Unix domain socket
// "<runtime folder>/<name>.socket" beside the instance lock. The folder is the user's own (0700), and both
// ends check that the other runs under the same user.
class InstanceChannel {
  public:
    // Listens on channel `name`. Only the holder of the instance mutex calls it: a socket that a crashed
    // instance left behind is replaced. Null when there is no private runtime folder.
    static std::unique_ptr<InstanceChannel> Listen(const std::string& name);
    ~InstanceChannel();  // stops listening and removes the socket
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Readable while a request waits, for an event loop to watch.
    int descriptor() const { return m_fd; }
    // Takes one waiting request and answers it. True when it came from a process of this user; a request of
    // anyone else is closed unanswered.
    bool TakeRequest();

  private:
    InstanceChannel(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd;
    std::string m_path;
};

// Asks the instance listening on channel `name` to show its window and waits at most `limit` for its
// answer. False when nobody of this user listens there or no answer came.
bool AskToShow(const std::string& name, std::chrono::milliseconds limit);

}  // namespace halden::platform
