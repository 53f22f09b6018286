#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "base/SettledFile.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

constexpr std::size_t kCap = 1024;

// Long after every change: the reader takes the file for settled and keeps what it read.
timespec AnHourFromNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += 3600;
    return now;
}

void SetModifiedTime(const std::string& path, const timespec& modified) {
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec ModifiedTime(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim;
}

// What a kept read must not hide: each change is made to a file read (and kept) just before.
TEST(ReadSettledFileTest, AChangedFileIsReadAgain) {
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&, const std::string&)> change;
        const char* expected;
    };
    const Case cases[] = {
        {"rewritten longer",
         [](const test::TempDir&, const std::string& path) {
             test::WriteFileBytes(path, "Name=longer value\n");
         },
         "Name=longer value\n"},
        {"emptied", [](const test::TempDir&, const std::string& path) { test::WriteFileBytes(path, ""); },
         ""},
        // Another file of the same size and times renamed into place: only the inode tells them apart.
        {"replaced by a twin",
         [](const test::TempDir& dir, const std::string& path) {
             const std::string twin = dir.file("twin");
             test::WriteFileBytes(twin, "Name=other\n");
             SetModifiedTime(twin, ModifiedTime(path));
             ASSERT_EQ(std::rename(twin.c_str(), path.c_str()), 0);
         },
         "Name=other\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file("machine.conf");
        test::WriteFileBytes(path, "Name=value\n");
        ASSERT_EQ(ReadSettledFileAt(path, kCap, AnHourFromNow()).bytes, "Name=value\n");
        c.change(dir, path);
        const FileContent content = ReadSettledFileAt(path, kCap, AnHourFromNow());
        EXPECT_TRUE(content.read());
        EXPECT_EQ(content.bytes, c.expected);
    }
}

// A change in the same tick of the file system's clock as the read before leaves the file's times as they
// were; a file that new is never taken for settled.
TEST(ReadSettledFileTest, AFileChangedJustNowIsReadEveryTime) {
    test::TempDir dir;
    const std::string path = dir.file("machine.conf");
    test::WriteFileBytes(path, "Name=1\n");
    const timespec written = ModifiedTime(path);
    ASSERT_EQ(ReadSettledFile(path, kCap).bytes, "Name=1\n");
    test::WriteFileBytes(path, "Name=2\n");
    SetModifiedTime(path, written);
    EXPECT_EQ(ReadSettledFile(path, kCap).bytes, "Name=2\n");
}

TEST(ReadSettledFileTest, WhatIsNotReadIsAskedForAnew) {
    test::TempDir dir;
    const std::string path = dir.file("machine.conf");
    EXPECT_EQ(ReadSettledFileAt(path, kCap, AnHourFromNow()).status, ReadStatus::kMissing);
    test::WriteFileBytes(path, std::string(kCap + 1, 'x'));
    EXPECT_EQ(ReadSettledFileAt(path, kCap, AnHourFromNow()).status, ReadStatus::kTooLarge);
    // A whole read under one cap is not an answer under a smaller one.
    EXPECT_TRUE(ReadSettledFileAt(path, 2 * kCap, AnHourFromNow()).read());
    EXPECT_EQ(ReadSettledFileAt(path, kCap, AnHourFromNow()).status, ReadStatus::kTooLarge);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadSettledFileAt(path, kCap, AnHourFromNow()).status, ReadStatus::kNotRegularFile);
}

}  // namespace
}  // namespace halden
