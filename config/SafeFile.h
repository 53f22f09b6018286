#pragma once

#include <string>
#include <string_view>

namespace halden {

// Replaces `path` with `bytes` so that a reader sees the old file or the new one, never a mix: the bytes
// go to a temporary file in the same folder (mode 0600), which is flushed to disk and renamed over the
// target. On any failure (a full disk, no rights) the temporary file is removed, the target is left as
// it was, and the result is false.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Reads exactly bytes.size() bytes from `fd` into `bytes`; false on an error or an early end.
bool ReadExactly(int fd, std::string& bytes);

// An advisory lock (flock) on a lock file beside the file it guards. Shared for readers, exclusive for
// writers. Does nothing when the lock file cannot be opened: the atomic rename still protects readers.
class FileLock {
public:
    enum class Mode { kShared, kExclusive };
    FileLock(const std::string& lockPath, Mode mode);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace halden
