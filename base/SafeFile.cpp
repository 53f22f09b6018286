#include "base/SafeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace halden {
namespace {

// mkostemp's template: it puts six letters or digits in place of the X's.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// What a file that reports no size (the texts of /proc) is read in to begin with.
constexpr std::size_t kProcFileHint = 4096;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
    std::string temporary = path + std::string(kTemporarySuffix);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void IgnoreFileSizeSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

std::optional<std::string_view> TargetOfTemporaryFile(std::string_view name) {
    if (name.size() <= kTemporarySuffix.size()) {
        return std::nullopt;
    }
    const std::size_t dot = name.size() - kTemporarySuffix.size();
    const std::string_view filled = name.substr(dot + 1);
    const bool shaped = name[dot] == '.' && std::all_of(filled.begin(), filled.end(), [](char c) {
                            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                        });
    return shaped ? std::optional(name.substr(0, dot)) : std::nullopt;
}

FileLock::FileLock(const std::string& lockPath, Mode mode) {
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);  // a folder we may read but not write
    }
    if (m_fd < 0) {
        return;
    }
    int result = 0;
    do {
        result = ::flock(m_fd, mode == Mode::kShared ? LOCK_SH : LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);  // releases the lock
    }
}

FileContent ReadFromStart(int fd, std::size_t sizeHint, std::size_t maxSize) {
    FileContent result;
    result.status = ReadStatus::kRead;
    // The size is only a hint: the file may grow while it is read, so the reading stops one byte past the
    // cap whatever the size said. Files of /proc and /sys report a size of 0: they start with a page, not
    // with one byte that doubles through a dozen reads, each of which has the kernel make the text anew.
    result.bytes.resize(std::min(sizeHint > 0 ? sizeHint : kProcFileHint, maxSize) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == result.bytes.size()) {
            if (done > maxSize) {
                result.status = ReadStatus::kTooLarge;
                break;
            }
            result.bytes.resize(std::min(done * 2, maxSize + 1));
        }
        const ssize_t got =
            ::pread(fd, result.bytes.data() + done, result.bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.error = errno;
            result.status = ReadStatus::kReadFailed;
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    result.bytes.resize(result.status == ReadStatus::kRead ? done : 0);
    return result;
}

FileContent ReadRegularFile(const std::string& path, std::size_t maxSize, Symlinks symlinks) {
    FileContent result;
    // Looked at before opening, so that a device is never opened (opening one can have effects of its
    // own); fstat below is what counts, as the path may be swapped in between.
    struct stat info {};
    const int looked =
        symlinks == Symlinks::kFollow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (looked == 0 && !S_ISREG(info.st_mode)) {
        result.status = ReadStatus::kNotRegularFile;
        return result;
    }
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (symlinks == Symlinks::kRefuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        result.error = errno;
        result.status = result.error == ENOENT                                   ? ReadStatus::kMissing
                        : result.error == ELOOP && symlinks == Symlinks::kRefuse ? ReadStatus::kNotRegularFile
                                                                                 : ReadStatus::kCannotOpen;
        return result;
    }
    if (::fstat(fd, &info) != 0) {
        result.error = errno;
        result.status = ReadStatus::kReadFailed;
    } else if (!S_ISREG(info.st_mode)) {
        result.status = ReadStatus::kNotRegularFile;
    } else if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
        result.status = ReadStatus::kTooLarge;
    } else {
        result = ReadFromStart(fd, static_cast<std::size_t>(info.st_size), maxSize);
    }
    ::close(fd);
    return result;
}

std::string RefusalReason(const FileContent& content, std::size_t maxSize) {
    switch (content.status) {
        case ReadStatus::kRead:
        case ReadStatus::kMissing:
            return {};
        case ReadStatus::kNotRegularFile:
            return "not a regular file";
        case ReadStatus::kTooLarge:
            return "larger than " + std::to_string(maxSize) + " bytes";
        case ReadStatus::kCannotOpen:
        case ReadStatus::kReadFailed:
            break;
    }
    return std::strerror(content.error);
}

namespace {
std::atomic<RefusedFileSink> g_refusedFileSink{nullptr};
}  // namespace

void SetRefusedFileSink(RefusedFileSink sink) {
    g_refusedFileSink = sink;
}

void ReportRefusedFile(std::string_view what, const std::string& path, const std::string& reason) {
    const RefusedFileSink sink = g_refusedFileSink;
    if (sink == nullptr) {
        return;
    }
    static std::mutex mutex;
    static std::set<std::string> reported;
    try {
        {
            const std::lock_guard lock(mutex);
            if (!reported.insert(path + '\n' + reason).second) {
                return;
            }
        }
        sink(std::string(what) + " " + path + " not read: " + reason);
    } catch (...) {
        // Out of memory: the line is lost, the caller is not.
    }
}

}  // namespace halden
