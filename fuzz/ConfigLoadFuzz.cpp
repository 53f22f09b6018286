// The configuration loader against arbitrary files. The first byte picks what the rest stands for:
//   even: the file's content as it is on disk;
//   1 mod 4: a plaintext that we pad and encrypt, so that the JSON reader sees fuzzed text;
//   3 mod 4: ciphertext blocks we encrypt as they are, so that the padding check sees fuzzed bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/Base64.h"
#include "config/ConfigFile.h"
#include "config/FileCipher.h"
#include "config/Log.h"
#include "platform/UserAccount.h"

namespace {

// Millions of failed loads would fill the disk with log lines: the day's log file points at /dev/null.
void SilenceLogs() {
    std::string folder = (std::filesystem::temp_directory_path() / "halden-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        abort();
    }
    std::filesystem::create_directories(folder + "/etc/halden-manager");
    FILE* conf = fopen((folder + "/etc/halden-manager/machine.conf").c_str(), "w");
    fprintf(conf, "PathData=%s\n", folder.c_str());
    fclose(conf);
    setenv("XDG_CONFIG_DIRS", (folder + "/etc").c_str(), 1);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string log =
        halden::LogFilePath(halden::LogFolder(), local, halden::platform::CurrentUserName());
    if (symlink("/dev/null", log.c_str()) != 0) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    halden::ConfigRecord record;
    if ((data[0] & 1) == 0) {
        halden::DecodeConfigFile(input, record);
    } else {
        std::string bytes(input);
        if ((data[0] & 3) == 1) {
            halden::AppendBlockPadding(bytes);
        } else {
            bytes.resize(bytes.size() / halden::kCipherBlockSize * halden::kCipherBlockSize);
        }
        halden::EncryptBlocks(bytes, halden::ConfigFileKey());
        halden::DecodeConfigFile(halden::EncodeBase64(bytes), record);
    }
    return 0;
}
