/*
 * Tests the log from the layout of one entry and the name of the day's file up to writing, falling
 * back to standard error and deleting old files. Most WriteLog tests point PathData at a temporary
 * folder, write, and then read back the file or what StderrCapture caught. The settings scope has
 * to exist before the first WriteLog call, because it decides where the entry goes. Standard error
 * and the current directory belong to the whole process, so helper classes restore them when a
 * test ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/Log.h"
#include "config/Vietnamese.h"
#include "platform/UserAccount.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;

// Fifteen blanks are as wide as a time prefix such as "03/05 09:07:02 ", so continuation lines
// start under the message.
const std::string kIndent(15, ' ');
const char kTimePrefix[] = R"(\d\d/\d\d \d\d:\d\d:\d\d )";

std::tm LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2. Weekday and
    // day of the year stay 0, so the result suits only code that does not read them.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// Sends everything written to file descriptor 2 into a file until finish().
class StderrCapture {
  public:
    StderrCapture() {
        // Flushing first sends text that is already buffered to the real standard error and keeps
        // it out of the capture.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(m_dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string finish() {
        // Restoring comes before reading because it flushes what is still buffered into the file.
        restore();
        return test::ReadFileBytes(m_dir.file("stderr"));
    }

  private:
    void restore() {
        // The saved descriptor doubles as a flag: after finish() it is -1, so the destructor does
        // nothing. If an ASSERT leaves the test early, the destructor does the restoring.
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    test::TempDir m_dir;
    int m_saved = -1;
};

// Declare it after the TempDir it enters, so that the process leaves the folder before the folder
// is removed.
class CurrentDirectoryScope {
  public:
    explicit CurrentDirectoryScope(const std::string& path) : m_previous(fs::current_path()) {
        fs::current_path(path);
    }
    ~CurrentDirectoryScope() { fs::current_path(m_previous); }
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

  private:
    fs::path m_previous;
};

std::vector<std::string> LogFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overloads a missing folder gives an empty list instead of an exception.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // The type check leaves out folders and FIFOs whose names end in .log.
        if (it->path().extension() == ".log" && it->is_regular_file()) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LogEntryFormatTest, LineBreaksBecomeCrLfWithContinuationLinesUnderTheMessage) {
    struct Case {
        const char* format;
        std::string expected;  // after the time prefix
    };
    // A break at the end of the text is not doubled, so "\n" gives the same entry as an empty
    // text. A break inside becomes CR LF plus the indent, even before an empty line, while a lone
    // '\r' stays as it is. Conversions pass through unfilled, since only the format is treated
    // here.
    const Case cases[] = {
        {"", "\r\n"},
        {"Unable to obtain timer", "Unable to obtain timer\r\n"},
        {"difTime: %.f\n", "difTime: %.f\r\n"},
        {"first\nsecond", "first\r\n" + kIndent + "second\r\n"},
        {"first\r\nsecond\r\n", "first\r\n" + kIndent + "second\r\n"},
        {"a\n\nb\n", "a\r\n" + kIndent + "\r\n" + kIndent + "b\r\n"},
        {"\n", "\r\n"},
        {"\nafter", "\r\n" + kIndent + "after\r\n"},
        {"bare\rreturn", "bare\rreturn\r\n"},
    };
    // Single-digit values show that the fields of the prefix are padded with zeros.
    const std::tm time = LocalTime(2024, 3, 5, 9, 7, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.format));
        EXPECT_EQ(LogEntryFormat(c.format, time), "03/05 09:07:02 " + c.expected);
    }
}

TEST(LogFilePathTest, UserNameIsFoldedAndStrippedToAscii) {
    const std::string warning = "[uint_to_utf8] WARNING: Character not representable by UTF-8.\n";
    struct Case {
        std::tm day;
        const char* user;
        const char* expectedFile;
        // Counts UTF-8 bytes, not characters: the four Cyrillic letters of "Иван" take two bytes
        // each and give 8 warnings. Vietnamese letters are folded to their base letter, so "Đức"
        // becomes "Duc" and drops nothing.
        int droppedBytes;
    };
    const Case cases[] = {
        {LocalTime(2024, 3, 5), "ivan.petrov", "20240305-HaldenManager-ivan.petrov.log", 0},
        {LocalTime(2023, 12, 31), "Đức", "20231231-HaldenManager-Duc.log", 0},
        {LocalTime(2024, 1, 9), "Nguyễn Thị Ánh", "20240109-HaldenManager-Nguyen Thi Anh.log", 0},
        {LocalTime(2024, 1, 9), "Иван", "20240109-HaldenManager-.log", 8},
        {LocalTime(2024, 1, 9), "Zoë Đặng", "20240109-HaldenManager-Zo Dang.log", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        StderrCapture capture;
        const std::string path = LogFilePath("/data/Logs", c.day, c.user);
        std::string expectedWarnings;
        for (int i = 0; i < c.droppedBytes; ++i) {
            expectedWarnings += warning;
        }
        // The comparison is exact, so a name that folds completely must print nothing at all.
        EXPECT_EQ(capture.finish(), expectedWarnings);
        EXPECT_EQ(path, std::string("/data/Logs/") + c.expectedFile);
    }
}

TEST(WriteLogTest, EntryGoesToLogsFolderWhenThereIsOneElseBesideIt) {
    enum class Logs { kFolder, kMissing, kFile };
    struct Case {
        const char* name;
        bool dataFolderSet;  // else the current directory stands in for it
        Logs logs;
    };
    const Case cases[] = {
        {"Logs folder", true, Logs::kFolder},
        {"no Logs", true, Logs::kMissing},
        {"Logs is a file", true, Logs::kFile},
        {"no data folder, Logs in current directory", false, Logs::kFolder},
        {"no data folder, no Logs", false, Logs::kMissing},
    };
    const std::string fileSuffix = "-HaldenManager-" + FoldToAscii(platform::CurrentUserName()) + ".log";
    const std::regex entry(std::string("^") + kTimePrefix + "Error: 42. Message: refused\r\n" + kIndent +
                           "second line\r\n$");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir data;
        // With an empty map PathData has no value, and the entry is expected in the current
        // directory, which the next line sets to the same temporary folder.
        test::MachineSettingsScope settings(
            c.dataFolderSet ? std::map<std::string, std::string>{{"PathData", data.path()}}
                            : std::map<std::string, std::string>{});
        CurrentDirectoryScope cwd(data.path());
        if (c.logs == Logs::kFolder) {
            fs::create_directory(data.file("Logs"));
        } else if (c.logs == Logs::kFile) {
            // A plain file with this name must not be taken for the folder; the entry then belongs
            // beside it.
            test::WriteFileBytes(data.file("Logs"), "");
        }

        WriteLog("Error: %i. Message: %s\nsecond line", 42, "refused");

        const std::string expectedFolder = c.logs == Logs::kFolder ? data.file("Logs") : data.path();
        const std::vector<std::string> files = LogFilesIn(expectedFolder);
        ASSERT_EQ(files.size(), 1u);
        // Only the form of the date is checked, so the test does not need to know the day on which
        // the entry was written.
        EXPECT_TRUE(std::regex_match(files[0].substr(0, 8), std::regex(R"(\d{8})"))) << files[0];
        // substr throws if it starts beyond the end; the minimum turns a name that is too short
        // into an ordinary failure.
        EXPECT_EQ(files[0].substr(std::min<std::size_t>(8, files[0].size())), fileSuffix);
        const std::string path = expectedFolder + "/" + files[0];
        EXPECT_TRUE(std::regex_match(test::ReadFileBytes(path), entry)) << test::ReadFileBytes(path);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        if (c.logs == Logs::kFolder) {
            // The entry must not be written a second time beside the folder.
            EXPECT_TRUE(LogFilesIn(data.path()).empty());
        }
    }
}

TEST(WriteLogTest, ErrnoIsPreservedWhetherOrNotTheFileOpens) {
    test::TempDir data;
    // The fallback prints a notice line first and then the entry in the same form it has in a
    // file, with time prefix and CR LF.
    const std::regex entryOnStderr(std::string("^ERROR: no log file\n") + kTimePrefix + "lost 7\r\n$");
    for (const bool folderExists : {true, false}) {
        SCOPED_TRACE(folderExists ? "file opens" : "no folder");
        const std::string folder = folderExists ? data.path() : data.file("missing");
        test::MachineSettingsScope settings({{"PathData", folder}});
        StderrCapture capture;

        errno = EILSEQ;
        WriteLog("lost %d", 7);
        // Read at once, because finish() makes system calls that may change errno.
        const int after = errno;

        const std::string stderrText = capture.finish();
        EXPECT_EQ(after, EILSEQ);
        if (folderExists) {
            EXPECT_EQ(stderrText, "");
            EXPECT_EQ(LogFilesIn(folder).size(), 1u);
        } else {
            EXPECT_TRUE(std::regex_match(stderrText, entryOnStderr)) << stderrText;
        }
    }
}

TEST(WriteLogTest, FifoInPlaceOfTheLogFileSendsTheEntryToStandardError) {
    test::TempDir data;
    test::MachineSettingsScope settings({{"PathData", data.path()}});
    const std::time_t now = std::time(nullptr);
    std::tm localTime{};
    localtime_r(&now, &localTime);
    // Built with the same function, day and user name that the log is expected to use, so that the
    // FIFO stands exactly where WriteLog will look.
    const std::string path = LogFilePath(data.path(), localTime, platform::CurrentUserName());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    StderrCapture capture;

    // Runs on its own thread so that a blocked open shows up as a timeout instead of hanging the
    // test program.
    auto logging = std::async(std::launch::async, [] { WriteLog("not held up %d", 8); });
    const bool finished = logging.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // A reader lets a writer blocked in open() go, so that a failing test still ends; it stays until the
    // entry is written, or the writer would meet a pipe without readers.
    const int reader = finished ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    logging.get();
    if (reader >= 0) {
        ::close(reader);
    }
    const std::string stderrText = capture.finish();
    EXPECT_TRUE(finished) << "WriteLog blocked on the FIFO";
    EXPECT_NE(stderrText.find("ERROR: no log file\n"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("not held up 8"), std::string::npos) << stderrText;
}

// The log file stays open between entries; one deleted or swapped for something else in the meantime is
// not where the next entry goes.
TEST(WriteLogTest, TheNextEntryGoesToWhatIsAtThePathNow) {
    test::TempDir data;
    test::MachineSettingsScope settings({{"PathData", data.path()}});
    WriteLog("first %d", 1);
    const std::vector<std::string> files = LogFilesIn(data.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string path = data.file(files[0]);

    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A descriptor kept from the first entry still refers to the deleted file, and writing to it
    // would lose this entry without an error.
    WriteLog("after the deletion %d", 2);
    // The pattern covers the whole content, so the new file must hold this entry alone.
    EXPECT_TRUE(std::regex_match(test::ReadFileBytes(path),
                                 std::regex(std::string("^") + kTimePrefix + "after the deletion 2\r\n$")))
        << test::ReadFileBytes(path);

    ASSERT_EQ(::unlink(path.c_str()), 0);
    // The path exists again but is no longer a regular file, so checking for existence alone would
    // not be enough.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    StderrCapture capture;
    WriteLog("after the swap %d", 3);
    const std::string stderrText = capture.finish();
    EXPECT_NE(stderrText.find("ERROR: no log file\n"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("after the swap 3"), std::string::npos) << stderrText;
}

// Entries longer than any stdio buffer: only one write per entry keeps them from interleaving.
TEST(WriteLogTest, ConcurrentEntriesStayWhole) {
    test::TempDir data;
    fs::create_directory(data.file("Logs"));
    test::MachineSettingsScope settings({{"PathData", data.path()}});
    constexpr int kThreads = 8;
    constexpr int kEntriesPerThread = 40;
    // Each thread repeats its own letter, 'a' to 'h', so a piece of another thread's entry inside
    // a line is noticed.
    const auto payload = [](int thread) { return std::string(6000, static_cast<char>('a' + thread)); };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. payload can be a reference,
        // since the threads are joined before it goes out of scope.
        threads.emplace_back([t, &payload] {
            const std::string text = payload(t);
            for (int i = 0; i < kEntriesPerThread; ++i) {
                WriteLog("thread %d: %s", t, text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const std::vector<std::string> files = LogFilesIn(data.file("Logs"));
    ASSERT_EQ(files.size(), 1u);
    const std::string content = test::ReadFileBytes(data.file("Logs") + "/" + files[0]);
    const std::regex prefix(std::string("^") + kTimePrefix);
    std::vector<int> entriesPerThread(kThreads, 0);
    std::size_t at = 0;
    while (at < content.size()) {
        // The payload contains no line breaks, so one entry is exactly one line that ends in CR
        // LF.
        const std::size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "unterminated entry at byte " << at;
        const std::string line = content.substr(at, end - at);
        at = end + 2;
        ASSERT_GE(line.size(), 15u);
        ASSERT_TRUE(std::regex_search(line.substr(0, 15), prefix)) << line.substr(0, 40);
        const std::string message = line.substr(15);
        // "thread " is seven characters long, so index 7 holds the thread number. One digit is
        // enough only while kThreads is at most ten. A message too short to hold it gives -1 and
        // fails the next check.
        const int thread = message.size() > 7 ? message[7] - '0' : -1;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << message.substr(0, 40);
        ASSERT_EQ(message, "thread " + std::to_string(thread) + ": " + payload(thread));
        ++entriesPerThread[static_cast<std::size_t>(thread)];
    }
    // Whole lines alone would not reveal a lost or repeated entry; the count of 40 for each thread
    // does.
    EXPECT_EQ(entriesPerThread, std::vector<int>(kThreads, kEntriesPerThread));
}

std::string DayLog(int day) {
    char name[64];
    // The day is padded to two digits so that the order of names is the order of days; "9" would
    // otherwise sort after "10".
    std::snprintf(name, sizeof name, "202401%02d-HaldenManager-user.log", day);
    return name;
}

TEST(CleanUpLogFilesTest, KeepsTheTwentyGreatestNamesAndNothingElseIsTouched) {
    test::TempDir data;
    test::MachineSettingsScope settings({{"PathData", data.path()}});
    const std::string logs = data.file("Logs");
    fs::create_directory(logs);
    // Created out of order, so that neither creation nor directory order happens to be name order.
    std::vector<int> days;
    for (int day = 1; day <= 25; ++day) {
        // 7 and 25 have no common factor, so the days 1 to 25 each come up once, starting with 8,
        // 15, 22, 4.
        days.push_back((day * 7) % 25 + 1);
    }
    for (const int day : days) {
        test::WriteFileBytes(logs + "/" + DayLog(day), "entry\r\n");
    }
    // The folder and the .txt file sort after the January logs, so counting them among the twenty
    // would cost real logs their place. The hidden file sorts first and would be among the first
    // deleted.
    const std::vector<std::string> bystanders = {"20991231-HaldenManager-folder.log",
                                                 ".20991231-HaldenManager-hidden.log", "20991231-notes.txt"};
    fs::create_directory(logs + "/" + bystanders[0]);
    test::WriteFileBytes(logs + "/" + bystanders[1], "");
    test::WriteFileBytes(logs + "/" + bystanders[2], "");
    // Outside "Logs": not the clean-up's business even though entries fall back to it.
    test::WriteFileBytes(data.file(DayLog(1)), "");

    CleanUpLogFiles();

    std::vector<std::string> expected = bystanders;
    // Of 25 logs the five with the smallest names go, which leaves days 6 to 25.
    for (int day = 6; day <= 25; ++day) {
        expected.push_back(DayLog(day));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::NamesIn(logs), expected);
    EXPECT_TRUE(test::FileExists(data.file(DayLog(1))));
}

TEST(CleanUpLogFilesTest, DeletesOnlyBeyondTheLimit) {
    test::TempDir data;
    for (int day = 1; day <= 20; ++day) {
        test::WriteFileBytes(data.file(DayLog(day)), "");
    }
    // Twenty files are exactly at the limit, so none may be deleted.
    CleanUpLogFiles(data.path(), kKeptLogFiles);
    EXPECT_EQ(LogFilesIn(data.path()).size(), 20u);

    // A missing folder must be tolerated without an exception, even when nothing is to be kept.
    CleanUpLogFiles(data.file("missing"), 0);
    CleanUpLogFiles(data.path(), 19);
    // One file is over a limit of 19, and the smallest name, day 1, is the one that goes.
    EXPECT_EQ(LogFilesIn(data.path()).front(), DayLog(2));
}

}  // namespace
}  // namespace halden
