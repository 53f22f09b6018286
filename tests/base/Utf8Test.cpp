#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/Utf8.h"
#include "platform/UserAccount.h"

namespace halden::platform {
namespace {

TEST(Utf8Test, ValidityFollowsTheStandard) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"\xC4\x90\xE1\xBB\xA9\x63", true},  // Đức
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xC0\xAF", false},                 // overlong "/"
        {"\xE0\x80\xAF", false},             // overlong three-byte
        {"\xED\xA0\x80", false},             // surrogate
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xE1\xBB", false},                 // truncated
        {"\x80", false},                     // stray continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
    }
}

TEST(Utf8Test, LengthsCountUtf16Units) {
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("\xC4\x90\xE1\xBB\xA9\x63"), 3u);
    EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);
}

TEST(Utf8Test, Utf16ConversionKeepsPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(Utf16ToUtf8(u"\u0110\u1EE9c"), "\xC4\x90\xE1\xBB\xA9\x63");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(Utf16ToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b");
}

// What the JSON library makes of a lone "\uDC00" escape (a surrogate written as UTF-8) is one character;
// any other run of bytes that cannot be read is one character as far as it looks like one.
TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xC4\x90\xE1\xBB\xA9\x63 \xF0\x9F\x98\x80",
         "plain \xC4\x90\xE1\xBB\xA9\x63 \xF0\x9F\x98\x80"},
        {"An \xED\xB0\x80", "An " + r},
        {"\xED\xBF\xBF\xED\xB0\x80x", r + r + "x"},
        {"a\xC0\xAF"
         "b",
         "a" + r + r + "b"},
        {"\xE1\xBB", r},
        {"\xE1\xBB"
         "x\x80\xFF",
         r + "x" + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"", ""},
    };
    for (const auto& [bytes, expected] : cases) {
        const std::string valid = ValidUtf8(bytes);
        EXPECT_EQ(valid, expected) << bytes;
        EXPECT_TRUE(IsValidUtf8(valid)) << bytes;
    }
}

TEST(UserAccountTest, NamesTheAccount) {
    EXPECT_FALSE(CurrentUserName().empty());
}

}  // namespace
}  // namespace halden::platform
