/*
 * Checks, repairs, measures and builds UTF-8 text one sequence at a time. The lead byte gives the
 * length, the second byte settles the cases that depend on the lead, and later bytes only have to
 * be continuation bytes. IsValidUtf8 and ValidUtf8 share these tests, and the repair starts only
 * after the check has refused the text. Utf16ToUtf8 joins surrogate pairs itself, then leaves the
 * byte layout to AppendUtf8.
 */
#include "base/Utf8.h"

namespace halden::platform {
namespace {

// Length of the sequence that starts with `lead`, or 0 for a byte that cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms: C1 BF would spell
    // U+007F, which fits in one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The second byte of a sequence whose lead byte is `lead` rules out overlong forms, surrogates and code
// points above U+10FFFF.
bool SecondByteAllowed(unsigned char lead, unsigned char second) {
    return IsContinuation(second) && !(lead == 0xE0 && second < 0xA0) &&  // overlong three-byte form
           !(lead == 0xED && second >= 0xA0) &&                           // UTF-16 surrogates
           !(lead == 0xF0 && second < 0x90) &&                            // overlong four-byte form
           !(lead == 0xF4 && second >= 0x90);                             // above U+10FFFF
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool IsValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int length = SequenceLength(lead);
        // The length test must come before bytes[i + 1] is read. For the two bytes E2 82, 0 + 3 >
        // 2 refuses the text without reading past its end.
        if (length == 0 || i + static_cast<std::size_t>(length) > size) {
            return false;
        }
        if (!SecondByteAllowed(lead, bytes[i + 1])) {
            return false;
        }
        for (int k = 2; k < length; ++k) {
            if (!IsContinuation(bytes[i + static_cast<std::size_t>(k)])) {
                return false;
            }
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Counting lead bytes counts characters, and a lead from 0xF0 up stands for a surrogate
        // pair. 61 E2 82 AC F0 9F 98 80 gives 1 + 1 + 2 = 4.
        if (!IsContinuation(byte)) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// Does not check its input: surrogates and values above U+10FFFF must be kept out by the caller.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::string ValidUtf8(std::string text) {
    if (IsValidUtf8(text)) {
        return text;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::string out;
    out.reserve(size + 8);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Has to run before the general case, where SecondByteAllowed refuses the second byte: ED
        // A0 80 would then give three replacement characters instead of one.
        if (lead == 0xED && i + 2 < size && bytes[i + 1] >= 0xA0 && bytes[i + 1] <= 0xBF &&
            IsContinuation(bytes[i + 2])) {
            out += kReplacementCharacter;
            i += 3;
            continue;
        }
        const auto length = static_cast<std::size_t>(SequenceLength(lead));
        // Starts at one so that the loop moves forward even on a byte that cannot start a
        // sequence. For E2 82 41, taken stops at 2, one U+FFFD is written, and 41 is then read as
        // a character of its own.
        std::size_t taken = 1;
        while (length > 0 && taken < length && i + taken < size &&
               (taken == 1 ? SecondByteAllowed(lead, bytes[i + 1]) : IsContinuation(bytes[i + taken]))) {
            ++taken;
        }
        if (length > 0 && taken == length) {
            out.append(text, i, length);
        } else {
            out += kReplacementCharacter;
        }
        i += taken;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the low half, which would otherwise be replaced as unpaired.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

}  // namespace halden::platform
