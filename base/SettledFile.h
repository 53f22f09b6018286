#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "base/SafeFile.h"

namespace halden {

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
