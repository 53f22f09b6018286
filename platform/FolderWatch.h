#pragma once

#include <chrono>
#include <string>

namespace halden::platform {

// Tells when files arrive in one folder: a file written and closed there, or moved in. On Linux an
// inotify watch; it lets a reader sleep until there is something to read instead of looking every
// second. The watch is lost when the folder itself is deleted or moved away; `watching()` then turns
// false and `Rewatch` tries again.
class FolderWatch {
  public:
    // Watches `folder` for files whose names end in `suffix` (any file when empty); `watching()` is false
    // when it cannot be watched (missing, not a folder, no watches left).
    explicit FolderWatch(std::string folder, std::string suffix = {});
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool watching() const { return m_watch >= 0; }
    // Sets the watch again when it was lost or never set; true when the folder is watched now.
    bool Rewatch();

    enum class WaitResult { kChanged, kWoken, kTimedOut };
    // Waits until a file arrives, Wake is called or `limit` has passed (a negative limit: no end). The
    // arrivals seen are all consumed: several files give one kChanged.
    WaitResult Wait(std::chrono::milliseconds limit);
    // Ends a Wait under way, or the next one, at once; from any thread.
    void Wake();

  private:
    std::string m_folder;
    std::string m_suffix;
    int m_events = -1;  // the inotify instance
    int m_wake = -1;    // an eventfd
    int m_watch = -1;
};

}  // namespace halden::platform
