/*
 * Tests the configuration file as it lives on disk, from a plaintext record through padding,
 * encryption and base64 to a load that gives the same record or the defaults. Most cases use a
 * fixture whose machine settings name a temporary data folder, and save and load through the
 * machine's store. The shared state is the configuration file and the files beside it: its lock,
 * logs, kept unreadable copies and temporary files of saves. Around these the tests damage
 * content, limit or fill the disk, hold the lock, run threads and kill a saving process, then
 * check that a whole record is still there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/SafeFile.h"
#include "config/ConfigFile.h"
#include "config/ConfigStore.h"
#include "config/FileCipher.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

// The machine's file, the one the data folder of the machine settings names.
bool LoadConfig(ConfigRecord& record) {
    return FileConfigStore::OfMachine().Load(record);
}
// Returns false when the record could not be written; the limit and full-disk tests below rely on
// that and on the old file staying in place.
bool SaveConfig(const ConfigRecord& record) {
    return FileConfigStore::OfMachine().Save(record);
}
void RemoveInterruptedSaves() {
    FileConfigStore::OfMachine().RemoveInterruptedSaves();
}

namespace fs = std::filesystem;

// The file content for `plaintext`, padded only if asked: lets a case choose its own last byte.
std::string EncryptedFile(std::string plaintext, bool pad = true) {
    // Without padding the plaintext must already be a whole number of 8-byte blocks. The two cases
    // that pass false hand over exactly 8 bytes, so only their last byte is wrong and not their
    // size.
    if (pad) {
        AppendBlockPadding(plaintext);
    }
    // Encryption works in place on the same string, so padding has to come before it and base64
    // after it.
    EncryptBlocks(plaintext, ConfigFileKey());
    return EncodeBase64(plaintext);
}

std::string AllLogs(const std::string& folder) {
    return test::ReadLogs(folder);
}

// Files in the data folder other than the configuration, its lock and the logs: temporary files left.
std::vector<std::string> StrayFiles(const std::string& folder) {
    // The match is on exact names, so a kept copy such as HaldenManager.cfg.bad counts as stray
    // too. Tests that expect an empty list therefore also show that nothing was set aside.
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "HaldenManager.cfg" && name != "HaldenManager.cfg.lock" && !name.ends_with(".log")) {
            stray.push_back(name);
        }
    }
    return stray;
}

// Temporary files of saves beside the configuration file.
std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
    // Uses the program's own rule for temporary names instead of a prefix test, so the lock and
    // the kept copies, which share the prefix, are not listed.
    std::vector<std::string> found;
    for (const std::string& name : test::NamesIn(folder)) {
        if (TargetOfTemporaryFile(name) == std::string_view(kConfigFileName)) {
            found.push_back(name);
        }
    }
    return found;
}

// The count fixes both the user name and the list length, so two calls with the same count give
// equal records. It also sets the size: each entry carries 2000 characters, so 50 entries make
// over 100,000 characters of plaintext and over 133,000 of base64.
ConfigRecord RecordWithCredentials(int count) {
    ConfigRecord record;
    record.restAPI.username = "user" + std::to_string(count);
    record.restAPI.accessToken = "access-token";
    for (int i = 0; i < count; ++i) {
        CredentialEntry entry;
        entry.container = "container-" + std::to_string(i);
        entry.derEncode = std::string(2000, 'A');
        record.certStorage.push_back(entry);
    }
    return record;
}

// A data folder of our own, named by the machine settings, as at a real installation.
class ConfigFileTest : public ::testing::Test {
  protected:
    // Declared before the settings, because their initializer reads its path. Destruction runs the
    // other way round, so the settings stop naming the folder before it goes.
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()}}};
    std::string cfg() const { return m_data.file("HaldenManager.cfg"); }
};

// Saves and loads twice, first the defaults and then a filled record. Each time the target already
// holds something else, so a load that merely left the record alone, or merged into it, would fail
// the comparison.
TEST_F(ConfigFileTest, SavedRecordLoadsBackWhole) {
    EXPECT_EQ(ConfigFilePath(), cfg());
    ConfigRecord defaults;
    ASSERT_TRUE(SaveConfig(defaults));
    // Starts with one credential, so that equality with the defaults proves the load replaced what
    // was there.
    ConfigRecord loaded = RecordWithCredentials(1);
    EXPECT_TRUE(LoadConfig(loaded));
    EXPECT_EQ(loaded, ConfigRecord{});

    const ConfigRecord record = RecordWithCredentials(3);
    ASSERT_TRUE(SaveConfig(record));
    EXPECT_TRUE(LoadConfig(loaded));
    EXPECT_EQ(loaded, record);

    const std::string content = test::ReadFileBytes(cfg());
    EXPECT_EQ(content.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "one line of base64, no trailing newline";
}

TEST_F(ConfigFileTest, FilesAreReadableByTheirOwnerOnly) {
    ASSERT_TRUE(SaveConfig(ConfigRecord{}));
    struct stat info {};
    ASSERT_EQ(stat(cfg().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the nine permission bits: read and
    // write for the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(StrayFiles(m_data.path()), std::vector<std::string>{});
}

// One damaged file and what a load must make of it: the exact result of LoadConfigFile, the log
// line, and whether the bytes are kept under the .bad name. LoadConfig reports false for each of
// them, so only the result tells the kinds apart.
struct BadFile {
    const char* name;
    std::string content;
    LoadResult result;
    const char* logLine;  // nullptr: nothing is logged
    bool keptAside;
};

std::vector<BadFile> BadFiles() {
    // The JSON is 28 bytes, padded to 32, which makes 44 base64 characters. Cutting 7 leaves 37,
    // enough for 27 whole bytes, and 27 is no multiple of 8, so the truncated case fails on block
    // size before any decryption.
    const std::string good = EncryptedFile(R"({"restAPI":{"username":"u"}})");
    // Cases follow the order of decoding: base64, block size, padding, then UTF-8 and JSON. The
    // zero case passes its length of 8 explicitly, since a plain literal would end at the first
    // zero byte. A tab has the value 9, one more than a block can hold as padding. An empty
    // plaintext still gets a full block of padding, so it decrypts well and leaves nothing.
    return {
        {"empty", "", LoadResult::kEmpty, nullptr, false},
        {"only padding", "====", LoadResult::kNoData, nullptr, true},
        {"not base64", "!!!! this is not base64", LoadResult::kNoData, nullptr, true},
        {"twelve bytes", EncodeBase64(std::string(12, 'x')), LoadResult::kBadBlockSize,
         "Invalid 3DES block size", true},
        {"truncated", good.substr(0, good.size() - 7), LoadResult::kBadBlockSize, "Invalid 3DES block size",
         true},
        {"last byte zero", EncryptedFile(std::string("{}\0\0\0\0\0\0", 8), false), LoadResult::kBadPadding,
         "Invalid padding", true},
        {"last byte nine", EncryptedFile("{}\t\t\t\t\t\t", false), LoadResult::kBadPadding, "Invalid padding",
         true},
        {"only padding block", EncryptedFile(""), LoadResult::kNothingAfterPadding, nullptr, true},
        {"invalid UTF-8", EncryptedFile("{\"restAPI\":{\"username\":\"\xFF\"}}"), LoadResult::kException,
         "Exception during load config", true},
        {"not JSON", EncryptedFile("username=u"), LoadResult::kException, "Exception during load config",
         true},
        {"JSON cut short", EncryptedFile(R"({"restAPI":{"username":)"), LoadResult::kException,
         "Exception during load config", true},
    };
}

TEST_F(ConfigFileTest, UnreadableFilesGiveDefaultsTheirLogLineAndAreKeptAside) {
    for (const auto& bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        // Copy and logs of the previous case must go first. An old log line would satisfy the
        // search below, and an old .bad would be compared with the wrong content or hide that none
        // was made.
        fs::remove(cfg() + ".bad");
        for (const auto& entry : fs::directory_iterator(m_data.path())) {
            if (entry.path().extension() == ".log") {
                fs::remove(entry.path());
            }
        }
        test::WriteFileBytes(cfg(), bad.content);

        ConfigRecord record = RecordWithCredentials(2);
        // The record goes in with two credentials and must come out as defaults, so a failed load
        // clears the record and leaves no old values in it. The second load, through the store,
        // meets the same bytes and must not change the outcome.
        EXPECT_EQ(LoadConfigFile(cfg(), record), bad.result);
        EXPECT_FALSE(LoadConfig(record));
        EXPECT_EQ(record, ConfigRecord{});

        const std::string logs = AllLogs(m_data.path());
        if (bad.logLine != nullptr) {
            EXPECT_NE(logs.find(bad.logLine), std::string::npos) << logs;
        } else {
            // The results without a line of their own must also not borrow one from another kind
            // of failure.
            EXPECT_EQ(logs.find("Invalid"), std::string::npos) << logs;
            EXPECT_EQ(logs.find("Exception"), std::string::npos) << logs;
        }
        EXPECT_EQ(test::FileExists(cfg() + ".bad"), bad.keptAside);
        if (bad.keptAside) {
            EXPECT_EQ(test::ReadFileBytes(cfg() + ".bad"), bad.content);
        }
    }
}

// Follows two different unreadable files through the names of their copies. The first takes .bad,
// a repeat of the same bytes takes no new name, a good save and load in between leaves the copy
// alone, and the second file moves on to .bad.1 because .bad is taken by other content.
TEST_F(ConfigFileTest, KeptCopySurvivesLaterSavesAndIsNotDuplicated) {
    const std::string first = EncryptedFile("first, not JSON");
    test::WriteFileBytes(cfg(), first);
    ConfigRecord record;
    EXPECT_FALSE(LoadConfig(record));
    EXPECT_FALSE(LoadConfig(record));  // the same bytes again: no second copy
    ASSERT_TRUE(SaveConfig(RecordWithCredentials(1)));
    EXPECT_TRUE(LoadConfig(record));

    const std::string second = EncryptedFile("second, not JSON either");
    test::WriteFileBytes(cfg(), second);
    EXPECT_FALSE(LoadConfig(record));

    EXPECT_EQ(test::ReadFileBytes(cfg() + ".bad"), first);
    EXPECT_EQ(test::ReadFileBytes(cfg() + ".bad.1"), second);
    EXPECT_FALSE(test::FileExists(cfg() + ".bad.2"));
    EXPECT_NE(AllLogs(m_data.path()).find("Unreadable configuration file kept as " + cfg() + ".bad.1"),
              std::string::npos);
}

TEST_F(ConfigFileTest, MissingFileIsLoggedAndGivesDefaults) {
    ConfigRecord record = RecordWithCredentials(1);
    EXPECT_EQ(LoadConfigFile(cfg(), record), LoadResult::kCannotOpen);
    EXPECT_EQ(record, ConfigRecord{});
    EXPECT_NE(AllLogs(m_data.path()).find("Error open file"), std::string::npos);
    // With no file there are no bytes to keep, so no copy may appear.
    EXPECT_FALSE(test::FileExists(cfg() + ".bad"));
}

TEST_F(ConfigFileTest, DecodingStopsAtALineBreak) {
    const std::string good = EncryptedFile(R"({"restAPI":{"username":"u"}})");
    // The text after the break is made of base64 characters, so only the break can stop the
    // decoder. Were these eight characters decoded as well, six bytes would join the 32 of the
    // record, and 38 is no multiple of 8.
    test::WriteFileBytes(cfg(), good + "\nZm9vYmFy");
    ConfigRecord record;
    EXPECT_TRUE(LoadConfig(record));
    EXPECT_EQ(record.restAPI.username, "u");
}

TEST_F(ConfigFileTest, JsonThatIsNotAnObjectLoadsAsDefaults) {
    // Valid JSON of the wrong shape is not an unreadable file: the load reports success, yet no
    // member is found and the old credential is gone.
    test::WriteFileBytes(cfg(), EncryptedFile("[]"));
    ConfigRecord record = RecordWithCredentials(1);
    EXPECT_TRUE(LoadConfig(record));
    EXPECT_EQ(record, ConfigRecord{});
}

TEST_F(ConfigFileTest, HugeFileIsRefusedWithoutReadingItAndKept) {
    {
        // The inner scope closes the stream, so that all 65 MiB are on disk before the load looks
        // at the file.
        std::ofstream out(cfg(), std::ios::binary);
        // The letter A is valid base64, and 65 MiB of it would decode to 51,118,080 bytes, a
        // multiple of 8. Neither the alphabet nor the block size would therefore refuse this file;
        // its length has to.
        const std::string chunk(1 << 20, 'A');
        for (int i = 0; i < 65; ++i) {
            out << chunk;
        }
    }
    ConfigRecord record;
    EXPECT_EQ(LoadConfigFile(cfg(), record), LoadResult::kException);
    EXPECT_NE(AllLogs(m_data.path()).find("Exception during load config"), std::string::npos);
    // The copy has the full 65 * 1,048,576 = 68,157,440 bytes, so keeping a file aside is not
    // bound by the limit on reading one.
    EXPECT_EQ(fs::file_size(cfg() + ".bad"), 65u << 20);
}

TEST_F(ConfigFileTest, FailedWriteLeavesThePreviousFileWhole) {
    const ConfigRecord previous = RecordWithCredentials(1);
    ASSERT_TRUE(SaveConfig(previous));
    const std::string before = test::ReadFileBytes(cfg());

    // A file-size limit makes the write fail the way a full disk does.
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // By default the signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error, which is the path under test.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    // Only the soft limit is lowered. The hard one stays as it was, so the process can raise the
    // limit again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveConfig(RecordWithCredentials(50));
    // Limit and signal handler belong to the whole test process and are restored before the first
    // check, so that neither test output nor later tests run under the 4096-byte limit.
    setrlimit(RLIMIT_FSIZE, &original);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(test::ReadFileBytes(cfg()), before);
    ConfigRecord record;
    EXPECT_TRUE(LoadConfig(record));
    EXPECT_EQ(record, previous);
    EXPECT_EQ(StrayFiles(m_data.path()), std::vector<std::string>{});
}

TEST_F(ConfigFileTest, SaveUnderAFileSizeLimitFailsAndKeepsTheOldFile) {
    const ConfigRecord previous = RecordWithCredentials(1);
    ASSERT_TRUE(SaveConfig(previous));
    const std::string before = test::ReadFileBytes(cfg());

    // In a child, set up as the program sets itself up at start: the limit applies to the whole process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Undoes whatever handling the child inherited, so that only IgnoreFileSizeSignal can keep
        // the signal from ending it.
        signal(SIGXFSZ, SIG_DFL);
        IgnoreFileSizeSignal();
        // Soft and hard limit are both lowered, as the child ends here and never needs them back.
        const rlimit small{4096, 4096};
        const bool saved = setrlimit(RLIMIT_FSIZE, &small) == 0 && SaveConfig(RecordWithCredentials(50));
        // _exit leaves without running the exit handlers and stream flushes copied from the test
        // runner; otherwise buffered output could appear twice. Status 1 means that the save went
        // through.
        _exit(saved ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Had the signal not been ignored, the child would have been ended by it and would have no
    // exit status to read.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save over the limit succeeded";

    EXPECT_EQ(test::ReadFileBytes(cfg()), before);
    EXPECT_EQ(StrayFiles(m_data.path()), std::vector<std::string>{});
}

struct FullDisk {
    const char* name;
    std::size_t room;  // what is left free when the save starts
};

// GoogleTest finds this overload through the namespace of the type and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const FullDisk& disk, std::ostream* out) {
    *out << disk.name;
}

class ConfigFileFullDiskTest : public ::testing::TestWithParam<FullDisk> {};

// The save meets a real full disk: it reports the failure, the old file stays whole and loads, no
// temporary file is left, and once there is room again the next save goes through.
TEST_P(ConfigFileFullDiskTest, FailsAndKeepsTheOldFile) {
    test::SmallDisk disk(512 * 1024);
    // Where the small disk cannot be set up the test is skipped with the reason, not failed.
    if (!disk.available()) {
        GTEST_SKIP() << disk.reason();
    }
    const test::MachineSettingsScope settings({{"PathData", disk.path()}});
    const ConfigRecord previous = RecordWithCredentials(1);
    // The old file is saved while there is still room; the disk is filled only after that, so the
    // failure hits a replacement and not a first save.
    ASSERT_TRUE(SaveConfig(previous));
    const std::string before = test::ReadFileBytes(disk.file(kConfigFileName));
    ASSERT_TRUE(disk.Fill(GetParam().room));

    const ConfigRecord larger = RecordWithCredentials(50);
    // Guards the test itself: the encoded record, over 133,000 characters, must exceed the room by
    // more than 4096 bytes. With 16 KiB left that is 20,480, so a save that succeeded could not be
    // explained by a record that fits.
    ASSERT_GT(EncodeConfigFile(larger).size(), GetParam().room + 4096) << "the record would fit";
    EXPECT_FALSE(SaveConfig(larger)) << "a save on a full disk was reported as done";

    EXPECT_EQ(test::ReadFileBytes(disk.file(kConfigFileName)), before);
    ConfigRecord loaded;
    EXPECT_TRUE(LoadConfig(loaded));
    EXPECT_EQ(loaded, previous);
    EXPECT_EQ(TemporaryFilesIn(disk.path()), std::vector<std::string>{});
    // The old file was never unreadable, so the failed save must not lead to a copy being set
    // aside.
    EXPECT_FALSE(test::FileExists(disk.file("HaldenManager.cfg.bad")));

    // Taking the filler away gives the space back; the same record that failed must now go
    // through, which shows the failure left nothing blocking behind.
    fs::remove(disk.file(".filler"));
    EXPECT_TRUE(SaveConfig(larger));
    EXPECT_TRUE(LoadConfig(loaded));
    EXPECT_EQ(loaded, larger);
}

// With no room the save has nothing to write into; with 16 KiB it can write a part before space
// runs out, so there may be a partial temporary file to clear away.
INSTANTIATE_TEST_SUITE_P(Room, ConfigFileFullDiskTest,
                         ::testing::Values(FullDisk{"NoneLeft", 0}, FullDisk{"PartOfTheRecord", 16 * 1024}),
                         [](const ::testing::TestParamInfo<FullDisk>& disk) { return disk.param.name; });

TEST_F(ConfigFileTest, TemporaryFilesOfInterruptedSavesAreRemovedAndNothingElse) {
    const ConfigRecord record = RecordWithCredentials(1);
    ASSERT_TRUE(SaveConfig(record));
    // A temporary name is the configuration name, a dot and exactly six letters or digits.
    const std::vector<std::string> stale = {"HaldenManager.cfg.a1B2c3", "HaldenManager.cfg.ZZZZZZ",
                                            "HaldenManager.cfg.000000"};
    // Each name breaks that rule in one place: suffixes of three, five or seven characters, a dash
    // among the six, an X where the dot belongs, another base name, or the base name of a kept
    // copy. A looser match would delete kept copies, which are the user's only trace of a lost
    // configuration.
    const std::vector<std::string> others = {
        "HaldenManager.cfg.bad",     "HaldenManager.cfg.bad.1",      "HaldenManager.cfg.a1B2c",
        "HaldenManager.cfg.a1B2c3d", "HaldenManager.cfg.a1-2c3",     "HaldenManager.cfgXa1B2c3",
        "Other.cfg.a1B2c3",          "HaldenManager.cfg.bad.a1B2c3",
    };
    for (const std::string& name : stale) {
        test::WriteFileBytes(m_data.file(name), "an encrypted record");
    }
    for (const std::string& name : others) {
        test::WriteFileBytes(m_data.file(name), "not a temporary file of a save");
    }
    // The suffix dir123 fits the rule, so only its being a directory protects this entry.
    fs::create_directory(m_data.file("HaldenManager.cfg.dir123"));

    RemoveInterruptedSaves();

    for (const std::string& name : stale) {
        EXPECT_FALSE(test::FileExists(m_data.file(name))) << name;
    }
    for (const std::string& name : others) {
        EXPECT_TRUE(test::FileExists(m_data.file(name))) << name;
    }
    EXPECT_TRUE(fs::is_directory(m_data.file("HaldenManager.cfg.dir123")));
    ConfigRecord loaded;
    EXPECT_TRUE(LoadConfig(loaded));
    EXPECT_EQ(loaded, record);
    EXPECT_NE(AllLogs(m_data.path()).find("Removed 3 temporary files of interrupted saves"),
              std::string::npos);
}

TEST_F(ConfigFileTest, RemovingInterruptedSavesWaitsForASaveInProgress) {
    test::WriteFileBytes(m_data.file("HaldenManager.cfg.a1B2c3"), "an encrypted record");
    // flock locks belong to the open file, so a descriptor of our own stands for a process that saves.
    const int fd = open((cfg() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    auto removal = std::async(std::launch::async, [] { RemoveInterruptedSaves(); });
    // A timeout means that the removal is still blocked on the lock. Without that wait it could
    // delete the temporary file of a save that is about to rename it.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(test::FileExists(m_data.file("HaldenManager.cfg.a1B2c3")));
    flock(fd, LOCK_UN);
    close(fd);
    // Waits for the removal to finish once the lock is free; only then may the file be gone.
    removal.get();
    EXPECT_FALSE(test::FileExists(m_data.file("HaldenManager.cfg.a1B2c3")));
}

// A number from the environment, for the long runs of the kill loop; `fallback` when unset or not a number.
std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    // The whole text has to be a number: "30" gives 30, while "30x" stops at the x and gives the
    // fallback.
    const unsigned long long number = std::strtoull(text, &end, 10);
    return *end == '\0' ? number : fallback;
}

// Big enough that a save spends a while writing and flushing, so that kills land inside it too.
ConfigRecord NumberedRecord(int number) {
    // 300 entries of 2000 characters make at least 600,000 bytes of plaintext and 800,000 of
    // base64 for each save.
    ConfigRecord record = RecordWithCredentials(300);
    record.restAPI.username = "record-" + std::to_string(number);
    return record;
}

std::optional<int> NumberOfRecord(const ConfigRecord& record) {
    constexpr std::string_view kPrefix = "record-";
    const std::string& name = record.restAPI.username;
    if (!name.starts_with(kPrefix)) {
        return std::nullopt;
    }
    int number = 0;
    // The digits must reach the end of the name: "record-12" gives 12, while "record-12x", a bare
    // "record-" and the empty name of a default record give no number.
    const auto [end, error] =
        std::from_chars(name.data() + kPrefix.size(), name.data() + name.size(), number);
    return error == std::errc{} && end == name.data() + name.size() ? std::optional(number) : std::nullopt;
}

// A child saves distinct records one after another and reports the number of each save that returned;
// it is killed at a random moment. Afterwards the file must load whole and hold the last record reported
// or the one after it (renamed, not yet reported), and the start-up clean-up must leave no temporary file.
// HALDEN_KILL_LOOP_COUNT sets the number of kills; HALDEN_KILL_LOOP_SEED and HALDEN_KILL_LOOP_SPAN_US replay
// a run.
TEST_F(ConfigFileTest, KillDuringSavesNeverLeavesAHalfWrittenFile) {
    const std::uint64_t kills = EnvironmentNumber("HALDEN_KILL_LOOP_COUNT", 30);
    const std::uint64_t seed = EnvironmentNumber("HALDEN_KILL_LOOP_SEED", std::random_device{}());
    // A bound on the whole run, so that a machine far slower than expected ends the loop early rather
    // than the test runner's timeout ending the test.
    const auto timeBound = std::chrono::seconds(EnvironmentNumber("HALDEN_KILL_LOOP_SECONDS", 240));
    std::mt19937_64 random(seed);
    std::cout << "kill loop: seed " << seed << " (HALDEN_KILL_LOOP_SEED replays it)\n";

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SaveConfig(NumberedRecord(0)));
    // The kill moments spread over a few saves of this machine.
    const auto oneSave =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // HALDEN_KILL_LOOP_SPAN_US replays the span of a run on another machine, together with its seed.
    const auto span = static_cast<std::int64_t>(
        EnvironmentNumber("HALDEN_KILL_LOOP_SPAN_US", std::max<std::int64_t>(1000, 3 * oneSave.count())));
    std::uniform_int_distribution<std::int64_t> moment(0, span);

    int inFile = 0;  // the record the file holds
    int next = 1;    // records are never saved twice, so that each one found tells which save it was
    std::uint64_t done = 0;
    std::uint64_t midWrite = 0;
    std::uint64_t failures = 0;
    // Ends after the wanted kills, after five failures, or when the time bound is reached,
    // whichever comes first.
    for (; done < kills && failures < 5 && std::chrono::steady_clock::now() - started < timeBound; ++done) {
        int reports[2];
        ASSERT_EQ(pipe2(reports, O_CLOEXEC), 0);
        const int first = next;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(reports[0]);
            // The large record is built once and only its name changes per save, so that the child
            // spends its time saving and not building.
            ConfigRecord record = NumberedRecord(first);
            for (int number = first;; ++number) {
                record.restAPI.username = "record-" + std::to_string(number);
                // The number goes into the pipe only after the save has returned, so each number
                // read later stands for a record that was in the file.
                if (SaveConfig(record)) {
                    (void)!write(reports[1], &number, sizeof number);
                }
            }
        }
        // The parent must drop its own write end. While it stayed open, the read loop below would
        // never see the end of the pipe and would hang.
        close(reports[1]);
        // The random moment of the kill is what this test is about, not a wait for something.
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child, SIGKILL);
        // Once the child is reaped, no save can still be changing the folder. Numbers it had
        // written stay readable in the pipe.
        waitpid(child, nullptr, 0);

        // These starting values hold when the child reported nothing: the file then has the old
        // record or the child's first one. With first = 5 and reports 5 and 6, the loop ends with
        // confirmed 6 and inProgress 7.
        int confirmed = inFile;
        int inProgress = first;  // the save the kill may have cut after its rename
        int number = 0;
        while (read(reports[0], &number, sizeof number) == static_cast<ssize_t>(sizeof number)) {
            confirmed = number;
            inProgress = number + 1;
        }
        close(reports[0]);
        // Has to be looked at before the clean-up below, which removes the evidence that the kill
        // fell inside a save.
        const bool cutShort = !TemporaryFilesIn(m_data.path()).empty();
        midWrite += cutShort ? 1 : 0;

        const std::string where = "kill " + std::to_string(done + 1) + " of seed " + std::to_string(seed) +
                                  (cutShort ? ", inside a save" : ", between saves");
        ConfigRecord loaded;
        const bool whole = LoadConfig(loaded);
        const std::optional<int> found = NumberOfRecord(loaded);
        // A right number alone is not enough: the record is compared with a freshly built one, so
        // content mixed from two saves would show.
        const bool expected = whole && found && (*found == confirmed || *found == inProgress) &&
                              loaded == NumberedRecord(*found);
        RemoveInterruptedSaves();
        const std::vector<std::string> stray = StrayFiles(m_data.path());
        if (!expected || !stray.empty()) {
            ++failures;
            ADD_FAILURE() << where << ": loaded " << (whole ? "" : "nothing whole, ") << "\""
                          << loaded.restAPI.username << "\" with " << loaded.certStorage.size()
                          << " credentials; expected record-" << confirmed << " or record-" << inProgress
                          << "; " << stray.size() << " stray files left after the clean-up";
        }
        // Takes over what the file really holds, so that one wrong result is reported once and
        // does not make the following rounds fail as well.
        inFile = found.value_or(confirmed);
        // Skips past the save that may have been cut. After reports 5 and 6, inProgress is 7 and
        // the next child starts at 8; with first = 5 and no report it starts at 6.
        next = std::max(next, inProgress) + 1;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::duration<double>>(std::chrono::steady_clock::now() - started);
    std::cout << "kill loop: " << done << " kills, " << midWrite << " inside a save (a temporary file left), "
              << failures << " failures, " << seconds.count() << " s, one save " << oneSave.count()
              << " us, kill moments within " << span << " us (HALDEN_KILL_LOOP_SPAN_US), seed " << seed
              << "\n";
    RecordProperty("kills", static_cast<int>(done));
    RecordProperty("midWrite", static_cast<int>(midWrite));
    // With no failures, only the time bound can have ended the loop early. The run still passes,
    // and this line says that fewer kills were made than asked for.
    if (done < kills && failures == 0) {
        std::cout << "kill loop: stopped by the time bound of " << timeBound.count() << " s\n";
    }
}

TEST_F(ConfigFileTest, ThreadsSavingAndLoadingAlwaysSeeAWholeRecord) {
    ASSERT_TRUE(SaveConfig(RecordWithCredentials(20)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            // The four threads save 20 to 23 credentials, and the file starts with 20. Whichever
            // thread wrote last, a whole record has at least 20, while a failed load gives
            // defaults with none.
            const ConfigRecord mine = RecordWithCredentials(20 + t);
            for (int i = 0; i < 25; ++i) {
                ConfigRecord loaded;
                if (!SaveConfig(mine) || !LoadConfig(loaded) || loaded.certStorage.size() < 20) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Failures are counted in the threads and checked only after all of them have joined.
    EXPECT_EQ(failures, 0);
}

TEST_F(ConfigFileTest, LoadWaitsWhileAnotherProcessHoldsTheLock) {
    ASSERT_TRUE(SaveConfig(RecordWithCredentials(1)));
    // flock locks belong to the open file, so a descriptor of our own stands for another process.
    const int fd = open((cfg() + ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    auto load = std::async(std::launch::async, [] {
        ConfigRecord record;
        return LoadConfig(record);
    });
    // A load that ignored the lock would finish well within 200 ms. The lock is held by an open
    // file description, so it blocks another one even inside the same process.
    EXPECT_EQ(load.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    flock(fd, LOCK_UN);
    close(fd);
    EXPECT_TRUE(load.get());
}

TEST(ConfigFileWithoutDataFolderTest, UsesTheCurrentDirectory) {
    test::MachineSettingsScope scope;
    test::TempDir work;
    const auto previous = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the checks, and
    // before the temporary directory it points to is removed.
    fs::current_path(work.path());
    EXPECT_EQ(ConfigFilePath(), "HaldenManager.cfg");
    const bool saved = SaveConfig(RecordWithCredentials(1));
    ConfigRecord loaded;
    const bool load = LoadConfig(loaded);
    fs::current_path(previous);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(load);
    EXPECT_TRUE(test::FileExists(work.file("HaldenManager.cfg")));
}

TEST(DataFolderTest, IsCachedOnceRead) {
    test::TempDir first;
    test::MachineSettingsScope scope({{"PathData", first.path()}});
    EXPECT_EQ(GetDataFolder(), first.path());
    // The settings change under a running process: it keeps the folder it found.
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned.
    const std::string saved = dirs != nullptr ? dirs : "";
    setenv("XDG_CONFIG_DIRS", "/nonexistent", 1);
    // A fresh lookup would find no settings under this path, so the same answer can only come from
    // the remembered one.
    EXPECT_EQ(GetDataFolder(), first.path());
    setenv("XDG_CONFIG_DIRS", saved.c_str(), 1);
}

TEST(DataFolderTest, EmptyResultIsAskedAgain) {
    test::MachineSettingsScope none;
    EXPECT_EQ(GetDataFolder(), "");
    test::TempDir later;
    // The scope has pointed XDG_CONFIG_DIRS at its own folder, so writing the settings file there
    // acts as an installation that comes after the first lookup. Had the empty answer been
    // remembered, the next call would still give it.
    test::WriteFileBytes(std::string(std::getenv("XDG_CONFIG_DIRS")) + "/halden-manager/machine.conf",
                         "PathData=" + later.path() + "\n");
    EXPECT_EQ(GetDataFolder(), later.path());
}

}  // namespace
}  // namespace halden
