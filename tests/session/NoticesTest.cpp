#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "session/Notices.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class NoticesTest : public ::testing::Test {
  protected:
    NoticesTest() : m_settings({{"PathData", m_data.path()}}) { fs::create_directories(folder()); }

    std::string folder() const { return NoticesFolder(m_data.path()); }
    std::string pathOf(const std::string& name) const { return folder() + "/" + name; }
    std::string logs() const { return test::ReadLogs(m_data.path()); }

    void drop(const std::string& name, const std::string& message) {
        test::WriteFileBytes(pathOf(name), EncodeBase64(message));
    }

    // Notices beside files and folders that only look like them.
    void dropAmongLookalikes() {
        drop("a.tmp", "one");
        drop("b.tmp", "two");
        drop(".c.tmp", "hidden");
        drop("d.txt", "other");
        drop("d.tmp.Ab12Cd", "half written");
        fs::create_directory(pathOf("0.tmp"));  // first in name order
    }

    // A pass, and the tray showing all that it read.
    std::vector<std::string> pass() {
        RunNoticePass(m_data.path(), m_queue);
        std::vector<std::string> shown;
        while (const auto text = m_queue.TakeNext()) {
            shown.push_back(*text);
        }
        return shown;
    }

    test::TempDir m_data;
    NoticeQueue m_queue;
    test::MachineSettingsScope m_settings;
};

TEST_F(NoticesTest, WrittenNoticeIsShownOnceAndDeleted) {
    const std::string message = "Chứng thư của bạn sắp hết hạn";
    fs::remove(folder());  // WriteNoticeTo makes it

    WriteNoticeTo(m_data.path(), message);

    EXPECT_EQ(ModeOf(folder()), 0700u);
    const auto names = test::NamesIn(folder());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9a-f]{34}\\.tmp"))) << names[0];
    EXPECT_EQ(ModeOf(pathOf(names[0])), 0600u);
    EXPECT_EQ(test::ReadFileBytes(pathOf(names[0])), EncodeBase64(message));  // one line, nothing else

    EXPECT_EQ(pass(), std::vector<std::string>{message});
    EXPECT_TRUE(test::NamesIn(folder()).empty());
    EXPECT_TRUE(pass().empty());
}

TEST_F(NoticesTest, PassShowsTheDecodedTextCutToWholeCharacters) {
    struct Case {
        const char* what;
        std::string content;
        std::string shown;
    };
    // "Việt " is 7 bytes; 36 of them and "Vi" are 254 bytes, so the 255-byte limit falls inside "ệ".
    const std::string vietnamese = Repeat("Việt ", 40);
    const Case cases[] = {
        {"300 ASCII bytes", EncodeBase64(std::string(300, 'a')), std::string(255, 'a')},
        {"limit inside a character", EncodeBase64(vietnamese), Repeat("Việt ", 36) + "Vi"},
        {"line break ends the data", EncodeBase64("one") + "\r\n" + EncodeBase64("two"), "one"},
    };
    for (const auto& c : cases) {
        test::WriteFileBytes(pathOf("n.tmp"), c.content);
        EXPECT_EQ(pass(), std::vector<std::string>{c.shown}) << c.what;
        EXPECT_FALSE(test::FileExists(pathOf("n.tmp"))) << c.what;
    }
}

