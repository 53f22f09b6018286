#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Base64.h"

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
        {"Zm9vYg", "foob"},     // final group of two gives one byte
        {"Zm9vYmE", "fooba"},   // final group of three gives two
        {"Zm9vY", "foo"},       // a lone final character gives nothing
        {"Zm9v\nYmFy", "foo"},  // a line break ends the data
        {"Zm9v\r\nYmFy", "foo"},
        {"Zm9v=YmFy", "foo"},  // so does the first "="
        {"Zm9vYm=Fy", "foob"},
        {"Zm 9vYmFy", "f"},  // a space ends the data inside the first group
        {"====", ""},
        {"!!!!", ""},
        {"", ""},
        {"+/8A", std::string("\xFB\xFF\x00", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeBase64UntilStop(c.text), c.bytes) << c.text;
    }
}

TEST(Base64Test, StrictDecoderTakesOnlyWhatTheEncoderWrites) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"+/8A", std::string("\xFB\xFF\x00", 3)},
        {"Zm9vYg", std::nullopt},    // padding left out
        {"Zm9vYmF", std::nullopt},   // not whole groups of four
        {"Zm9vY===", std::nullopt},  // three "=" leave a lone character
        {"====", std::nullopt},
        {"Zm9v====", std::nullopt},      // a whole group of padding
        {"Zm=vYmFy", std::nullopt},      // "=" inside the data
        {"Zm9vYg==Zm9v", std::nullopt},  // data after the padding
        {"Zm9v\nYmFy", std::nullopt},    // a line break
        {"Zm9vYmF ", std::nullopt},      // a space
        {"Zm9v-_8A", std::nullopt},      // the URL alphabet
        {"Zm9vYh==", std::nullopt},      // stray bits after the last byte of a one-byte group
        {"Zm9vYmF=", std::nullopt},      // stray bits after the last byte of a two-byte group
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeBase64Strict(c.text), c.bytes) << c.text;
    }
}

TEST(Base64Test, CertificateDecoderSkipsLayoutAndStopsAfterPadding) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy\n", "foobar"},  // line breaks are skipped, carriage returns too
        {" Zm9v YmFy ", "foobar"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYg==Zm9v", "foob"},  // the padded group is the last one read
        {"Zm9vY-mE=", "fooba"},    // "-" is not in the alphabet: skipped
        {"", std::nullopt},
        {"\n \n", std::nullopt},
        {"Zm9vYmF", std::nullopt},   // not whole groups of four
        {"Zm9vY===", std::nullopt},  // three "="
        {"Zm=vYmFy", std::nullopt},  // "=" before the last two places of a group
        {"Zm9vYm=y", std::nullopt},  // padding that is not at the end of its group
        {"====", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeCertificateBase64(c.text), c.bytes) << c.text;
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
        EXPECT_EQ(DecodeBase64Strict(EncodeBase64(slice)), slice) << length;
        if (length > 0) {
            EXPECT_EQ(DecodeCertificateBase64(EncodeBase64(slice)), slice) << length;
        }
    }
}

}  // namespace
}  // namespace halden
