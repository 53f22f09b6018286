#include <gtest/gtest.h>

#include "config/Base64.h"

namespace halden {
namespace {

TEST(Base64Test, EncodesWithPaddingOnOneLine) {
    EXPECT_EQ(EncodeBase64(""), "");
    EXPECT_EQ(EncodeBase64("f"), "Zg==");
    EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
    EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
    EXPECT_EQ(EncodeBase64(std::string("\xFB\xFF\x00", 3)), "+/8A");
    EXPECT_EQ(EncodeBase64(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST(Base64Test, DecoderStopsAtPaddingOrForeignCharacters) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYg", "foob"},              // final group of two gives one byte
        {"Zm9vYmE", "fooba"},            // final group of three gives two
        {"Zm9vY", "foo"},                // a lone final character gives nothing
        {"Zm9v\nYmFy", "foo"},           // a line break ends the data
        {"Zm9v\r\nYmFy", "foo"},
        {"Zm9v=YmFy", "foo"},            // so does the first "="
        {"Zm9vYm=Fy", "foob"},
        {"Zm 9vYmFy", "f"},              // a space ends the data inside the first group
        {"====", ""},
        {"!!!!", ""},
        {"", ""},
        {"+/8A", std::string("\xFB\xFF\x00", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeBase64UntilStop(c.text), c.bytes) << c.text;
    }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256 * 3; ++i) {
        bytes += static_cast<char>(i * 7);
    }
    for (std::size_t length : {0u, 1u, 2u, 3u, 255u, 256u, 767u}) {
        const std::string slice = bytes.substr(0, length);
        EXPECT_EQ(DecodeBase64UntilStop(EncodeBase64(slice)), slice) << length;
    }
}

}  // namespace
}  // namespace halden
