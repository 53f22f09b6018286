/*
 * Bytes are turned into hex text and hex text back into a 32-bit number or a single digit value,
 * checked against tables. Encoding keeps leading zeros, while parsing takes one to eight bare
 * digits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Hex.h"

namespace halden {
namespace {

TEST(HexTest, EncodesTwoDigitsAByteInTheAskedCase) {
    struct Case {
        std::string bytes;
        HexLetters letters;
        const char* hex;
    };
    // Bytes that include a zero are built with an explicit length, because a plain literal would
    // end at the first zero.
    const Case cases[] = {
        {"", HexLetters::kUpper, ""},
        {std::string("\x00", 1), HexLetters::kUpper, "00"},
        {"\x0F\xF0\xAB", HexLetters::kUpper, "0FF0AB"},
        {"\x0F\xF0\xAB", HexLetters::kLower, "0ff0ab"},
        {std::string("\x01\x00\xFF", 3), HexLetters::kUpper, "0100FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeHex(c.bytes, c.letters), c.hex) << c.hex;
    }
}

TEST(HexTest, ReadsDigitsOfEitherCaseAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"0", 0u},
        {"0101A8C0", 0x0101A8C0u},
        {"00fFfF00", 0x00FFFF00u},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"", std::nullopt},
        {"123456789", std::nullopt},  // more than 32 bits
        {"0x10", std::nullopt},
        {"12 3", std::nullopt},
        {"-1", std::nullopt},
        {"G0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHex32(c.text), c.value) << c.text;
    }
    // The refused characters are neighbours of the valid ranges in ASCII: "/" comes just before
    // "0", and "g" just after "f".
    EXPECT_EQ(HexDigitValue('c'), 12);
    EXPECT_EQ(HexDigitValue('C'), 12);
    EXPECT_EQ(HexDigitValue('/'), std::nullopt);
    EXPECT_EQ(HexDigitValue('g'), std::nullopt);
}

}  // namespace
}  // namespace halden
