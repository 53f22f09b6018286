#include "config/ConfigFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "base/Base64.h"
#include "base/SafeFile.h"
#include "config/ConfigJson.h"
#include "config/FileCipher.h"
#include "config/Log.h"
#include "platform/MachineSettings.h"

namespace halden {
namespace {

// A record with a thousand credentials is a few megabytes; anything far beyond that is not ours, and
// reading it whole could exhaust memory.
constexpr std::size_t kMaxConfigFileSize = std::size_t{64} * 1024 * 1024;

// Unreadable files are kept under these names, the first free one (or one already holding the same
// bytes) taken.
constexpr int kKeptCopies = 10;

std::mutex g_dataFolderMutex;
std::string g_dataFolder;

// Loads share, saves exclude, within the process; the lock file does the same between processes.
std::shared_mutex g_fileMutex;

std::string LockPathFor(const std::string& path) {
    return path + ".lock";
}

bool SameFileContent(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
        return false;
    }
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) {
        return true;
    }
    if (first.st_size != second.st_size) {
        return false;
    }
    const FileContent one = ReadRegularFile(a, kMaxConfigFileSize);
    const FileContent other = ReadRegularFile(b, kMaxConfigFileSize);
    return one.read() && other.read() && one.bytes == other.bytes;
}

// A file we could not read may still hold the user's settings, and the next save would replace it: keep
// it beside the original first. A hard link costs nothing and keeps the exact bytes, because saves put a
// new file in place rather than rewriting this one.
void KeepUnreadableFile(const std::string& path, std::string_view content) {
    for (int copy = 0; copy < kKeptCopies; ++copy) {
        const std::string kept = path + ".bad" + (copy == 0 ? "" : "." + std::to_string(copy));
        if (::access(kept.c_str(), F_OK) == 0) {
            if (SameFileContent(path, kept)) {
                return;
            }
            if (copy + 1 < kKeptCopies) {
                continue;
            }
        }
        const bool keptAside = ::link(path.c_str(), kept.c_str()) == 0 ||
                               (!content.empty() && WriteFileAtomically(kept, content));
        if (keptAside) {
            WriteLog("Unreadable configuration file kept as %s", kept.c_str());
        }
        return;
    }
}

bool IsUnreadableContent(LoadResult result) {
    return result != LoadResult::kLoaded && result != LoadResult::kCannotOpen && result != LoadResult::kEmpty;
}

}  // namespace

std::string GetDataFolder() {
    {
        std::lock_guard lock(g_dataFolderMutex);
        if (!g_dataFolder.empty()) {
            return g_dataFolder;
        }
    }
    // Windows reads the Wow6432Node twin of the key under WOW64; the settings file stands for either.
    // Concurrent first calls read the same value, so whichever stores it last is right.
    std::string folder = platform::ReadMachineSetting("PathData").value_or("");
    std::lock_guard lock(g_dataFolderMutex);
    g_dataFolder = folder;
    return folder;
}

void ResetDataFolderCache() {
    std::lock_guard lock(g_dataFolderMutex);
    g_dataFolder.clear();
}

std::string ConfigFilePath() {
    const std::string folder = GetDataFolder();
    return folder.empty() ? kConfigFileName : folder + "/" + kConfigFileName;
}

std::string EncodeConfigFile(const ConfigRecord& record) {
    std::string bytes = SerializeConfig(record);
    AppendBlockPadding(bytes);
    if (!EncryptBlocks(bytes, ConfigFileKey())) {
        throw std::runtime_error("cannot encrypt the configuration");
    }
    return EncodeBase64(bytes);
}

LoadResult DecodeConfigFile(std::string_view content, ConfigRecord& record) {
    record = ConfigRecord{};
    try {
        std::string bytes = DecodeBase64UntilStop(content);
        if (bytes.empty()) {
            return LoadResult::kNoData;
        }
        if (bytes.size() % kCipherBlockSize != 0) {
            WriteLog("Invalid 3DES block size");
            return LoadResult::kBadBlockSize;
        }
        if (!DecryptBlocks(bytes, ConfigFileKey())) {
            throw std::runtime_error("cannot decrypt the configuration");
        }
        // Only the last byte is checked; the provider module does not compare the others either.
        const auto padding = static_cast<unsigned char>(bytes.back());
        if (padding == 0 || padding > kCipherBlockSize) {
            WriteLog("Invalid padding");
            return LoadResult::kBadPadding;
        }
        bytes.resize(bytes.size() - padding);
        if (bytes.empty()) {
            return LoadResult::kNothingAfterPadding;
        }
        ParseConfig(bytes, record);
        return LoadResult::kLoaded;
    } catch (...) {
        record = ConfigRecord{};
        WriteLog("Exception during load config");
        return LoadResult::kException;
    }
}

LoadResult LoadConfigFile(const std::string& path, ConfigRecord& record) {
    record = ConfigRecord{};
    std::shared_lock processLock(g_fileMutex);
    FileLock fileLock(LockPathFor(path), FileLock::Mode::kShared);

    // A symbolic link is followed: an administrator may keep the file elsewhere.
    const FileContent file = ReadRegularFile(path, kMaxConfigFileSize);
    if (const std::string reason = RefusalReason(file, kMaxConfigFileSize); !reason.empty()) {
        ReportRefusedFile("Configuration file", path, reason);
    }
    switch (file.status) {
        case ReadStatus::kRead:
            break;
        case ReadStatus::kMissing:
        case ReadStatus::kCannotOpen:
        case ReadStatus::kNotRegularFile:
            // Nothing of the user's is at the path, so nothing is kept aside; the next save puts a
            // file in its place.
            WriteLog("Error open file");
            return LoadResult::kCannotOpen;
        case ReadStatus::kTooLarge:
            WriteLog("Exception during load config");
            KeepUnreadableFile(path, {});
            return LoadResult::kException;
        case ReadStatus::kReadFailed:
            return LoadResult::kEmpty;
    }
    if (file.bytes.empty()) {
        return LoadResult::kEmpty;
    }
    const LoadResult result = DecodeConfigFile(file.bytes, record);
    if (IsUnreadableContent(result)) {
        KeepUnreadableFile(path, file.bytes);
    }
    return result;
}

bool SaveConfigFile(const std::string& path, const ConfigRecord& record) {
    std::string content;
    try {
        content = EncodeConfigFile(record);
    } catch (...) {
        return false;
    }
    std::unique_lock processLock(g_fileMutex);
    FileLock fileLock(LockPathFor(path), FileLock::Mode::kExclusive);
    if (!WriteFileAtomically(path, content)) {
        // Callers that carry on without the save (the exit, a sign-out) rely on this line.
        WriteLog("Error saving file: %s\n", path.c_str());
        return false;
    }
    return true;
}

void RemoveInterruptedSavesOf(const std::string& path) {
    namespace fs = std::filesystem;
    std::unique_lock processLock(g_fileMutex);
    FileLock fileLock(LockPathFor(path), FileLock::Mode::kExclusive);
    if (!fileLock.held()) {
        return;  // a folder we cannot write to holds no temporary file of ours
    }
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string targetName = target.filename().string();
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (TargetOfTemporaryFile(name) == targetName &&
            it->symlink_status(typeError).type() == fs::file_type::regular &&
            ::unlink(it->path().c_str()) == 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        WriteLog("Removed %d temporary files of interrupted saves", removed);
    }
}

}  // namespace halden
