#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halden {

enum class HexLetters { kUpper, kLower };

// Two digits a byte, no separators. Thumbprints, serial numbers and key digests are upper case (the
// certificate store names its entries that way); the local service's random identifiers are lower case.
std::string EncodeHex(const unsigned char* bytes, std::size_t size, HexLetters letters = HexLetters::kUpper);
std::string EncodeHex(std::string_view bytes, HexLetters letters = HexLetters::kUpper);

// The value of one hexadecimal digit of either case; nullopt for any other character.
std::optional<int> HexDigitValue(char c);

// One to eight hexadecimal digits of either case, nothing else, as a number.
std::optional<std::uint32_t> ParseHex32(std::string_view text);

}  // namespace halden
