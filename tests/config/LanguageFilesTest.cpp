/*
 * Checks the two language files in resources/lang against what the program needs from them: the
 * numbers it looks up, the encoding, and printf conversions that fit the callers' arguments.
 * ReadLanguageFile decodes a file into number and text pairs, ExpectedArguments loads the table of
 * argument kinds, and ConversionKinds reduces a text to the same notation so that the two can be
 * compared. The parameterized tests run once for each file; the last test compares the files with
 * each other.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/TextFormat.h"
#include "base/Utf8.h"
#include "config/LanguageTable.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

// Every number the program looks up.
std::set<int> NumbersInUse() {
    // The files are compared with this set for equality, so an extra number fails as well as a
    // missing one. A new text has to be entered here and in both language files.
    std::set<int> numbers = {
        1,   3,   5,   6,   13,  14,  15,  16,  18,  20,  22,  24,  26,  28,   31,   35,   36,  41,  42,  44,
        45,  46,  47,  48,  49,  50,  51,  53,  54,  55,  56,  57,  58,  59,   60,   61,   62,  63,  64,  65,
        66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,   80,   81,   82,  83,  84,  90,
        91,  92,  101, 102, 103, 104, 105, 106, 107, 108, 110, 111, 112, 113,  114,  115,  118, 120, 200, 201,
        205, 207, 221, 226, 228, 229, 230, 231, 238, 239, 241, 800, 801, 1001, 1002, 1003, 1004};
    const std::pair<int, int> ranges[] = {{122, 135}, {137, 170}, {180, 189}, {244, 254},  {256, 264},
                                          {266, 279}, {283, 296}, {300, 306}, {1020, 1023}};
    // Both ends belong to the range: {256, 264} adds nine numbers.
    for (const auto& [first, last] : ranges) {
        for (int n = first; n <= last; ++n) {
            numbers.insert(n);
        }
    }
    return numbers;
}

// number -> argument kinds ("d", "sd", ...) from the table the callers are written against.
std::map<int, std::string> ExpectedArguments() {
    std::ifstream in(HALDEN_SOURCE_DIR "/tests/config/data/text_arguments.tsv");
    std::map<int, std::string> kinds;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        int number = 0;
        std::string kind;
        // Extraction stops at white space, so further columns are ignored. If a number is listed
        // twice, the later line wins.
        fields >> number >> kind;
        kinds[number] = kind;
    }
    return kinds;
}

// The conversions of a text as argument kinds; "?" for one no caller can fill.
std::string ConversionKinds(const std::string& text) {
    // The letter at the end is optional, so a stray '%' is matched too and becomes "?" instead of
    // going unnoticed. For example, "%d of %ld" gives "dd", "%.1f" gives "?", and "%%" is matched
    // as a unit so that its second sign does not start another conversion.
    static const std::regex conversion(R"(%(%|[-+ #0]*[0-9]*(\.[0-9]+)?l?[A-Za-z]?))");
    std::string kinds;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator();
         ++it) {
        const std::string found = it->str();
        if (found == "%%") {
            continue;
        }
        const char letter = found.back();
        kinds += letter == 'd' || letter == 'i' || letter == 'u' ? 'd'
                 : letter == 's' || letter == 'S'                ? 's'
                                                                 : '?';
    }
    return kinds;
}

struct LanguageFile {
    std::string bytes;
    // A map would silently merge repeated numbers; the multimap keeps them for the duplicate
    // check.
    std::multimap<int, std::string> texts;  // number -> UTF-8 text
};

LanguageFile ReadLanguageFile(const std::string& name) {
    LanguageFile file;
    file.bytes = test::ReadFileBytes(HALDEN_SOURCE_DIR "/resources/lang/" + name);
    const std::u16string content = DecodeUtf16File(file.bytes);
    // The text is matched lazily so that the trailing \s* takes the blanks and the '\r' that
    // getline leaves: "91=Error \r" yields "Error". Lines that do not begin with digits and '='
    // are skipped.
    static const std::regex entry(R"(^([0-9]+)=(.*?)\s*$)");
    std::istringstream lines(platform::Utf16ToUtf8(content));
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, entry)) {
            file.texts.emplace(std::stoi(match[1]), match[2]);
        }
    }
    return file;
}

class LanguageFilesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LanguageFilesTest, HoldsEveryNumberOnceAsLittleEndianUtf16) {
    const LanguageFile file = ReadLanguageFile(GetParam());
    ASSERT_GE(file.bytes.size(), 2u);
    EXPECT_EQ(file.bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_TRUE(platform::IsValidUtf8(platform::Utf16ToUtf8(DecodeUtf16File(file.bytes))));

    std::set<int> found;
    for (const auto& [number, text] : file.texts) {
        // The loop visits entries, not distinct numbers, so a number that stands twice is reported
        // twice.
        EXPECT_EQ(file.texts.count(number), 1u) << "number " << number << " appears more than once";
        EXPECT_FALSE(text.empty()) << "number " << number << " has no text";
        found.insert(number);
    }
    EXPECT_EQ(found, NumbersInUse());
}

TEST_P(LanguageFilesTest, ConversionsFitWhatTheCallersPass) {
    const LanguageFile file = ReadLanguageFile(GetParam());
    const auto expected = ExpectedArguments();
    for (const auto& [number, text] : file.texts) {
        const auto it = expected.find(number);
        // A number without a line in the table counts as a text that takes no arguments.
        const std::string kinds = it == expected.end() ? "" : it->second;
        EXPECT_EQ(ConversionKinds(text), kinds) << number << "=" << text;
        if (kinds.empty()) {
            // ConversionKinds drops "%%", so this search is what rejects an escaped percent sign
            // in a text without arguments.
            EXPECT_EQ(text.find('%'), std::string::npos) << number << " takes no argument: " << text;
        }
    }
}

TEST_P(LanguageFilesTest, TextsWithArgumentsFormatCleanly) {
    const LanguageFile file = ReadLanguageFile(GetParam());
    for (const auto& [number, kinds] : ExpectedArguments()) {
        const auto it = file.texts.find(number);
        // The loop runs over the table, so a number listed there but absent from the language file
        // ends the test here.
        ASSERT_NE(it, file.texts.end()) << number;
        std::string formatted;
        if (kinds == "d") {
            formatted = FormatText(it->second, {3});
        } else if (kinds == "dd") {
            formatted = FormatText(it->second, {6, 32});
        } else if (kinds == "s") {
            formatted = FormatText(it->second, {"CN=Test"});
        } else if (kinds == "sd") {
            formatted = FormatText(it->second, {"CN=Test", 7});
        } else {
            ADD_FAILURE() << "no caller passes " << kinds;
        }
        // A leftover '%' means a conversion was not filled. For the same reason a text with
        // arguments cannot print a literal percent sign and pass.
        EXPECT_EQ(formatted.find('%'), std::string::npos) << number << ": " << formatted;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, LanguageFilesTest,
                         ::testing::Values("haldenmgr_EN.lng", "haldenmgr_VI.lng"));

TEST(LanguageFilesTest, VietnameseIsATranslation) {
    const LanguageFile english = ReadLanguageFile("haldenmgr_EN.lng");
    const LanguageFile vietnamese = ReadLanguageFile("haldenmgr_VI.lng");
    int same = 0;
    for (const auto& [number, text] : vietnamese.texts) {
        const auto it = english.texts.find(number);
        // A number that the English file lacks counts as different, not as the same.
        same += it != english.texts.end() && it->second == text ? 1 : 0;
    }
    // Names (program title, "ZAMET", "OK"-like words) may stay; the sentences may not.
    EXPECT_LT(same, 15);
    EXPECT_NE(vietnamese.texts.find(91)->second, english.texts.find(91)->second);
}

}  // namespace
}  // namespace halden