TEST(CutNoticeTextTest, KeepsAtMost255BytesOfWholeCharacters) {
    struct Case {
        std::string bytes;
        std::string kept;
    };
    const std::string emoji = "\xF0\x9F\x94\x92";  // four bytes
    const Case cases[] = {
        {"", ""},
        {std::string(251, 'a') + emoji, std::string(251, 'a') + emoji},  // ends exactly at the limit
        {std::string(252, 'a') + emoji, std::string(252, 'a')},
        {std::string(254, 'a') + emoji, std::string(254, 'a')},
        {std::string(255, 'a') + emoji, std::string(255, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutNoticeText(c.bytes), c.kept) << c.bytes.size() << " bytes";
    }
}

TEST_F(NoticesTest, OnlyNoticeFilesAreShownInNameOrder) {
    // Names whose byte order differs from the order they are made in.
    const char* const names[] = {"b.tmp", "a.tmp", "B.tmp", "9.tmp", "10.tmp"};
    for (const char* name : names) {
        drop(name, name);
    }
    EXPECT_EQ(pass(), (std::vector<std::string>{"10.tmp", "9.tmp", "B.tmp", "a.tmp", "b.tmp"}));

    dropAmongLookalikes();
    EXPECT_EQ(pass(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(test::NamesIn(folder()),
              (std::vector<std::string>{".c.tmp", "0.tmp", "d.tmp.Ab12Cd", "d.txt"}));
}

TEST_F(NoticesTest, DiscardDeletesNoticeFilesOnly) {
    dropAmongLookalikes();
    DiscardNotices(m_data.path());
    EXPECT_EQ(test::NamesIn(folder()),
              (std::vector<std::string>{".c.tmp", "0.tmp", "d.tmp.Ab12Cd", "d.txt"}));
}

// A link whose target is gone stands for a notice that vanished or became unreadable after the listing;
// unlike a mode of 000 it cannot be opened by root either.
TEST_F(NoticesTest, NoticeThatCannotBeOpenedStaysAndLaterNoticesWait) {
    fs::create_symlink(m_data.file("gone"), pathOf("a.tmp"));
    drop("b.tmp", "later");

    EXPECT_TRUE(pass().empty());
    EXPECT_NE(logs().find("Error during open  to read file: " + pathOf("a.tmp") + "\r\n"), std::string::npos);
    EXPECT_EQ(test::NamesIn(folder()), (std::vector<std::string>{"a.tmp", "b.tmp"}));

    fs::remove(pathOf("a.tmp"));
    EXPECT_EQ(pass(), std::vector<std::string>{"later"});
}

TEST_F(NoticesTest, TextThatIsNotUtf8IsDeletedUnshownAndLaterNoticesWait) {
    drop("a.tmp", "Geheim \xFF Nachricht");
    drop("b.tmp", "later");

    EXPECT_TRUE(pass().empty());
    const std::string log = logs();
    EXPECT_NE(log.find("Exception : "), std::string::npos);
    EXPECT_EQ(log.find("Geheim"), std::string::npos) << "notice text must not reach the log";
    EXPECT_EQ(test::NamesIn(folder()), std::vector<std::string>{"b.tmp"});

    EXPECT_EQ(pass(), std::vector<std::string>{"later"});
}

// Notices dropped together go up one after the other; each file stays until its notice is shown, so a
// notice is never deleted unseen, and a later pass does not read it twice.
TEST_F(NoticesTest, NoticesReadTogetherWaitInOrderWithTheirFiles) {
    drop("a.tmp", "first");
    drop("b.tmp", "second");

    EXPECT_EQ(RunNoticePass(m_data.path(), m_queue), 2u);
    EXPECT_EQ(test::NamesIn(folder()), (std::vector<std::string>{"a.tmp", "b.tmp"}));
    EXPECT_EQ(m_queue.TakeNext(), "first");
    EXPECT_EQ(test::NamesIn(folder()), std::vector<std::string>{"b.tmp"});

    drop("c.tmp", "third");
    EXPECT_EQ(RunNoticePass(m_data.path(), m_queue), 1u) << "b.tmp is queued already";
    EXPECT_EQ(m_queue.TakeNext(), "second");
    EXPECT_EQ(m_queue.TakeNext(), "third");
    EXPECT_EQ(m_queue.TakeNext(), std::nullopt);
    EXPECT_TRUE(test::NamesIn(folder()).empty());
    EXPECT_EQ(logs(), "");
}

// Passes on several threads at once (one runs, the others return) while the tray takes notices: each
// notice is shown exactly once, and a file the tray deleted after a listing is no error.
TEST_F(NoticesTest, OverlappingPassesShowEachNoticeOnce) {
    constexpr int kNotices = 40;
    std::atomic<bool> writing{true};
    std::vector<std::string> shown;
    std::thread tray([&] {
        while (writing || !m_queue.empty()) {
            if (const auto text = m_queue.TakeNext()) {
                shown.push_back(*text);
            }
        }
    });
    std::vector<std::thread> passes;
    for (int i = 0; i < 3; ++i) {
        passes.emplace_back([&] {
            while (writing) {
                RunNoticePass(m_data.path(), m_queue);
            }
        });
    }
    for (int i = 0; i < kNotices; ++i) {
        WriteNoticeTo(m_data.path(), std::to_string(i));  // whole files only, as writers make them
    }
    for (int round = 0; round < 100000 && !test::NamesIn(folder()).empty(); ++round) {
        RunNoticePass(m_data.path(), m_queue);
    }
    writing = false;
    for (std::thread& pass : passes) {
        pass.join();
    }
    tray.join();

    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected;
    for (int i = 0; i < kNotices; ++i) {
        expected.push_back(std::to_string(i));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(logs(), "");
}

// True once `watcher` has run `passes` passes; false when that takes far longer than any pass should.
bool WaitForPasses(const NoticeWatcher& watcher, std::size_t passes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watcher.passes() < passes) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// An interval no test waits out: passes come only when asked.
constexpr std::chrono::hours kNever{24};
// The folder read every interval, not watched.
constexpr bool kByInterval = false;

// The watcher reports after every pass that leaves notices waiting, so that notices read while the tray
// was busy or missing are offered again; a pass that leaves none says nothing.
TEST_F(NoticesTest, WatcherReportsWhileNoticesWait) {
    std::atomic<int> reports{0};
    NoticeWatcher watcher(
        m_data.path(), m_queue, [&] { ++reports; }, kNever, kByInterval);
    ASSERT_TRUE(watcher.Resume());
    drop("a.tmp", "one");

    const struct {
        bool takeFirst;
        int reports;
    } steps[] = {{false, 1}, {false, 2}, {true, 2}};
    std::size_t passes = 0;
    for (const auto& step : steps) {
        if (step.takeFirst) {
            EXPECT_EQ(m_queue.TakeNext(), "one");
        }
        watcher.PassNow();
        ASSERT_TRUE(WaitForPasses(watcher, ++passes));
        EXPECT_EQ(reports.load(), step.reports) << "pass " << passes;
    }
    EXPECT_TRUE(test::NamesIn(folder()).empty());
}

// Paused, the watcher neither reads nor reports (the Quit and Logout questions pause it); resumed, it
// reads what came in meanwhile.
TEST_F(NoticesTest, PausedWatcherLeavesTheFolderAlone) {
    std::atomic<int> reports{0};
    NoticeWatcher watcher(
        m_data.path(), m_queue, [&] { ++reports; }, kNever, kByInterval);
    EXPECT_FALSE(watcher.running()) << "it starts paused";
    ASSERT_TRUE(watcher.Resume());
    watcher.PassNow();
    ASSERT_TRUE(WaitForPasses(watcher, 1));

    watcher.Pause();
    drop("a.tmp", "one");
    watcher.PassNow();
    EXPECT_EQ(watcher.passes(), 1u);
    EXPECT_TRUE(m_queue.empty());

    ASSERT_TRUE(watcher.Resume());
    watcher.PassNow();
    ASSERT_TRUE(WaitForPasses(watcher, 2));
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(m_queue.TakeNext(), "one");
}

// Left to its interval, the watcher passes on its own; it ends with its owner, however long the interval
// it was waiting out or however long it was paused.
TEST_F(NoticesTest, WatcherPassesEveryIntervalAndEndsWithItsOwner) {
    {
        std::atomic<int> reports{0};
        NoticeWatcher watcher(
            m_data.path(), m_queue, [&] { ++reports; }, std::chrono::milliseconds(1), kByInterval);
        ASSERT_TRUE(watcher.Resume());
        drop("a.tmp", "one");
        ASSERT_TRUE(WaitForPasses(watcher, 3));
        EXPECT_GE(reports.load(), 1);
    }
    EXPECT_EQ(m_queue.TakeNext(), "one");
    for (const bool resumed : {false, true}) {
        NoticeWatcher watcher(m_data.path(), m_queue, nullptr, kNever);
        if (resumed) {
            ASSERT_TRUE(watcher.Resume());
        }
    }
}

// Watched, the folder is read as soon as a notice arrives, written in place or moved in, however long the
// interval.
TEST_F(NoticesTest, AWatchedFolderIsReadWhenANoticeArrives) {
    std::atomic<int> reports{0};
    fs::remove_all(folder());
    NoticeWatcher watcher(
        m_data.path(), m_queue, [&] { ++reports; }, kNever);
    ASSERT_TRUE(fs::is_directory(folder())) << "the watcher makes the folder it watches";
    ASSERT_TRUE(watcher.Resume());

    WriteNoticeTo(m_data.path(), "written");
    ASSERT_TRUE(WaitForPasses(watcher, 1));
    EXPECT_EQ(m_queue.TakeNext(), "written");

    test::WriteFileBytes(m_data.file("moved.tmp"), EncodeBase64("moved in"));
    fs::rename(m_data.file("moved.tmp"), folder() + "/moved.tmp");
    ASSERT_TRUE(WaitForPasses(watcher, 2));
    EXPECT_EQ(m_queue.TakeNext(), "moved in");
    EXPECT_EQ(reports.load(), 2);
}

// What arrives while notices are paused is read one interval after Resume; a folder deleted and made
// again is read again.
TEST_F(NoticesTest, AWatchedFolderCatchesUpAfterAPauseAndALostWatch) {
    NoticeWatcher watcher(m_data.path(), m_queue, nullptr, std::chrono::milliseconds(100));
    ASSERT_TRUE(watcher.Resume());
    ASSERT_TRUE(WaitForPasses(watcher, 1));
    watcher.Pause();
    WriteNoticeTo(m_data.path(), "while paused");
    ASSERT_TRUE(watcher.Resume());
    ASSERT_TRUE(WaitForPasses(watcher, 2));
    EXPECT_EQ(m_queue.TakeNext(), "while paused");

    fs::remove_all(folder());
    ASSERT_TRUE(WaitForPasses(watcher, watcher.passes() + 1)) << "the watch lost, passes go on";
    fs::create_directory(folder());
    WriteNoticeTo(m_data.path(), "again");
    ASSERT_TRUE(WaitForPasses(watcher, watcher.passes() + 2));
    EXPECT_EQ(m_queue.TakeNext(), "again");
}

TEST_F(NoticesTest, WriteLogsWhenTheNoticeCannotBeCreated) {
    fs::remove(folder());
    test::WriteFileBytes(folder(), "a file where the folder belongs");

    WriteNoticeTo(m_data.path(), "hello");

    EXPECT_TRUE(std::regex_search(
        logs(), std::regex("Error during open file: " + folder() + "/[0-9a-f]{34}\\.tmp\r\n")));
}

// Without a data folder, a notices folder would be "Notices" in the current directory or "/Notices".
std::vector<std::string> PlacesANoticeCouldGo() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(fs::current_path())) {
        paths.push_back(entry.path().string());
    }
    if (fs::exists("/Notices")) {
        paths.push_back("/Notices");
        for (const auto& name : test::NamesIn("/Notices")) {
            paths.push_back("/Notices/" + name);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(NoticesWithoutDataFolderTest, NothingIsWrittenReadOrDeleted) {
    test::TempDir current;
    const fs::path previous = fs::current_path();
    fs::current_path(current.path());
    test::MachineSettingsScope noDataFolder;
    fs::create_directory(current.file("Notices"));
    test::WriteFileBytes(current.file("Notices/a.tmp"), EncodeBase64("old"));
    const auto before = PlacesANoticeCouldGo();

    WriteNoticeTo("", "hello");
    const auto afterWrite = PlacesANoticeCouldGo();
    NoticeQueue queue;
    const bool shown = RunNoticePass("", queue) > 0 || !queue.empty();
    DiscardNotices("");
    const auto afterPassAndDiscard = PlacesANoticeCouldGo();
    fs::current_path(previous);

    EXPECT_EQ(afterWrite, before);
    EXPECT_FALSE(shown);
    EXPECT_EQ(afterPassAndDiscard, before);
}

TEST(NoticeNameTest, IsTheNumbers0To16AsLowerCaseHexInRandomOrder) {
    std::vector<std::string> expected;
    for (int number = 0; number <= 16; ++number) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", number);
        expected.push_back(digits);
    }
    const std::string name = MakeNoticeName();
    ASSERT_EQ(name.size(), 34u);
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < name.size(); i += 2) {
        pairs.push_back(name.substr(i, 2));
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, expected) << name;
    // Equal names would overwrite each other's notice; 17! orders make a repeat practically impossible
    // unless the generator is not seeded.
    EXPECT_NE(MakeNoticeName(), name);
}

}  // namespace
}  // namespace halden
