#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halden {

// Replaces `path` with `bytes` so that a reader sees the old file or the new one, never a mix: the bytes
// go to a temporary file in the same folder (mode 0600), which is flushed to disk and renamed over the
// target. On any failure (a full disk, no rights) the temporary file is removed, the target is left as
// it was, and the result is false.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// After a rename or an unlink the folder entry itself must reach the disk, or a power cut can bring the
// old name back.
void SyncFolder(const std::string& folder);

// Lets a save that meets a file-size limit (RLIMIT_FSIZE) fail like one that meets a full disk, leaving
// the old file in place, instead of the signal SIGXFSZ killing the process in the middle of it. For the
// process's start; the setting is process-wide and inherited by children.
void IgnoreFileSizeSignal();

// For the name of one of WriteFileAtomically's temporary files, the name of the file it was to replace;
// nullopt for any other name. One such file outlives its save only when the save was cut short (a crash,
// a kill, a power cut), so a caller that holds the lock its saves take may delete every one it finds.
std::optional<std::string_view> TargetOfTemporaryFile(std::string_view name);

// What became of reading one of the program's local input files.
enum class ReadStatus {
    kRead,
    kMissing,         // no such file (ENOENT)
    kCannotOpen,      // any other failure to open; `error` says which
    kNotRegularFile,  // a FIFO, device, socket or folder; or a symbolic link where none is allowed
    kTooLarge,        // more than the caller's cap, by its size or by what it went on to yield
    kReadFailed,      // `error` says why
};

struct FileContent {
    ReadStatus status = ReadStatus::kCannotOpen;
    std::string bytes;  // the whole file, for kRead only
    int error = 0;      // the errno value for kMissing, kCannotOpen and kReadFailed

    bool read() const { return status == ReadStatus::kRead; }
};

enum class Symlinks { kFollow, kRefuse };

// Reads a whole regular file of at most `maxSize` bytes. Every local input goes through here, because
// anything else at its path must neither block the program (a FIFO without a writer) nor exhaust its
// memory (/dev/zero, a file that keeps growing): the file is opened without blocking, refused unless it
// is a regular file, and never more than maxSize + 1 bytes are read.
FileContent ReadRegularFile(const std::string& path, std::size_t maxSize,
                            Symlinks symlinks = Symlinks::kFollow);

// The bytes of an open file from its start to its end, read with pread, so that a descriptor kept open can
// be read again and again: kRead, kTooLarge once it yields more than maxSize bytes, or kReadFailed with
// `error`. `sizeHint` is what fstat said; 0 (the texts of /proc) starts with a page.
FileContent ReadFromStart(int fd, std::size_t sizeHint, std::size_t maxSize);

// Why a file was not read, in words for a log line ("not a regular file", "larger than 1048576 bytes",
// the system's message); empty for kRead and kMissing.
std::string RefusalReason(const FileContent& content, std::size_t maxSize);

// Reports that the local input file `path` (`what` names its kind: "Language file", "Certificate store
// entry"...) was not read, and why, to the sink the log installs (config/Log), so that the layers below the
// log report without knowing where it lives; nothing happens before a sink is set. Once per process for
// each file and reason: readers try again on every use, and the machine settings reader reports while the
// log itself looks up its folder in those settings.
void ReportRefusedFile(std::string_view what, const std::string& path, const std::string& reason);
using RefusedFileSink = void (*)(const std::string& line);
void SetRefusedFileSink(RefusedFileSink sink);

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
