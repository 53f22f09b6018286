#include "config/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/SafeFile.h"
#include "config/ConfigFile.h"
#include "config/Vietnamese.h"
#include "platform/UserAccount.h"

namespace halden {
namespace {

namespace fs = std::filesystem;

constexpr char kNoLogFile[] = "ERROR: no log file\n";

// Continuation lines start under the message, after the "MM/DD hh:mm:ss " prefix.
constexpr std::size_t kIndent = 15;

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Without a data folder, Windows made "\Logs" of it, a folder on the current drive; here "/Logs" would be
// the root's, never ours, so the current directory stands in, as it does for the configuration file.
std::string LogsFolderOf(const std::string& dataFolder) {
    return dataFolder.empty() ? "Logs" : dataFolder + "/Logs";
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The entry's text; an entry that printf refuses to format is kept as its format rather than lost.
std::string FormatEntry(const std::string& format, va_list args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    va_list measuring;
    va_copy(measuring, args);
    char small[1024];
    const int length = std::vsnprintf(small, sizeof small, format.c_str(), measuring);
    va_end(measuring);
    if (length < 0) {
        return format;
    }
    const auto size = static_cast<std::size_t>(length);
    if (size < sizeof small) {
        return std::string(small, size);
    }
    std::string entry(size, '\0');
    std::vsnprintf(entry.data(), size + 1, format.c_str(), args);
    return entry;
#pragma GCC diagnostic pop
}

// The file of the last entry, kept open: nearly every entry goes to the same file as the one before, and
// opening and closing it cost more than writing the entry. Another path (a new day, a Logs folder that has
// appeared) or a file that has lost its name (deleted) opens the file at the path again. Never destroyed:
// the program logs until its very end.
struct OpenLogFile {
    std::mutex mutex;
    std::string path;
    int fd = -1;
};

OpenLogFile& KeptLogFile() {
    static OpenLogFile* const file = new OpenLogFile;
    return *file;
}

// O_APPEND and one write per entry keep entries of other threads and processes whole. Only a regular file
// is written: opened without blocking, a FIFO in its place cannot stop every thread that logs.
void AppendEntry(const std::string& path, const std::string& entry) {
    OpenLogFile& file = KeptLogFile();
    std::lock_guard lock(file.mutex);
    struct stat info {};
    if (file.fd >= 0 && (file.path != path || ::fstat(file.fd, &info) != 0 || info.st_nlink == 0)) {
        ::close(file.fd);
        file.fd = -1;
    }
    if (file.fd < 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) {
                ::close(fd);
            }
            WriteAll(STDERR_FILENO, kNoLogFile + entry);
            return;
        }
        file.fd = fd;
        file.path = path;
    }
    WriteAll(file.fd, entry);
}

}  // namespace

std::string LogFolder() {
    const std::string dataFolder = GetDataFolder();
    std::string logs = LogsFolderOf(dataFolder);
    if (IsDirectory(logs)) {
        return logs;
    }
    return dataFolder.empty() ? "." : dataFolder;
}

std::string LogFilePath(const std::string& folder, const std::tm& localTime, std::string userName) {
    char date[16];
    if (std::strftime(date, sizeof date, "%Y%m%d", &localTime) == 0) {
        date[0] = '\0';
    }
    return folder + "/" + date + "-HaldenManager-" + FoldToAscii(std::move(userName)) + ".log";
}

std::string LogEntryFormat(std::string_view format, const std::tm& localTime) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%.2d/%.2d %.2d:%.2d:%.2d ", localTime.tm_mon + 1, localTime.tm_mday,
                  localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    std::string entry = prefix;
    entry.reserve(entry.size() + format.size() + 2);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '\n') {
            entry += format[i];
            continue;
        }
        if (i == 0 || format[i - 1] != '\r') {
            entry += '\r';
        }
        entry += '\n';
        if (i + 1 < format.size()) {
            entry.append(kIndent, ' ');
        }
    }
    if (format.empty() || format.back() != '\n') {
        entry += "\r\n";
    }
    return entry;
}

void WriteLog(const char* format, ...) {
    // errno stands for the Windows last-error value: callers log a failure and then still read it.
    const int savedErrno = errno;
    va_list args;
    va_start(args, format);
    try {
        const std::time_t now = std::time(nullptr);
        std::tm localTime{};
        localtime_r(&now, &localTime);
        const std::string path = LogFilePath(LogFolder(), localTime, platform::CurrentUserName());
        AppendEntry(path, FormatEntry(LogEntryFormat(format != nullptr ? format : "", localTime), args));
    } catch (...) {
        // Out of memory while building the entry: the entry is lost, the caller is not.
    }
    va_end(args);
    errno = savedErrno;
}

// The readers of local files below the log report the files they refuse here, as soon as the log is part
// of the program.
[[maybe_unused]] const bool kRefusedFilesAreLogged = [] {
    SetRefusedFileSink([](const std::string& line) { WriteLog("%s", line.c_str()); });
    return true;
}();

void CleanUpLogFiles(const std::string& folder, std::size_t keep) {
    try {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            std::error_code typeError;
            if (name.starts_with(".") || !name.ends_with(".log") ||
                !fs::is_regular_file(it->symlink_status(typeError))) {
                continue;
            }
            names.push_back(name);
        }
        if (names.size() <= keep) {
            return;
        }
        // Windows lists a folder in name order; Linux file systems do not, so sort.
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i < names.size() - keep; ++i) {
            std::error_code ignored;
            fs::remove(fs::path(folder) / names[i], ignored);
        }
    } catch (...) {
        // Out of memory: the clean-up waits for the next start.
    }
}

void CleanUpLogFiles() {
    CleanUpLogFiles(LogsFolderOf(GetDataFolder()), kKeptLogFiles);
}

}  // namespace halden
