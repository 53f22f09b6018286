// Save and load of the configuration file beside the raw cost of its cipher and base64 on the same
// bytes. Run: build/bench/config_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/Base64.h"
#include "config/ConfigFile.h"
#include "config/ConfigJson.h"
#include "config/FileCipher.h"

namespace halden {
namespace {

// As large as the certificates the service issues: about 1.5 KB of DER, 2 KB of base64.
ConfigRecord RecordWithCredentials(int count) {
    // The fixed seed gives the same bytes on every call, so benchmarks of one size work on equal
    // records and their times can be compared.
    std::mt19937 random(7);
    ConfigRecord record;
    record.restAPI.username = "nguyen.van.an";
    record.restAPI.accessToken = std::string(900, 'a');
    record.restAPI.refreshToken = std::string(900, 'r');
    for (int i = 0; i < count; ++i) {
        std::string der(1500, '\0');
        for (char& byte : der) {
            byte = static_cast<char>(random());
        }
        CredentialEntry entry;
        // Entries differ only in their certificate bytes and signing counter. The repeated
        // identifiers do no harm here, as no benchmark looks an entry up.
        entry.container = "1F2E3D4C-5B6A-7988-A7B6-C5D4E3F2A1B0C9D8E7F6";
        entry.derEncode = EncodeBase64(der);
        entry.agreementUUID = "3fa85f64-5717-4562-b3fc-2c963f66afa6";
        entry.authMode = "EXPLICIT/PIN";
        entry.certProfile = "PERS.1D";
        // The escapes spell Vietnamese letters in UTF-8, so the JSON step meets multi-byte text
        // too. A hex escape takes in every hex digit that follows, so a letter from a to f must
        // not come directly after one.
        entry.certProfileDesc = "Ch\xE1\xBB\xAF k\xC3\xBD s\xE1\xBB\x91 c\xC3\xA1 nh\xC3\xA2n 1 n\xC4\x83m";
        entry.validFrom = "20260101000000";
        entry.validTo = "20270101000000";
        entry.serialNumber = "5402A1F3C6E8B9D0123456789ABCDEF0";
        entry.purpose = "signing";
        entry.authorizationEmail = "an.nguyen@example.vn";
        entry.authorizationPhone = "+84901234567";
        entry.subjectDN = "CN=Nguy\xE1\xBB\x85n V\xC4\x83n An,O=Example,L=H\xC3\xA0 N\xE1\xBB\x99i,C=VN";
        entry.remainingSigningCounter = 1000 - i;
        record.certStorage.push_back(entry);
    }
    return record;
}

// The folder is made on the first call and later calls return the same path, so saves, loads and
// the final removal in main agree on it. mkdtemp writes the chosen name over the X characters,
// hence the mutable string.
std::string BenchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halden-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

// Call it after the timed loop, when iterations() is the full count. `bytes` is the size handled
// by one iteration; the library turns the product into a rate, while file_bytes is reported as it
// is.
void SetBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_SaveConfig(benchmark::State& state) {
    const ConfigRecord record = RecordWithCredentials(static_cast<int>(state.range(0)));
    const std::string path = BenchFolder() + "/HaldenManager.cfg";
    for (auto _ : state) {
        benchmark::DoNotOptimize(SaveConfigFile(path, record));
    }
    // Throughput is counted in bytes of the encoded file, not of the JSON inside it, as in the
    // other benchmarks here.
    SetBytes(state, std::filesystem::file_size(path));
}

void BM_LoadConfig(benchmark::State& state) {
    const ConfigRecord record = RecordWithCredentials(static_cast<int>(state.range(0)));
    const std::string path = BenchFolder() + "/HaldenManager.cfg";
    // Writes its own file first, so it also works when a filter leaves BM_SaveConfig out.
    if (!SaveConfigFile(path, record)) {
        state.SkipWithError("save failed");
        return;
    }
    ConfigRecord loaded;
    for (auto _ : state) {
        if (LoadConfigFile(path, loaded) != LoadResult::kLoaded) {
            state.SkipWithError("load failed");
        }
    }
    SetBytes(state, std::filesystem::file_size(path));
}

// Save without the disk: JSON, cipher and base64 only.
void BM_EncodeConfig(benchmark::State& state) {
    const ConfigRecord record = RecordWithCredentials(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeConfigFile(record));
    }
    // Encodes once more outside the timed loop, only to learn the size.
    SetBytes(state, EncodeConfigFile(record).size());
}

void BM_DecodeConfig(benchmark::State& state) {
    const std::string content = EncodeConfigFile(RecordWithCredentials(static_cast<int>(state.range(0))));
    ConfigRecord loaded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeConfigFile(content, loaded));
    }
    SetBytes(state, content.size());
}

// The floor: triple DES and base64 of the same plaintext, each way.
void BM_RawEncrypt(benchmark::State& state) {
    std::string plaintext = SerializeConfig(RecordWithCredentials(static_cast<int>(state.range(0))));
    // Padding has to come before EncryptBlocks, which works on whole blocks. Serializing and
    // padding happen once, outside the timed part.
    AppendBlockPadding(plaintext);
    for (auto _ : state) {
        // EncryptBlocks changes its argument in place, so each iteration needs a fresh copy;
        // without it, every round after the first would encrypt ciphertext. The copy is part of
        // the measured time.
        std::string bytes = plaintext;
        EncryptBlocks(bytes, ConfigFileKey());
        benchmark::DoNotOptimize(EncodeBase64(bytes));
    }
    // The padded plaintext is as long as its ciphertext, and base64 size depends on length alone,
    // so this gives the encoded size without encrypting again.
    SetBytes(state, EncodeBase64(plaintext).size());
}

// Ends at the decrypted bytes, with the JSON unread, so the gap to BM_DecodeConfig shows what the
// work beyond cipher and base64 costs.
void BM_RawDecrypt(benchmark::State& state) {
    const std::string content = EncodeConfigFile(RecordWithCredentials(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        std::string bytes = DecodeBase64UntilStop(content);
        DecryptBlocks(bytes, ConfigFileKey());
        benchmark::DoNotOptimize(bytes);
    }
    SetBytes(state, content.size());
}

// Begins with an arrow because it continues the expression that BENCHMARK opens. Size 0 is a
// record without credentials and shows the fixed cost.
#define HALDEN_CONFIG_SIZES ->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)
// Registered from the inner layer outwards, first for writing and then for reading: raw cipher,
// whole encoding, then the file on disk.
BENCHMARK(BM_RawEncrypt) HALDEN_CONFIG_SIZES;
BENCHMARK(BM_EncodeConfig) HALDEN_CONFIG_SIZES;
BENCHMARK(BM_SaveConfig) HALDEN_CONFIG_SIZES;
BENCHMARK(BM_RawDecrypt) HALDEN_CONFIG_SIZES;
BENCHMARK(BM_DecodeConfig) HALDEN_CONFIG_SIZES;
BENCHMARK(BM_LoadConfig) HALDEN_CONFIG_SIZES;

}  // namespace
}  // namespace halden

int main(int argc, char** argv) {
    // Logs and files stay in a folder of the benchmark's own.
    setenv("XDG_CONFIG_DIRS", "/nonexistent", 1);
    // This first call creates the folder. Relative paths used from here on resolve inside it.
    std::filesystem::current_path(halden::BenchFolder());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must stay last, since the benchmarks keep their files in this folder until they have all
    // run.
    std::filesystem::remove_all(halden::BenchFolder());
    return 0;
}
