/*
 * Checks the padding, the block cipher and the Base64 size on small strings, then the whole
 * configuration file against the openssl command line. In one direction SaveConfigFile writes and
 * openssl decrypts; in the other openssl encrypts and LoadConfigFile reads. Together they pin the
 * file down as the serialized record, padded, encrypted with ConfigFileKey and written as Base64.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Base64.h"
#include "config/ConfigFile.h"
#include "config/ConfigJson.h"
#include "config/FileCipher.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from becoming a negative index: 0xE1 gives digits 14
        // and 1, "E1".
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// The command line of an independent implementation of the same cipher.
std::string OpensslEnc(const std::string& direction, const std::string& in, const std::string& out) {
    // -des-ede works in ECB mode and so needs no IV; -K takes the raw key in hex, so no password
    // derivation or salt header comes in; -A keeps the Base64 on one line.
    return "openssl enc " + direction + " -des-ede -K " + Hex(ConfigFileKey()) + " -base64 -A -in '" + in +
           "' -out '" + out + "' 2>&1";
}

TEST(FileCipherTest, PaddingIsAlwaysOneToEightBytes) {
    for (std::size_t length = 0; length <= 17; ++length) {
        std::string bytes(length, 'x');
        AppendBlockPadding(bytes);
        const std::size_t added = bytes.size() - length;
        ASSERT_EQ(bytes.size() % 8, 0u);
        ASSERT_GE(added, 1u);
        ASSERT_LE(added, 8u);
        // The added bytes hold their own count: length 5 gets three bytes of value 3, length 8 a
        // whole block of eight bytes of value 8.
        EXPECT_EQ(bytes.substr(length), std::string(added, static_cast<char>(added))) << length;
    }
}

TEST(FileCipherTest, SixteenBytesOfTextBecomeThirtyTwoBase64Characters) {
    std::string bytes = "0123456789abcdef";
    AppendBlockPadding(bytes);
    ASSERT_TRUE(EncryptBlocks(bytes, ConfigFileKey()));
    // Sixteen bytes already fill two blocks, so padding adds a third; 24 bytes are eight groups of
    // three, each giving four Base64 characters.
    EXPECT_EQ(bytes.size(), 24u);
    EXPECT_EQ(EncodeBase64(bytes).size(), 32u);
}

TEST(FileCipherTest, EcbEncryptsEqualBlocksAlike) {
    std::string bytes =
        "samebyte"
        "samebyte";
    ASSERT_TRUE(EncryptBlocks(bytes, ConfigFileKey()));
    EXPECT_EQ(bytes.substr(0, 8), bytes.substr(8, 8));
    EXPECT_NE(bytes.substr(0, 8), "samebyte");
    ASSERT_TRUE(DecryptBlocks(bytes, ConfigFileKey()));
    EXPECT_EQ(bytes, "samebytesamebyte");
}

TEST(FileCipherTest, RefusesPartialBlocksAndWrongKeys) {
    std::string partial = "seven!!";
    EXPECT_FALSE(EncryptBlocks(partial, ConfigFileKey()));
    // The data is a whole block here, so only the nine-byte key can be the reason for the refusal.
    std::string block = "8 bytes.";
    EXPECT_FALSE(DecryptBlocks(block, "short key"));
}

ConfigRecord SampleRecord() {
    ConfigRecord record;
    record.restAPI.username = "nguy\xE1\xBB\x85n.v\xC4\x83n";  // nguyễn.văn
    record.restAPI.accessToken = "token-with-\"quotes\"";
    record.proxy.proxy_port = 3128;
    CredentialEntry entry;
    entry.container = "0A1B2C3D-0000-1111-2222-333344445555666677";
    entry.remainingSigningCounter = 42;
    record.certStorage.push_back(entry);
    return record;
}

TEST(FileCipherTest, FileWeWriteDecryptsWithTheOpensslCommandLine) {
    test::TempDir dir;
    const ConfigRecord record = SampleRecord();
    ASSERT_TRUE(SaveConfigFile(dir.file("HaldenManager.cfg"), record));

    std::string output;
    ASSERT_EQ(
        test::RunCommand(OpensslEnc("-d", dir.file("HaldenManager.cfg"), dir.file("plain.json")), &output), 0)
        << output;
    // openssl strips the padding itself and fails if it is malformed, so this equality covers the
    // padding too.
    EXPECT_EQ(test::ReadFileBytes(dir.file("plain.json")), SerializeConfig(record));
}

TEST(FileCipherTest, FileTheOpensslCommandLineWritesLoadsHere) {
    test::TempDir dir;
    const ConfigRecord record = SampleRecord();
    test::WriteFileBytes(dir.file("plain.json"), SerializeConfig(record));
    std::string output;
    ASSERT_EQ(
        test::RunCommand(OpensslEnc("-e", dir.file("plain.json"), dir.file("HaldenManager.cfg")), &output), 0)
        << output;

    ConfigRecord loaded;
    EXPECT_EQ(LoadConfigFile(dir.file("HaldenManager.cfg"), loaded), LoadResult::kLoaded);
    EXPECT_EQ(loaded, record);
}

}  // namespace
}  // namespace halden
