#include <gtest/gtest.h>

#include <string>

#include "base/Text.h"

namespace halden {
namespace {

TEST(TextTest, TrimsTheGivenCharactersAtBothEnds) {
    struct Case {
        const char* text;
        const char* spaces;
        const char* trimmed;
    };
    const Case cases[] = {
        {"  a b \t\r\n", nullptr, "a b"},
        {"\v\fa\f\v", nullptr, "a"},
        {" \t\r\n", nullptr, ""},
        {"", nullptr, ""},
        {"a", nullptr, "a"},
        {" \tCN \t", " ", "\tCN \t"},  // only what was asked for
        {"xxaxx", "x", "a"},
    };
    for (const auto& c : cases) {
        const std::string_view trimmed = c.spaces == nullptr ? Trim(c.text) : Trim(c.text, c.spaces);
        EXPECT_EQ(trimmed, c.trimmed) << '"' << c.text << '"';
    }
}

TEST(TextTest, FoldsAsciiLettersOnly) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"Bearer", "bearer", true},
        {"MY", "My", true},
        {"", "", true},
        {"ca", "CAx", false},
        {"ROOT", "R00T", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: letters beyond ASCII are not folded
        {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are no letters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_EQ(ToLowerAscii("AbC-\xC3\x89z"), "abc-\xC3\x89z");
    EXPECT_EQ(ToUpperAscii("aBc-\xC3\xA9Z"), "ABC-\xC3\xA9Z");
}

}  // namespace
}  // namespace halden
