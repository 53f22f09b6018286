#include "config/Vietnamese.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace halden {
namespace {

// Each base letter with the letters that fold to it: the plain vowel with the five tones (grave, acute,
// hook above, tilde, dot below), then each modified vowel alone and with the five tones. Lower case is
// listed apart rather than derived, so that no case mapping of the C library is involved.
constexpr std::pair<char, std::string_view> kLetterGroups[] = {
    {'A', "ÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬ"},
    {'a', "àáảãạăằắẳẵặâầấẩẫậ"},
    {'E', "ÈÉẺẼẸÊỀẾỂỄỆ"},
    {'e', "èéẻẽẹêềếểễệ"},
    {'I', "ÌÍỈĨỊ"},
    {'i', "ìíỉĩị"},
    {'O', "ÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢ"},
    {'o', "òóỏõọôồốổỗộơờớởỡợ"},
    {'U', "ÙÚỦŨỤƯỪỨỬỮỰ"},
    {'u', "ùúủũụưừứửữự"},
    {'Y', "ỲÝỶỸỴ"},
    {'y', "ỳýỷỹỵ"},
    {'D', "Đ"},
    {'d', "đ"},
};

constexpr std::size_t kFoldedLetterCount = 134;

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes there are not one. Overlong forms
// and surrogates are not well-formed: an overlong "À" must not fold as if it were the letter.
constexpr std::size_t SequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        secondMin = lead == 0xE0 ? 0xA0 : 0x80;
        secondMax = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondMin = lead == 0xF0 ? 0x90 : 0x80;
        secondMax = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < secondMin || second > secondMax) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

constexpr char32_t Decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    char32_t codePoint = sequence.size() == 2   ? lead & 0x1Fu
                         : sequence.size() == 3 ? lead & 0x0Fu
                                                : lead & 0x07u;
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3Fu);
    }
    return codePoint;
}

struct Folding {
    char32_t letter;
    char base;
};

constexpr std::size_t CountLetters() {
    std::size_t count = 0;
    for (const auto& [base, letters] : kLetterGroups) {
        for (std::size_t at = 0; at < letters.size(); at += SequenceLength(letters, at)) {
            ++count;
        }
    }
    return count;
}

static_assert(CountLetters() == kFoldedLetterCount, "the Vietnamese letter table lost or gained a letter");

constexpr auto kFoldings = [] {
    std::array<Folding, kFoldedLetterCount> table{};
    std::size_t count = 0;
    for (const auto& [base, letters] : kLetterGroups) {
        for (std::size_t at = 0; at < letters.size();) {
            const std::size_t length = SequenceLength(letters, at);
            table[count++] = {Decode(letters.substr(at, length)), base};
            at += length;
        }
    }
    std::sort(table.begin(), table.end(),
              [](const Folding& a, const Folding& b) { return a.letter < b.letter; });
    return table;
}();

char BaseLetter(char32_t codePoint) {
    const auto found =
        std::lower_bound(kFoldings.begin(), kFoldings.end(), codePoint,
                         [](const Folding& folding, char32_t key) { return folding.letter < key; });
    return found != kFoldings.end() && found->letter == codePoint ? found->base : '\0';
}

constexpr char kDroppedByteWarning[] = "[uint_to_utf8] WARNING: Character not representable by UTF-8.\n";

}  // namespace

void FoldVietnamese(std::string& text) {
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceLength(text, at);
        if (length == 0) {
            // ASCII, or a byte that does not start valid UTF-8: kept as it is.
            text[written++] = text[at++];
            continue;
        }
        const char base = BaseLetter(Decode(std::string_view(text).substr(at, length)));
        if (base != '\0') {
            text[written++] = base;
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                text[written++] = text[at + i];
            }
        }
        at += length;
    }
    text.resize(written);
}

std::string FoldToAscii(std::string text) {
    FoldVietnamese(text);
    std::string ascii;
    ascii.reserve(text.size());
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) {
            ascii += c;
        } else {
            std::fputs(kDroppedByteWarning, stderr);
        }
    }
    return ascii;
}

}  // namespace halden
