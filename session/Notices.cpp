#include "session/Notices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <numeric>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/Base64.h"
#include "base/Utf8.h"
#include "config/Log.h"

namespace halden {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoticeSuffix = ".tmp";

// Base64 characters that decode to one byte more than is ever shown, in whole groups of four: enough for
// CutNoticeText to see whether the limit falls inside a character. Reading no further keeps a huge file
// from stalling the pass or filling memory.
constexpr std::size_t kNoticeReadLimit = (kMaxNoticeBytes + 1 + 2) / 3 * 4;

// A UTF-8 character is at most four bytes: a lead byte and up to three continuation bytes.
constexpr int kMaxContinuationBytes = 3;

std::atomic<bool> g_passRunning{false};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }

    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int m_fd;
};

bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string ReadAtMost(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t got = ::read(fd, bytes.data() + done, limit - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read a notice file");
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// Names of the notice files of `folder`, sorted: Linux lists a folder in no particular order, and notices
// are shown in name order. A link whose target is gone is listed, so that it fails at the open like any
// file that cannot be read.
std::vector<std::string> ListNoticeFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.starts_with(".") || !name.ends_with(kNoticeSuffix) || it->is_directory(typeError)) {
            continue;
        }
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool DeleteNotice(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

enum class Taken { kAdded, kGone, kEndPass };

// Reads one notice file into `queue`.
Taken ReadNotice(const std::string& path, NoticeQueue& queue) {
    // Non-blocking, so that a FIFO given a notice name cannot hang the pass.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        struct stat entry {};
        if (errno == ENOENT && ::lstat(path.c_str(), &entry) != 0) {
            return Taken::kGone;  // shown and deleted since the folder was listed
        }
        // The two spaces belong to the line as those who read our logs know it.
        WriteLog("Error during open  to read file: %s\n", path.c_str());
        return Taken::kEndPass;
    }
    const std::string bytes = DecodeBase64UntilStop(ReadAtMost(file.get(), kNoticeReadLimit));
    file.Close();
    std::string text = CutNoticeText(bytes);
    if (!platform::IsValidUtf8(text)) {
        DeleteNotice(path);
        WriteLog("Exception : %s\n", "notice text is not valid UTF-8");
        return Taken::kEndPass;
    }
    queue.Add(path, std::move(text));
    return Taken::kAdded;
}

}  // namespace

std::string NoticesFolder(const std::string& dataFolder) {
    return dataFolder + "/Notices";
}

std::string MakeNoticeName() {
    std::array<int, 17> numbers{};
    std::iota(numbers.begin(), numbers.end(), 0);
    std::random_device device;
    std::mt19937 generator(device());
    std::shuffle(numbers.begin(), numbers.end(), generator);
    std::string name;
    for (const int number : numbers) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", number);
        name += digits;
    }
    return name;
}

// Notices are discarded at start-up, so one lost in a power cut costs nothing: no fsync. The rename still
// matters, because the main window may read the folder at any moment.
void WriteNoticeTo(const std::string& dataFolder, const std::string& messageUtf8) {
    if (dataFolder.empty()) {
        return;
    }
    try {
        const std::string folder = NoticesFolder(dataFolder);
        const std::string name = MakeNoticeName();
        const std::string path = folder + "/" + name + std::string(kNoticeSuffix);
        ::mkdir(folder.c_str(), 0700);  // when it fails for another reason than "exists", so does the open
        std::string temporary = folder + "/" + name + ".XXXXXX";       // never ends in ".tmp"
        FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));  // created 0600
        if (file.get() < 0) {
            WriteLog("Error during open file: %s\n", path.c_str());
            return;
        }
        const bool written = WriteAll(file.get(), EncodeBase64(messageUtf8));
        if (!file.Close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
            ::unlink(temporary.c_str());
            WriteLog("Error during close file: %s\n", path.c_str());
        }
    } catch (const std::exception& error) {
        WriteLog("Exception : %s\n", error.what());
    }
}

void DiscardNotices(const std::string& dataFolder) {
    if (dataFolder.empty()) {
        return;
    }
    try {
        const std::string folder = NoticesFolder(dataFolder);
        for (const auto& name : ListNoticeFiles(folder)) {
            ::unlink((folder + "/" + name).c_str());
        }
    } catch (...) {
        // Out of memory: the old notices are shown after all, which is harmless.
    }
}

std::string CutNoticeText(std::string bytes) {
    if (bytes.size() <= kMaxNoticeBytes) {
        return bytes;
    }
    // When the first byte cut off continues a character, cut before that character's lead byte.
    std::size_t end = kMaxNoticeBytes;
    for (int back = 0; back < kMaxContinuationBytes && IsContinuation(bytes[end]); ++back) {
        --end;
    }
    bytes.resize(end);
    return bytes;
}

void NoticeQueue::Add(std::string path, std::string textUtf8) {
    const std::lock_guard lock(m_mutex);
    m_notices.push_back({std::move(path), std::move(textUtf8)});
}

bool NoticeQueue::Knows(const std::string& path) const {
    const std::lock_guard lock(m_mutex);
    return m_undeletable.contains(path) ||
           std::any_of(m_notices.begin(), m_notices.end(),
                       [&](const Notice& notice) { return notice.path == path; });
}

