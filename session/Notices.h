#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/FolderWatch.h"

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
void WriteNoticeTo(const std::string& dataFolder, const std::string& messageUtf8);

// Deletes every notice file, so that notices of an earlier run are never shown. Run once at start-up.
void DiscardNotices(const std::string& dataFolder);

// The first kMaxNoticeBytes bytes of `bytes`, cut back to the last whole UTF-8 character so that a
// character is never split.
std::string CutNoticeText(std::string bytes);

// The notices a pass has read and the tray has not shown yet, oldest first. A notice's file stays in the
// folder until the notice is shown, so that a notice is never deleted unseen. The pass adds on its worker,
// the tray takes on the GUI thread.
class NoticeQueue {
  public:
    // Adds the notice read from the file at `path`.
    void Add(std::string path, std::string textUtf8);

    // True for a file the queue holds already, or one it gave up because it could not be deleted: the
    // pass leaves both alone.
    bool Knows(const std::string& path) const;

    // The next notice to show, its file deleted first. A notice whose file cannot be deleted is dropped
    // unshown after a log entry: shown, it would be shown again at every pass.
    std::optional<std::string> TakeNext();

    bool empty() const;

  private:
    struct Notice {
        std::string path;
        std::string text;
    };
    mutable std::mutex m_mutex;
    std::deque<Notice> m_notices;
    std::set<std::string> m_undeletable;
};

// Reads the notice files that `queue` does not know yet, in name order, into `queue`: each one is decoded
// and cut with CutNoticeText. A file that cannot be opened and any exception end the pass after a log
// entry; the files not yet read wait for the next pass. Text that is not UTF-8 can never be shown: its
// file is deleted and the pass ends. Only one pass runs at a time: a call made while a pass runs returns
// at once. Returns the number of notices added.
std::size_t RunNoticePass(const std::string& dataFolder, NoticeQueue& queue);

// How often the notices folder is read while notices run and the folder cannot be watched.
inline constexpr std::chrono::milliseconds kNoticeInterval{1000};
// How often it is read anyway while it is watched, in case an arrival went unseen.
inline constexpr std::chrono::milliseconds kWatchedNoticeInterval{60'000};

// Runs the notice pass of one data folder on a thread of its own for as long as it lives, none while
// notices are paused. It starts paused. The notices folder is watched (made if missing): a pass runs as
// soon as a file arrives, one `interval` after every Resume (for what came while paused), and otherwise
// every kWatchedNoticeInterval; so the program sleeps while nothing happens. When the folder cannot be
// watched, or `watchFolder` is false, a pass runs every `interval`. After a pass that leaves notices in
// the queue (new ones, or earlier ones still waiting for the tray) it calls `noticesWaiting` on its
// thread; whoever shows notices takes them from the queue on their own thread.
class NoticeWatcher {
  public:
    // `noticesWaiting` runs under the watcher's lock, so that no report comes once Pause has returned: it
    // must only hand the news on (post it to the GUI thread, say), never call the watcher.
    NoticeWatcher(std::string dataFolder, NoticeQueue& queue, std::function<void()> noticesWaiting,
                  std::chrono::milliseconds interval = kNoticeInterval, bool watchFolder = true);
    // Ends the thread, after the pass under way if there is one.
    ~NoticeWatcher();
    NoticeWatcher(const NoticeWatcher&) = delete;
    NoticeWatcher& operator=(const NoticeWatcher&) = delete;

    // Passes run again, the first one an interval from now or at the first arrival. False when the thread
    // could not be started:
    // notices are never shown then.
    bool Resume();
    // No pass starts and no report comes after this returns; a pass under way ends unreported.
    void Pause();
    bool running() const;

    // A pass as soon as possible instead of at the end of the interval, when notices run.
    void PassNow();
    // Passes run so far, for whoever must know that a pass has come and gone.
    std::size_t passes() const;

  private:
    void Run();
    // Waits for the next pass's time, an arrival or a wake-up; the lock is released meanwhile.
    void WaitForWork(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point due);
    void WakeThread();

    const std::string m_dataFolder;
    NoticeQueue& m_queue;
    const std::function<void()> m_noticesWaiting;
    const std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_running = false;
    bool m_passAsked = false;
    bool m_ending = false;
    bool m_catchUp = true;  // a pass one interval after Resume, for what came in while paused
    std::unique_ptr<platform::FolderWatch> m_watch;  // null: passes every interval
    std::size_t m_passes = 0;
    std::thread m_thread;  // last: the thread starts once everything it reads is in place
};

}  // namespace halden
