/*
 * FormatText fills printf-style conversions from typed arguments, and each table row pairs a text
 * and its arguments with the expected result. When the conversions and the arguments do not match
 * in number and kind, the whole text comes back as written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TextFormat.h"

namespace halden {
namespace {

struct Case {
    const char* text;
    std::vector<TextArg> args;
    const char* expected;
};

// A braced list has its length fixed in the source, so each count needs its own call. Only one to
// three arguments are passed on; a row with four would be formatted with none, so it needs a new
// case here.
std::string Format(const Case& c) {
    switch (c.args.size()) {
        case 1:
            return FormatText(c.text, {c.args[0]});
        case 2:
            return FormatText(c.text, {c.args[0], c.args[1]});
        case 3:
            return FormatText(c.text, {c.args[0], c.args[1], c.args[2]});
        default:
            return FormatText(c.text, {});
    }
}

TEST(TextFormatTest, FillsConversionsThatFitTheirArguments) {
    // In the "%u" row, -1 wraps around to 2^32 - 1 = 4294967295.
    const Case cases[] = {
        {"%d of %d", {3, 5}, "3 of 5"},
        {"Certificate %s expires in %d days.", {"CN=An", 7}, "Certificate CN=An expires in 7 days."},
        {"%i attempts", {-3}, "-3 attempts"},
        {"%u", {-1}, "4294967295"},
        {"%05d|%-4d|%+d", {42, 7, 9}, "00042|7   |+9"},
        {"%ls and %S", {"wide", "narrow"}, "wide and narrow"},
        {"%.2s", {"abc"}, "ab"},
        {"100%% done, %d left", {5}, "100% done, 5 left"},
        {"T\xE1\xBA\xA7n %s", {"\xC4\x90\xE1\xBB\xA9\x63"}, "T\xE1\xBA\xA7n \xC4\x90\xE1\xBB\xA9\x63"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c), c.expected) << c.text;
    }
}

TEST(TextFormatTest, TextThatDoesNotFitIsShownAsWritten) {
    // One conversion that is not accepted stops the whole text: "%s%n" keeps its "%s" too,
    // although "a" would fit it.
    const Case cases[] = {
        {"%d", {"text"}, "%d"},  // kind mismatch
        {"%s", {3}, "%s"},
        {"%d and %d", {1}, "%d and %d"},  // too few arguments
        {"%d", {1, 2}, "%d"},             // too many
        {"no conversion", {1}, "no conversion"},
        {"%n", {1}, "%n"},  // never a write through printf
        {"%s%n", {"a", 1}, "%s%n"},
        {"%p", {1}, "%p"},
        {"%x", {1}, "%x"},
        {"%f", {1}, "%f"},
        {"%*d", {1, 2}, "%*d"},
        {"%1$d", {1}, "%1$d"},
        {"%999999999d", {1}, "%999999999d"},
        {"ends with %", {1}, "ends with %"},
        {"%lld", {1}, "%lld"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c), c.expected) << c.text;
    }
}

TEST(TextFormatTest, NoArgumentsLeavesTheTextUntouched) {
    // Even "%%" stays doubled here, whereas with a fitting argument it becomes a single percent
    // sign.
    EXPECT_EQ(FormatText("50%% %d %s", {}), "50%% %d %s");
}

TEST(TextFormatTest, LongStringArgumentsAreNotCut) {
    const std::string longText(10000, 'x');
    EXPECT_EQ(FormatText("[%s]", {longText}), "[" + longText + "]");
    // A width is only a minimum, so "%-3s" pads short text and leaves all 10000 characters in
    // place.
    EXPECT_EQ(FormatText("[%-3s]", {longText}), "[" + longText + "]");
}

}  // namespace
}  // namespace halden
