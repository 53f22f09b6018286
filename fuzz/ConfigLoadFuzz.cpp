// The configuration loader against arbitrary files. The first byte picks what the rest stands for:
//   even: the file's content as it is on disk;
//   1 mod 4: a plaintext that we pad and encrypt, so that the JSON reader sees fuzzed text;
//   3 mod 4: ciphertext blocks we encrypt as they are, so that the padding check sees fuzzed bytes.
// A record that loads must come back unchanged through a save.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/Base64.h"
#include "config/ConfigFile.h"
#include "config/FileCipher.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halden::fuzz::SetUpWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    halden::ConfigRecord record;
    halden::LoadResult result;
    if ((data[0] & 1) == 0) {
        result = halden::DecodeConfigFile(input, record);
    } else {
        std::string bytes(input);
        if ((data[0] & 3) == 1) {
            halden::AppendBlockPadding(bytes);
        } else {
            bytes.resize(bytes.size() / halden::kCipherBlockSize * halden::kCipherBlockSize);
        }
        halden::EncryptBlocks(bytes, halden::ConfigFileKey());
        result = halden::DecodeConfigFile(halden::EncodeBase64(bytes), record);
    }
    // A record that loaded is saved and loaded again unchanged.
    if (result == halden::LoadResult::kLoaded) {
        halden::ConfigRecord again;
        FUZZ_CHECK(halden::DecodeConfigFile(halden::EncodeConfigFile(record), again) ==
                   halden::LoadResult::kLoaded);
        FUZZ_CHECK(again == record);
    }
    halden::fuzz::TakeLog();
    return 0;
}
