#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace halden {

// Appends one entry to the day's log file "<Logs>/<yyyymmdd>-HaldenManager-<user>.log": a time prefix
// "MM/DD hh:mm:ss ", then the printf-formatted message; line breaks become CR LF with continuation lines
// indented under the message, and the entry ends with CR LF. Callers pass UTF-8. Never throws; when the
// file cannot be opened the entry goes to standard error. errno is left as the caller had it.
//
// Never log a password, token, channel secret or PKCS#12 data.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How many log files the start-up clean-up keeps.
inline constexpr std::size_t kKeptLogFiles = 20;

// Deletes all but the kKeptLogFiles newest log files of the data folder's "Logs" folder. Run once at
// start-up; failures are ignored.
void CleanUpLogFiles();

// The same for `folder`: its "*.log" regular files whose names do not begin with "." are sorted by name
// (the date comes first, so that is oldest first) and all but the last `keep` are deleted.
void CleanUpLogFiles(const std::string& folder, std::size_t keep);

// The pieces of WriteLog, apart so that tests can give the time and the user name.

// Where entries go: data folder + "/Logs" when that is a folder, else the data folder itself.
std::string LogFolder();

// "<folder>/<yyyymmdd>-HaldenManager-<user>.log" for the day of `localTime`, the user name made ASCII
// with FoldToAscii.
std::string LogFilePath(const std::string& folder, const std::tm& localTime, std::string userName);

// The printf format of one entry: the 15-character time prefix, then `format` with every LF written as
// CR LF, 15 spaces after each LF that is not the last character, and CR LF appended unless `format` ends
// with LF.
std::string LogEntryFormat(std::string_view format, const std::tm& localTime);

}  // namespace halden
