// Texts from the other side go into the log cut to a few hundred bytes, on a character boundary.
#include <gtest/gtest.h>

#include <string>

#include "base/LogExcerpt.h"

namespace halden {
namespace {

TEST(LogExcerptTest, LongTextsAreCutOnACharacterBoundaryAndMarked) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"", 4, ""},
        {"abcd", 4, "abcd"},
        {"abcde", 4, "abcd\xE2\x80\xA6 [cut, 5 bytes]"},
        // The limit falls inside the euro sign: the whole sign goes.
        {"ab" + euro + "cd", 3, "ab\xE2\x80\xA6 [cut, 7 bytes]"},
        {"ab" + euro + "cd", 4, "ab\xE2\x80\xA6 [cut, 7 bytes]"},
        {"ab" + euro + "cd", 5, "ab" + euro + "\xE2\x80\xA6 [cut, 7 bytes]"},
        {euro + euro, 2, "\xE2\x80\xA6 [cut, 6 bytes]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogExcerpt(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
    }
    EXPECT_EQ(LogExcerpt(std::string(5'000'000, 'x')).size(),
              kLogExcerptBytes + std::string("\xE2\x80\xA6 [cut, 5000000 bytes]").size());
}

}  // namespace
}  // namespace halden