std::optional<std::string> NoticeQueue::TakeNext() {
    const std::lock_guard lock(m_mutex);
    while (!m_notices.empty()) {
        Notice notice = std::move(m_notices.front());
        m_notices.pop_front();
        if (DeleteNotice(notice.path)) {
            return std::move(notice.text);
        }
        WriteLog("Exception : %s\n", "cannot delete a notice file");
        m_undeletable.insert(std::move(notice.path));
    }
    return std::nullopt;
}

bool NoticeQueue::empty() const {
    const std::lock_guard lock(m_mutex);
    return m_notices.empty();
}

std::size_t RunNoticePass(const std::string& dataFolder, NoticeQueue& queue) {
    if (dataFolder.empty() || g_passRunning.exchange(true)) {
        return 0;
    }
    struct PassEnd {
        ~PassEnd() { g_passRunning = false; }
    } passEnd;
    std::size_t added = 0;
    try {
        const std::string folder = NoticesFolder(dataFolder);
        for (const auto& name : ListNoticeFiles(folder)) {
            const std::string path = folder + "/" + name;
            if (queue.Knows(path)) {
                continue;
            }
            const Taken taken = ReadNotice(path, queue);
            if (taken == Taken::kEndPass) {
                break;
            }
            added += taken == Taken::kAdded ? 1 : 0;
        }
    } catch (const std::exception& error) {
        WriteLog("Exception : %s\n", error.what());
    } catch (...) {
        WriteLog("Exception : %s\n", "unknown exception");
    }
    return added;
}

NoticeWatcher::NoticeWatcher(std::string dataFolder, NoticeQueue& queue, std::function<void()> noticesWaiting,
                             std::chrono::milliseconds interval, bool watchFolder)
    : m_dataFolder(std::move(dataFolder)),
      m_queue(queue),
      m_noticesWaiting(std::move(noticesWaiting)),
      m_interval(interval) {
    if (watchFolder && !m_dataFolder.empty()) {
        const std::string folder = NoticesFolder(m_dataFolder);
        ::mkdir(folder.c_str(), 0700);  // a folder that is not there cannot be watched
        m_watch = std::make_unique<platform::FolderWatch>(folder, ".tmp");
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        WriteLog("Exception : %s\n", error.what());
    }
}

NoticeWatcher::~NoticeWatcher() {
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    WakeThread();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool NoticeWatcher::Resume() {
    {
        const std::lock_guard lock(m_mutex);
        m_running = true;
        m_catchUp = true;
    }
    WakeThread();
    return m_thread.joinable();
}

void NoticeWatcher::Pause() {
    const std::lock_guard lock(m_mutex);
    m_running = false;
    m_passAsked = false;
}

bool NoticeWatcher::running() const {
    const std::lock_guard lock(m_mutex);
    return m_running;
}

void NoticeWatcher::PassNow() {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_running) {
            return;
        }
        m_passAsked = true;
    }
    WakeThread();
}

std::size_t NoticeWatcher::passes() const {
    const std::lock_guard lock(m_mutex);
    return m_passes;
}

void NoticeWatcher::WakeThread() {
    if (m_watch) {
        m_watch->Wake();
    } else {
        m_wake.notify_all();
    }
}

void NoticeWatcher::WaitForWork(std::unique_lock<std::mutex>& lock,
                                std::chrono::steady_clock::time_point due) {
    if (!m_watch) {
        if (due == std::chrono::steady_clock::time_point::max()) {
            m_wake.wait(lock, [this] { return m_ending || m_running; });
        } else {
            m_wake.wait_until(lock, due, [this] { return m_ending || !m_running || m_passAsked; });
        }
        return;
    }
    // The watch's own wake-up stands in for the condition: Resume, PassNow and the end all wake it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    const std::chrono::milliseconds limit = due == std::chrono::steady_clock::time_point::max()
                                                ? std::chrono::milliseconds(-1)
                                                : std::max(left, std::chrono::milliseconds(0));
    lock.unlock();
    const platform::FolderWatch::WaitResult result = m_watch->Wait(limit);
    lock.lock();
    if (result == platform::FolderWatch::WaitResult::kChanged && m_running) {
        m_passAsked = true;
    }
}

void NoticeWatcher::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_ending) {
        if (!m_running) {
            WaitForWork(lock, std::chrono::steady_clock::time_point::max());
            continue;
        }
        if (m_watch && !m_watch->watching() && m_watch->Rewatch()) {
            m_catchUp = true;  // what came while the folder was not watched
        }
        const bool watched = m_watch && m_watch->watching();
        const auto due = std::chrono::steady_clock::now() +
                         (watched && !m_catchUp ? std::max(m_interval, kWatchedNoticeInterval) : m_interval);
        while (!m_ending && m_running && !m_passAsked && std::chrono::steady_clock::now() < due) {
            WaitForWork(lock, due);
        }
        if (m_ending || !m_running) {
            continue;
        }
        m_passAsked = false;
        m_catchUp = false;
        lock.unlock();
        RunNoticePass(m_dataFolder, m_queue);
        lock.lock();
        ++m_passes;
        if (m_running && !m_ending && !m_queue.empty() && m_noticesWaiting) {
            m_noticesWaiting();
        }
    }
}

}  // namespace halden
