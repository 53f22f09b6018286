#pragma once

#include <chrono>
#include <string>

namespace halden::platform {

// A mutex that processes of the same user session share by name (Windows: a named mutex in the session
// namespace). Here it is an flock on "<runtime folder>/<name>.lock": the kernel releases it when the
// process ends, however it ends.
class NamedMutex {
  public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool TryLock();                                 // at once
    bool LockFor(std::chrono::milliseconds limit);  // waits at most `limit`
    bool Lock();                                    // waits as long as it takes; false only on an error
    void Unlock();

    bool locked() const { return m_locked; }
    const std::string& path() const { return m_path; }

  private:
    bool Open();

    std::string m_path;
    int m_fd = -1;
    bool m_locked = false;
};

// The user's private folder for runtime files: $XDG_RUNTIME_DIR, or a 0700 folder of the user's own under
// the temporary folder. Empty when neither can be had safely.
std::string RuntimeFolder();

}  // namespace halden::platform
