// The program's local input files, whatever stands at their paths: every reader goes through one
// ReadRegularFile, which must neither block on a FIFO nor read an endless file, and each reader must take
// a refused file as it takes a missing one and say in the log what it refused and why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "base/SafeFile.h"
#include "config/ConfigFile.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "platform/CertStore.h"
#include "platform/MachineSettings.h"
#include "platform/ProviderRegistry.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded machine only makes the test slower; a blocked reader never finishes at all.
constexpr auto kGenerousLimit = 30s;

constexpr std::size_t kMiB = 1024 * 1024;

TEST(ReadRegularFileTest, ReadsRegularFilesUpToTheCapAndNothingElse) {
    test::TempDir dir;
    test::WriteFileBytes(dir.file("three"), "abc");
    fs::create_symlink(dir.file("three"), dir.file("link"));
    struct Case {
        const char* name;
        std::string path;
        std::size_t cap;
        Symlinks symlinks;
        ReadStatus status;
    };
    const Case cases[] = {
        {"within the cap", dir.file("three"), 3, Symlinks::kFollow, ReadStatus::kRead},
        {"one byte over the cap", dir.file("three"), 2, Symlinks::kFollow, ReadStatus::kTooLarge},
        {"link followed", dir.file("link"), 3, Symlinks::kFollow, ReadStatus::kRead},
        {"link refused", dir.file("link"), 3, Symlinks::kRefuse, ReadStatus::kNotRegularFile},
        {"missing", dir.file("none"), 3, Symlinks::kFollow, ReadStatus::kMissing},
        // A size of 0 on disk, and yet content: the size is only a hint, the cap is what holds.
        {"size says nothing, cap small", "/proc/self/status", 16, Symlinks::kFollow, ReadStatus::kTooLarge},
        {"size says nothing, cap large", "/proc/self/status", kMiB, Symlinks::kFollow, ReadStatus::kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileContent content = ReadRegularFile(c.path, c.cap, c.symlinks);
        EXPECT_EQ(content.status, c.status);
        if (c.status == ReadStatus::kRead) {
            EXPECT_FALSE(content.bytes.empty());
            EXPECT_LE(content.bytes.size(), c.cap);
        } else {
            EXPECT_TRUE(content.bytes.empty());
        }
    }
    EXPECT_EQ(ReadRegularFile(dir.file("three"), 3).bytes, "abc");
}

// Where each reader looks, all in one temporary folder named by the machine settings.
struct Places {
    std::string data;
    std::string install;
    std::string stores;
    std::string providers;
    std::string otherSettings;  // a folder of the settings search path ahead of the real one
};

struct Reader {
    const char* name;
    const char* logged;  // how its log line names the file
    std::size_t cap;
    std::string (*path)(const Places&);
    // Reads as the program does and checks that the file counted as missing.
    void (*readAsMissing)(const Places&);
};

constexpr char kThumbprint[] = "0123456789ABCDEF0123456789ABCDEF01234567";

const Reader kReaders[] = {
    {"ConfigurationFile", "Configuration file", 64 * kMiB,
     [](const Places& at) { return at.data + "/HaldenManager.cfg"; },
     [](const Places& at) {
         ConfigRecord record;
         record.restAPI.accessToken = "left over";
         EXPECT_NE(LoadConfigFile(at.data + "/HaldenManager.cfg", record), LoadResult::kLoaded);
         EXPECT_EQ(record, ConfigRecord{});
     }},
    {"LanguageFile", "Language file", kMiB,
     [](const Places& at) { return at.install + "/lang/haldenmgr_EN.lng"; },
     [](const Places&) {
         ResetLanguageTable();
         EXPECT_EQ(LookupText(1033, 91), "");
         ResetLanguageTable();
     }},
    {"MachineSettingsFile", "Machine settings file", kMiB,
     [](const Places& at) { return at.otherSettings + "/halden-manager/machine.conf"; },
     [](const Places& at) {
         // Skipped like an unreadable one: the next folder of the search path answers.
         test::EnvironmentScope path(
             {}, {{"XDG_CONFIG_DIRS", at.otherSettings + ":" + std::getenv("XDG_CONFIG_DIRS")}});
         EXPECT_EQ(platform::ReadMachineSetting("PathData"), at.data);
     }},
    {"CertificateStoreEntry", "Certificate store entry", kMiB,
     [](const Places& at) { return at.stores + "/My/" + kThumbprint + ".json"; },
     [](const Places&) {
         auto store = platform::CertStore::Open(platform::StoreLocation::kCurrentUser, "My");
         ASSERT_NE(store, nullptr);
         EXPECT_TRUE(store->Entries().empty());
         const int lock = ::open((store->folder() + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the store's lock is free again";
         ::close(lock);
     }},
    {"ProviderDescriptor", "Provider descriptor", 64 * 1024,
     [](const Places& at) { return at.providers + "/Test Provider.provider"; },
     [](const Places&) {
         EXPECT_EQ(platform::CheckProvider("Test Provider", 1).error, platform::kProviderNotInstalled);
     }},
};

void PrintTo(const Reader& reader, std::ostream* out) {
    *out << reader.name;
}

enum class Special { kFifo, kOversizeFile, kLinkToDevZero, kFolder };

const char* NameOf(Special special) {
    switch (special) {
        case Special::kFifo:
            return "Fifo";
        case Special::kOversizeFile:
            return "OversizeFile";
        case Special::kLinkToDevZero:
            return "LinkToDevZero";
        case Special::kFolder:
            return "Folder";
    }
    return "";
}

void PrintTo(Special special, std::ostream* out) {
    *out << NameOf(special);
}

void Make(Special special, const std::string& path, std::size_t cap) {
    fs::create_directories(fs::path(path).parent_path());
    switch (special) {
        case Special::kFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Special::kOversizeFile: {
            // Sparse: a byte over the cap costs no disk.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(cap) + 1), 0);
            ::close(fd);
            break;
        }
        case Special::kLinkToDevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Special::kFolder:
            fs::create_directory(path);
            break;
    }
}

class SpecialInputTest : public ::testing::TestWithParam<std::tuple<Reader, Special>> {
  protected:
    SpecialInputTest() {
        for (const std::string& folder : {m_at.data, m_at.install, m_at.stores, m_at.providers}) {
            fs::create_directories(folder);
        }
    }

    test::TempDir m_dir;
    Places m_at{m_dir.file("data"), m_dir.file("install"), m_dir.file("stores"), m_dir.file("providers"),
                m_dir.file("other-settings")};
    test::MachineSettingsScope m_settings{
        std::map<std::string, std::string>{{"PathData", m_at.data},
                                           {"Path", m_at.install},
                                           {"CertStoreUserRoot", m_at.stores},
                                           {"ProviderRegistry", m_at.providers}}};
};

TEST_P(SpecialInputTest, IsRefusedAtOnceTakenAsMissingAndLogged) {
    const Reader& reader = std::get<0>(GetParam());
    const Special special = std::get<1>(GetParam());
    const std::string path = reader.path(m_at);
    Make(special, path, reader.cap);

    auto read = std::async(std::launch::async, [&] { reader.readAsMissing(m_at); });
    const bool finished = read.wait_for(kGenerousLimit) == std::future_status::ready;
    // Writers that come and leave let a reader blocked in open() go, so that a failing test still ends.
    while (special == Special::kFifo && read.wait_for(10ms) != std::future_status::ready) {
        ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    read.get();
    EXPECT_TRUE(finished) << "the reader blocked";

    const std::string reason = special == Special::kOversizeFile
                                   ? "larger than " + std::to_string(reader.cap) + " bytes"
                                   : "not a regular file";
    const std::string line = std::string(reader.logged) + " " + path + " not read: " + reason;
    const std::string logs = test::ReadLogs(m_at.data);
    EXPECT_NE(logs.find(line), std::string::npos) << "expected \"" << line << "\" in:\n" << logs;
}

INSTANTIATE_TEST_SUITE_P(EveryReader, SpecialInputTest,
                         ::testing::Combine(::testing::ValuesIn(kReaders),
                                            ::testing::Values(Special::kFifo, Special::kOversizeFile,
                                                              Special::kLinkToDevZero, Special::kFolder)),
                         [](const ::testing::TestParamInfo<std::tuple<Reader, Special>>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    NameOf(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace halden
