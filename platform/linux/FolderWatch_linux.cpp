#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/FolderWatch.h"

namespace halden::platform {

namespace {

constexpr std::uint32_t kArrivals = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch(std::string folder, std::string suffix)
    : m_folder(std::move(folder)),
      m_suffix(std::move(suffix)),
      m_events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    Rewatch();
}

FolderWatch::~FolderWatch() {
    if (m_events >= 0) {
        ::close(m_events);
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

bool FolderWatch::Rewatch() {
    if (m_events < 0 || m_folder.empty()) {
        return false;
    }
    if (m_watch < 0) {
        m_watch = ::inotify_add_watch(m_events, m_folder.c_str(), kArrivals);
    }
    return m_watch >= 0;
}

FolderWatch::WaitResult FolderWatch::Wait(std::chrono::milliseconds limit) {
    // A descriptor that could not be made is -1, which poll leaves alone.
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_watch >= 0 ? m_events : -1, POLLIN, 0}};
    const int timeout = limit.count() < 0 ? -1 : static_cast<int>(limit.count());
    int ready = 0;
    do {
        ready = ::poll(fds, 2, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return WaitResult::kTimedOut;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        if (::read(m_wake, &value, sizeof value) < 0) {
            // Nothing to read after all: a wake-up is a wake-up either way.
        }
        return WaitResult::kWoken;
    }
    // Every event waiting is read: whatever arrived, one pass over the folder sees it all.
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t size = ::read(m_events, buffer, sizeof buffer);
        if (size <= 0) {
            break;
        }
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_IGNORED) != 0) {
                m_watch = -1;  // the folder went away
                changed = true;
            } else if (event->len > 0) {
                // A writer's own temporary file is no arrival yet; its rename to the watched name is.
                const std::string_view name(event->name);
                changed = changed || name.ends_with(m_suffix);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed ? WaitResult::kChanged : WaitResult::kTimedOut;
}

void FolderWatch::Wake() {
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        if (::write(m_wake, &one, sizeof one) < 0) {
            // Only a counter at its maximum refuses, and that wakes the reader already.
        }
    }
}

}  // namespace halden::platform
