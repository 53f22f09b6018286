#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/Utf8.h"
#include "config/Vietnamese.h"

namespace halden {
namespace {

std::set<char32_t> CodePointsOf(std::u32string_view letters) {
    return {letters.begin(), letters.end()};
}

// Described by Unicode block rather than by letter, so that it does not share a mistake with the table:
// the whole Latin Extended Additional range U+1EA0..U+1EF9 is Vietnamese, and the rest are these.
std::set<char32_t> ExpectedFoldedLetters() {
    std::set<char32_t> letters = CodePointsOf(U"ÀÁÂÃÈÉÊÌÍÒÓÔÕÙÚÝàáâãèéêìíòóôõùúýĂăĐđĨĩŨũƠơƯư");
    for (char32_t c = 0x1EA0; c <= 0x1EF9; ++c) {
        letters.insert(c);
    }
    return letters;
}

TEST(FoldVietnameseTest, FoldsExactlyTheVietnameseLettersToTheirBaseLetter) {
    std::set<char32_t> folded;
    std::map<char, int> perBase;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::string text;
        platform::AppendUtf8(text, c);
        const std::string original = text;
        FoldVietnamese(text);
        if (text == original) {
            continue;
        }
        ASSERT_EQ(text.size(), 1u) << "U+" << std::hex << static_cast<unsigned>(c);
        folded.insert(c);
        ++perBase[text[0]];
    }
    EXPECT_EQ(folded.size(), 134u);
    EXPECT_EQ(folded, ExpectedFoldedLetters());
    // Plain vowel with five tones, plus each of Ă Â / Ê / Ô Ơ / Ư alone and with five tones; Đ.
    const std::map<char, int> expectedPerBase = {
        {'A', 17}, {'E', 11}, {'I', 5}, {'O', 17}, {'U', 11}, {'Y', 5}, {'D', 1},
        {'a', 17}, {'e', 11}, {'i', 5}, {'o', 17}, {'u', 11}, {'y', 5}, {'d', 1},
    };
    EXPECT_EQ(perBase, expectedPerBase);
}

TEST(FoldVietnameseTest, LeavesEverythingElseAsItWas) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Đức", "Duc"},
        {"NGUYỄN Thị Ánh", "NGUYEN Thi Anh"},
        {"ắ ự đ Ỹ ơ", "a u d Y o"},
        {"", ""},
        // Other accented Latin letters, and a decomposed A + combining acute, are not the folded letters.
        {"Zoë Ñ ç ß Ā ǎ Ȁ ẞ Ỻ €", "Zoë Ñ ç ß Ā ǎ Ȁ ẞ Ỻ €"},
        {"A\xCC\x81", "A\xCC\x81"},
        {"\xF0\x9F\x98\x80Ý", "\xF0\x9F\x98\x80Y"},
        // Broken UTF-8 stays byte for byte, and does not hide a real letter after it.
        {"\x80\xE1\xBA\xA0\xFF",
         "\x80"
         "A\xFF"},
        {"x\xC3", "x\xC3"},
        {"\xE1\xBA", "\xE1\xBA"},
        {"\xE0\x83\x80", "\xE0\x83\x80"},  // overlong form of À
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        FoldVietnamese(text);
        EXPECT_EQ(text, c.expected);
    }
}

}  // namespace
}  // namespace halden
