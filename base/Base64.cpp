/*
 * Encodes bytes as base64 and decodes them with three degrees of strictness. The work goes through
 * groups of 24 bits, which are three bytes on one side and four six-bit digits on the other, and
 * one table made at compile time serves the decoders. The strict decoder only checks the text and
 * then hands its digits to DecodeBase64UntilStop; the certificate decoder filters its input first
 * and has its own loop, since it judges padding group by group.
 */
#include "base/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace halden {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotBase64 = -1;

// The table has an entry for each of the 256 byte values, so a character cast to unsigned char is
// a valid index without a range check.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) {
        entry = kNotBase64;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kDecodeTable = MakeDecodeTable();

bool IsBase64Digit(char c) {
    return kDecodeTable[static_cast<unsigned char>(c)] != kNotBase64;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += kAlphabet[(group >> 6) & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The one or two bytes left over sit at the top of the 24 bits with zeros below. The
        // single byte "M" (0x4D) gives the digits 19 and 16, so the result is "TQ==".
        std::uint32_t group = std::uint32_t{in[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{in[i + 1]} << 8;
        }
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string DecodeBase64UntilStop(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int count = 0;
    for (const char c : text) {
        const std::int8_t sextet = kDecodeTable[static_cast<unsigned char>(c)];
        if (sextet == kNotBase64) {
            break;  // "=" is outside the alphabet too
        }
        group = (group << 6) | static_cast<std::uint32_t>(sextet);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two digits carry 12 bits, one byte and four spare bits; three carry 18, two bytes and two
    // spare bits. The spare bits are dropped: "TQ" is 1232, and 1232 >> 4 is 77, the "M" again.
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>((group >> 2) & 0xFF);
    }
    return out;
}

std::optional<std::string> DecodeBase64Strict(std::string_view text) {
    // The longer ending is tested first, because "==" also ends with "=". A third "=" stays among
    // the digits and fails the check below.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    const std::string_view digits = text.substr(0, text.size() - padding);
    if (text.size() % 4 != 0 || !std::all_of(digits.begin(), digits.end(), IsBase64Digit)) {
        return std::nullopt;
    }
    // The bits of the last character past the final byte must be zero, or two texts would decode alike.
    const int unusedBits = padding == 2 ? 0xF : padding == 1 ? 0x3 : 0;
    // In "TR==" the last digit is 17, and 17 & 0xF is 1, so the text is refused; "TQ==" ends in 16
    // and passes. There is a last digit to look at, since a multiple of four characters with one
    // or two "=" leaves at least two digits.
    if (padding > 0 && (kDecodeTable[static_cast<unsigned char>(digits.back())] & unusedBits) != 0) {
        return std::nullopt;
    }
    return DecodeBase64UntilStop(digits);
}

std::optional<std::string> DecodeCertificateBase64(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        if (IsBase64Digit(c) || c == '=') {
            kept += c;
        }
    }
    if (kept.empty() || kept.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(kept.size() / 4 * 3);
    for (std::size_t at = 0; at < kept.size(); at += 4) {
        const std::string_view group(kept.data() + at, 4);
        const std::size_t padding = std::count(group.begin(), group.end(), '=');
        // Padding only at the end of a group, and at most two of it.
        if (padding > 2 || group.find('=') < 4 - padding) {
            return std::nullopt;
        }
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // Padding counts as zero bits, so the bytes stay at the same place in the group
            // whatever its padding. Spare bits are not checked here, unlike in DecodeBase64Strict.
            const std::int8_t sextet =
                i < 4 - padding ? kDecodeTable[static_cast<unsigned char>(group[i])] : 0;
            bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
        }
        out += static_cast<char>(bits >> 16);
        if (padding < 2) {
            out += static_cast<char>((bits >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(bits & 0xFF);
        }
        if (padding > 0) {
            break;  // the last group read; what follows is ignored
        }
    }
    return out;
}

}  // namespace halden
