#include "FuzzSupport.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/Log.h"
#include "platform/UserAccount.h"

namespace halden::fuzz {
namespace {

std::string MakeWorld() {
    std::string folder = (std::filesystem::temp_directory_path() / "halden-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::abort();
    }
    std::filesystem::create_directories(folder + "/etc/halden-manager");
    std::ofstream(folder + "/etc/halden-manager/machine.conf")
        << "PathData=" << folder << "\nPath=" << folder << "\n";
    setenv("XDG_CONFIG_DIRS", (folder + "/etc").c_str(), 1);
    // OpenSSL's own clean-up at exit frees the providers under the keys that the process keeps open
    // until its end (the channel key cache), which LeakSanitizer then reports; without it they stay
    // reachable.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return folder;
}

// The day's log file, found anew at each call: a run may go past midnight.
std::string LogFile() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return LogFilePath(LogFolder(), local, platform::CurrentUserName());
}

}  // namespace

const std::string& SetUpWorld() {
    static const std::string folder = MakeWorld();
    static const int removal = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    (void)removal;
    return folder;
}

std::string TakeLog() {
    SetUpWorld();
    const std::string path = LogFile();
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path.c_str());
    return text;
}

}  // namespace halden::fuzz
