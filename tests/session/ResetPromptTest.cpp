// The checks of the three-field dialog, in both of its modes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "session/ResetPrompt.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

// Compares the answer of CheckResetInput with the expected one for many sets of three fields, in
// both modes. Each row names the message of the first rule that is broken, or nothing when the
// input passes. The expected messages are looked up through Text in the English table, so the test
// fixes which message is chosen and not its wording.
std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

TEST(ResetPromptTest, EachModeStopsAtTheFirstCheckThatFails) {
    // The lookups below read the language files of the source tree, so the scope that names their
    // folder has to stand first.
    test::MachineSettingsScope settings{{{"Path", HALDEN_SOURCE_DIR "/resources"}}};
    ResetLanguageTable();
    // The limits are inclusive, and the rows sit on both sides of them: 5 characters fail and 6
    // pass, 32 pass and 33 fail. For the code, 3 fail and 4 pass, 16 pass and 17 fail.
    const std::string secretLength = FormatText(Text(207), {6, 32});
    const std::string newLength = FormatText(Text(247), {6, 32});
    const std::string codeLength = FormatText(Text(221), {4, 16});
    // Eleven letters of two bytes each: 11 UTF-16 units, 22 bytes.
    const std::string eleven =
        "\xc3\xa0\xc3\xa1\xc3\xa2\xc3\xa3\xc3\xa8\xc3\xa9\xc3\xaa\xc3\xac\xc3\xad\xc3\xb2\xc3\xb3";
    // As a new secret this passes at exactly 32 units although it takes 64 bytes. With one more
    // letter it has 33 units and is refused, although that is only 17 characters, so the length
    // must be counted in UTF-16 units.
    const std::string astral16 = [] {  // 16 characters of two UTF-16 units each: 32 units
        std::string text;
        for (int i = 0; i < 16; ++i) {
            text += "\xf0\x9f\x98\x80";
        }
        return text;
    }();
    constexpr auto kSecret = ResetPromptMode::kSecret;
    constexpr auto kCode = ResetPromptMode::kCode;
    struct Case {
        ResetPromptMode mode;
        ResetPromptAnswer input;
        // No value means that the input passes every check.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // The current passphrase, then the new one and its confirmation.
        {kSecret, {"", "", ""}, Text(292)},
        {kSecret, {"12345", "", ""}, secretLength},
        {kSecret, {std::string(33, 'a'), "new-pass", "new-pass"}, secretLength},
        {kSecret, {"old-pass", "", ""}, Text(229)},
        {kSecret, {"old-pass", "old-pass", "whatever"}, Text(295)},  // before the confirmation
        {kSecret, {"old-pass", "old-pass", ""}, Text(295)},
        {kSecret, {"old-pass", "new-pass", ""}, Text(230)},
        {kSecret, {"old-pass", "new-pass", "New-pass"}, Text(228)},
        {kSecret, {"old-pass", "12345", "12345"}, secretLength},
        {kSecret, {"old-pass", std::string(33, 'b'), std::string(33, 'b')}, secretLength},
        {kSecret, {"123456", std::string(32, 'b'), std::string(32, 'b')}, std::nullopt},
        {kSecret, {eleven, astral16, astral16}, std::nullopt},
        {kSecret, {"old-pass", astral16 + "x", astral16 + "x"}, secretLength},
        // The code, then the new secret; no comparison with the code.
        {kCode, {"", "", ""}, Text(267)},
        {kCode, {"123", "new-pass", "new-pass"}, codeLength},
        {kCode, {std::string(17, '1'), "new-pass", "new-pass"}, codeLength},
        {kCode, {"1234", "", ""}, Text(249)},
        {kCode, {"1234", "new-pass", ""}, Text(250)},
        {kCode, {"1234", "new-pass", "new-pas"}, Text(251)},
        {kCode, {"1234", "12345", "12345"}, newLength},
        {kCode, {"1234", std::string(33, 'c'), std::string(33, 'c')}, newLength},
        {kCode, {"1234", "123456", "123456"}, std::nullopt},
        {kCode, {std::string(16, '9'), std::string(32, 'd'), std::string(32, 'd')}, std::nullopt},
        {kCode, {"new-pass", "new-pass", "new-pass"}, std::nullopt},
        {kCode, {" 1234 ", " new-pass ", " new-pass "}, std::nullopt},  // nothing is trimmed
    };
    for (const Case& c : cases) {
        // The row is printed with its mode and answers because the loop goes on after a failure
        // and the rows have no names.
        EXPECT_EQ(CheckResetInput(c.mode, c.input, kLangIdEnglish), c.expected)
            << (c.mode == kSecret ? "secret" : "code") << " '" << c.input.first << "' '" << c.input.newSecret
            << "' '" << c.input.confirmation << "'";
    }
    ResetLanguageTable();
}

}  // namespace
}  // namespace halden
