// The demo script that points the manager at the service's address writes a file the manager reads, and
// changes nothing else in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/ConfigStore.h"
#include "config/FileCipher.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

// Runs the script through a shell with each argument in single quotes, so none of the arguments
// may contain a single quote. Standard error is merged into the output, which has to be empty: a
// warning from Python fails the test even when the exit status is 0.
int SetServiceUrl(const FileConfigStore& store, const std::string& url) {
    std::string output;
    const int status =
        test::RunCommand("python3 " HALDEN_SOURCE_DIR "/scripts/demo-service-url.py '" + store.Path() +
                             "' '" + std::string(ConfigFileKey()) + "' '" + url + "' 2>&1",
                         &output);
    EXPECT_EQ(output, "");
    return status;
}

TEST(DemoServiceUrlTest, SetsTheAddressAndKeepsEverythingElse) {
    const test::TempDir data;
    const FileConfigStore store(data.path());
    ConfigRecord record;
    record.restAPI.accessToken = "token";
    record.restAPI.owner_fullname = "Nguy\xe1\xbb\x85n V\xc4\x83n An";
    record.proxy.enabled = false;
    // One entry of default values keeps the array from being empty, so the script has to carry an
    // entry over.
    record.certStorage.push_back(CredentialEntry{});
    ASSERT_TRUE(store.Save(record));

    ASSERT_EQ(SetServiceUrl(store, "https://127.0.0.1:8080/pellin/v1"), 0);

    ConfigRecord loaded;
    ASSERT_TRUE(store.Load(loaded));
    // Only this field changes in the expected record, so a value the script lost or re-encoded,
    // such as the Vietnamese name, breaks the comparison.
    record.restAPI.service_url = "https://127.0.0.1:8080/pellin/v1";
    EXPECT_EQ(loaded, record);
    struct stat info {};
    ASSERT_EQ(::stat(store.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DemoServiceUrlTest, AMissingFileGetsTheAddressAndTheDefaults) {
    const test::TempDir data;
    const FileConfigStore store(data.path());

    ASSERT_EQ(SetServiceUrl(store, "http://127.0.0.1:8080/pellin/v1"), 0);

    ConfigRecord loaded;
    ASSERT_TRUE(store.Load(loaded));
    EXPECT_EQ(loaded, ConfigRecord{});
}

}  // namespace
}  // namespace halden
