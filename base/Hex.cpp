/*
 * Writes bytes as hexadecimal text and reads such text back as a number, high digit first in both
 * directions.
 */
#include "base/Hex.h"

namespace halden {

std::string EncodeHex(const unsigned char* bytes, std::size_t size, HexLetters letters) {
    const char* digits = letters == HexLetters::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string EncodeHex(std::string_view bytes, HexLetters letters) {
    // The cast matters: where char is signed, a byte from 0x80 up would be negative and index
    // outside the digits.
    return EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), letters);
}

std::optional<int> HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ParseHex32(std::string_view text) {
    // Eight digits fill the 32 bits exactly, so the shift below never pushes one out.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const std::optional<int> digit = HexDigitValue(c);
        if (!digit) {
            return std::nullopt;
        }
        // "1F" gives 1 first, then 1 << 4 | 15 = 31.
        value = value << 4 | static_cast<std::uint32_t>(*digit);
    }
    return value;
}

}  // namespace halden
