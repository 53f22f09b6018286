// The channel's PKCS #12 container with its password, as the settings page takes a container file and as
// every exchange opens it to sign the channel credential. The first byte is the password's length, the
// password follows, the rest is the container's DER.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/Base64.h"
#include "config/ConfigRecord.h"
#include "service/ChannelCredential.h"
#include "settings/ContainerFile.h"

namespace {

// credential = base64("user:userpw:sig:<seconds>000:" + signature in base64 lines of 72 characters).
void CheckCredential(const std::string& credential, const std::string& prefix) {
    const auto text = halden::DecodeBase64Strict(credential);
    FUZZ_CHECK(text && text->starts_with(prefix));
    std::string_view lines = std::string_view(*text).substr(prefix.size());
    std::string signature;
    FUZZ_CHECK(!lines.empty() && lines.back() == '\n');
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        FUZZ_CHECK(end <= 72);
        FUZZ_CHECK(end == 72 || end + 1 == lines.size());
        signature += lines.substr(0, end);
        lines.remove_prefix(end + 1);
    }
    const auto bytes = halden::DecodeBase64Strict(signature);
    FUZZ_CHECK(bytes && !bytes->empty());
}

bool Unprintable(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c != '\r' && c != '\n' && (c < 0x20 || c > 0x7E); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halden::fuzz::SetUpWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] > size - 1) {
        return 0;
    }
    const std::string password(halden::fuzz::Bytes(data + 1, data[0]));
    const std::string_view der = halden::fuzz::Bytes(data + 1 + data[0], size - 1 - data[0]);
    (void)halden::IsPkcs12Container(der);

    halden::ConfigRecord record;
    record.restAPI.channel_username = "externalRP";
    record.restAPI.channel_userpw = "userpw";
    record.restAPI.channel_sig = "sig";
    record.restAPI.channel_p12_data = halden::EncodeBase64(der);
    record.restAPI.channel_p12_pw = password;
    const std::string credential = halden::BuildChannelCredential(record, 1'700'000'000);
    if (!credential.empty()) {
        CheckCredential(credential, "externalRP:userpw:sig:1700000000000:");
    }
    // Neither the password nor the container reaches the log. The log's own words are printable ASCII, so
    // a password that is not could only come from the password itself.
    const std::string log = halden::fuzz::TakeLog();
    FUZZ_CHECK(!Unprintable(password) || log.find(password) == std::string::npos);
    FUZZ_CHECK(der.size() < 12 ||
               log.find(record.restAPI.channel_p12_data.substr(0, 16)) == std::string::npos);
    return 0;
}
