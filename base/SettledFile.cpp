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

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator<(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool SameFile(const Identity& a, const Identity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
           a.changed == b.changed;
}

Identity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct KeptFile {
    std::string path;
    std::size_t maxSize = 0;
    Identity identity;
    std::string bytes;
};

std::mutex g_mutex;
std::list<KeptFile> g_kept;  // the most recently read first

}  // namespace

FileContent ReadSettledFileAt(const std::string& path, std::size_t maxSize, const timespec& now) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadRegularFile(path, maxSize);  // its answer for a missing file, a FIFO, a folder
    }
    const Identity identity = IdentityOf(info);
    {
        std::lock_guard lock(g_mutex);
        for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
            if (it->path == path && it->maxSize == maxSize && SameFile(it->identity, identity)) {
                g_kept.splice(g_kept.begin(), g_kept, it);
                FileContent content;
                content.status = ReadStatus::kRead;
                content.bytes = it->bytes;
                return content;
            }
        }
    }
    // The identity is the one from before the read: should the file change in between, the next stat shows
    // a new one and the file is read again.
    FileContent content = ReadRegularFile(path, maxSize);
    const timespec settledBefore{now.tv_sec - kSettleSeconds, now.tv_nsec};
    const bool settled = identity.modified < settledBefore && identity.changed < settledBefore;
    std::lock_guard lock(g_mutex);
    g_kept.remove_if([&](const KeptFile& kept) { return kept.path == path && kept.maxSize == maxSize; });
    if (content.read() && settled) {
        g_kept.push_front({path, maxSize, identity, content.bytes});
        if (g_kept.size() > kMaxKeptFiles) {
            g_kept.pop_back();
        }
    }
    return content;
}

FileContent ReadSettledFile(const std::string& path, std::size_t maxSize) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return ReadSettledFileAt(path, maxSize, now);
}

}  // namespace halden
