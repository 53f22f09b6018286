#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "base/SafeFile.h"

namespace halden {

// What a stat says of a file's content: while device, inode, size, modification and change time stay the
// same, so do the bytes, once the file has settled (below).
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileVersion& other) const;

    // The version of the regular file at `path` (symbolic links followed); nullopt for anything else.
    static std::optional<FileVersion> Of(const std::string& path);

    // Whether the content can be known by this version at `now`: the last change is more than a second
    // older. A second change within the same tick of the file system's clock would leave the times as
    // they were, so a file changed just now may change again unseen.
    bool SettledAt(const timespec& now) const;
};

// The time now, as the file system's clock gives it (CLOCK_REALTIME).
timespec FileClockNow();

// ReadRegularFile for small files that are read often and seldom change (the machine settings, the
// system's os-release): a file is read again only when a stat shows that it may have changed, that is when
// its device, inode, size, modification time or change time differ from the last read. A file changed
// less than a second before it was read is read again every time: a second change within the same tick
// of the file system's clock would leave its times as they were. Only whole reads are kept; a file that is
// missing or refused is asked for anew every time, with ReadRegularFile's answer. Safe from any thread.
FileContent ReadSettledFile(const std::string& path, std::size_t maxSize);

// The same, with `now` standing for the time of the call (CLOCK_REALTIME), for the tests.
FileContent ReadSettledFileAt(const std::string& path, std::size_t maxSize, const timespec& now);

}  // namespace halden
