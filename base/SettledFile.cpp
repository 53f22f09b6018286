#include "base/SettledFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

namespace halden {
namespace {

// A file is trusted to hold still once its last change is this much older than the read that kept it.
constexpr std::time_t kSettleSeconds = 1;

// The few files the program reads this way; a process that asks for more forgets the oldest.
constexpr std::size_t kMaxKeptFiles = 8;

bool Earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool Same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct KeptFile {
    std::string path;
    std::size_t maxSize = 0;
    FileVersion version;
    std::string bytes;
};

std::mutex g_mutex;
std::list<KeptFile> g_kept;  // the most recently read first

}  // namespace

bool FileVersion::operator==(const FileVersion& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           Same(modified, other.modified) && Same(changed, other.changed);
}

std::optional<FileVersion> FileVersion::Of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileVersion::SettledAt(const timespec& now) const {
    const timespec settledBefore{now.tv_sec - kSettleSeconds, now.tv_nsec};
    return Earlier(modified, settledBefore) && Earlier(changed, settledBefore);
}

timespec FileClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

FileContent ReadSettledFileAt(const std::string& path, std::size_t maxSize, const timespec& now) {
    const std::optional<FileVersion> version = FileVersion::Of(path);
    if (!version) {
        return ReadRegularFile(path, maxSize);  // its answer for a missing file, a FIFO, a folder
    }
    {
        std::lock_guard lock(g_mutex);
        for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
            if (it->path == path && it->maxSize == maxSize && it->version == *version) {
                g_kept.splice(g_kept.begin(), g_kept, it);
                FileContent content;
                content.status = ReadStatus::kRead;
                content.bytes = it->bytes;
                return content;
            }
        }
    }
    // The version is the one from before the read: should the file change in between, the next stat shows
    // a new one and the file is read again.
    FileContent content = ReadRegularFile(path, maxSize);
    std::lock_guard lock(g_mutex);
    g_kept.remove_if([&](const KeptFile& kept) { return kept.path == path && kept.maxSize == maxSize; });
    if (content.read() && version->SettledAt(now)) {
        g_kept.push_front({path, maxSize, *version, content.bytes});
        if (g_kept.size() > kMaxKeptFiles) {
            g_kept.pop_back();
        }
    }
    return content;
}

FileContent ReadSettledFile(const std::string& path, std::size_t maxSize) {
    return ReadSettledFileAt(path, maxSize, FileClockNow());
}

}  // namespace halden
