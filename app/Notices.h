#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace halden {

// Notices are tray balloons that any component sharing the data folder can ask for: it drops a file into
// "<data folder>/Notices", and the main window's notice pass shows and deletes it. A notice file is named
// "<anything>.tmp" and holds one line of standard base64 of the message's UTF-8 bytes. Peers rely on this
// format, so it stays as it is.
//
// Without a data folder there is no notices folder: nothing is written, read or deleted.

// At most this many bytes of a message are shown.
inline constexpr std::size_t kMaxNoticeBytes = 255;

// "<dataFolder>/Notices".
std::string NoticesFolder(const std::string& dataFolder);

// The 34 lower-case hex digits of our own notice names: the numbers 0 to 16, two digits each, in a
// random order.
std::string MakeNoticeName();

// Drops a notice for the main window into the data folder's notices folder (created 0700 if missing; the
// file is 0600). Failures are logged, never thrown.
void WriteNotice(const std::string& messageUtf8);
void WriteNoticeTo(const std::string& dataFolder, const std::string& messageUtf8);

// Deletes every notice file, so that notices of an earlier run are never shown. Run once at start-up.
void DiscardNotices(const std::string& dataFolder);

// The first kMaxNoticeBytes bytes of `bytes`, cut back to the last whole UTF-8 character so that a
// character is never split.
std::string CutNoticeText(std::string bytes);

// Shows and deletes the notice files in name order: each one is decoded, deleted, cut with CutNoticeText
// and passed to `show`. A file that cannot be opened, text that is not UTF-8 and any exception end the
// pass after a log entry; the files not yet taken wait for the next pass. Only one pass runs at a time:
// a call made while a pass runs (from another thread, or from `show` itself) returns at once.
void RunNoticePass(const std::string& dataFolder,
                   const std::function<void(const std::string& textUtf8)>& show);

}  // namespace halden
