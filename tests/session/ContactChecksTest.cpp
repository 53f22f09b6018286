// The contact checks that the contact dialog and the e-mail page share.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "session/ContactChecks.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

TEST(ContactChecksTest, EmailAddressNeedsALastDotAfterTheLastAtThatDoesNotEndIt) {
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"an.nguyen@example.vn", true},
        {"a@b.c", true},
        {"first@second@example.vn", true},  // only the last "@" counts
        {"x@y.z.", false},                  // ends with its last dot
        {"name.surname@localhost", false},  // the last dot stands before the last "@"
        {"an.nguyen.example.vn", false},    // no "@"
        {"an@nguyen", false},               // no dot
        {"@.x", true},                      // nothing more is asked
        {"", false},
        {"nguy\xe1\xbb\x85n@v\xc3\xad.d\xe1\xbb\xa5", true},  // letters beyond ASCII are no hindrance
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsEmailAddress(c.address), c.accepted) << c.address;
    }
}

// The four-digit and three-digit cases mark the lower limit, the 20 and 21 digit ones the upper.
// The last case has four digits too, so it is refused for the kind of digit and not for its
// length: only ASCII digits count.
TEST(ContactChecksTest, PhoneNumberIsADigitThenDigitsAndSpacesFourToTwentyLong) {
    const struct {
        const char* number;
        bool accepted;
    } cases[] = {
        {"0901234567", true},
        {"090 123 4567", true},
        {"1234", true},
        {"123", false},
        {"12345678901234567890", true},    // 20
        {"123456789012345678901", false},  // 21
        {"+84901234567", false},
        {" 0901234567", false},  // the dialog trims before it asks
        {"0901-234-567", false},
        {"0901 234 56a", false},
        {"\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3", false},  // digits of another script
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPhoneNumber(c.number), c.accepted) << c.number;
    }
}

// Loads the real English texts for the expected refusals. m_settings is constructed before the
// constructor's body runs and destroyed after the destructor's, so both resets happen while Path
// points at the source tree, and no table from another test is used here or left behind.
class ContactFieldsTest : public ::testing::Test {
  protected:
    ContactFieldsTest() { ResetLanguageTable(); }
    ~ContactFieldsTest() override { ResetLanguageTable(); }

    static std::string Text(int number) { return LookupText(kLangIdEnglish, number); }

    test::MachineSettingsScope m_settings{{{"Path", HALDEN_SOURCE_DIR "/resources"}}};
};

TEST_F(ContactFieldsTest, TrimsBothFieldsThenChecksWhatTheStepAsksFor) {
    // Text 221 with the limits 4 and 16 filled in; every refused code below expects this same
    // sentence.
    const std::string codeLength = FormatText(Text(221), {4, 16});
    // One more than the longest code allowed. The round parentheses matter: they ask for 17 copies
    // of '7', where braces would make a two-character string.
    const std::string seventeen(17, '7');
    // At the contact step only the second field, the new contact, decides: phone cases pass with
    // an empty first field. The flag behind the refusal text is true only where a contact was
    // typed but is malformed; a blank one has its own text and false, as have the code lengths. At
    // the code step either field can cause the refusal. "  12  " is six characters as typed and
    // would pass untrimmed, so it proves that trimming comes first.
    const struct {
        ContactKind kind;
        ContactStep step;
        ContactFields typed;
        ContactFields trimmed;
        std::optional<ContactRefusal> refusal;
    } cases[] = {
        {ContactKind::kEmail,
         ContactStep::kContact,
         {"old@example.vn", " \tnew@example.vn \n"},
         {"old@example.vn", "new@example.vn"},
         std::nullopt},
        {ContactKind::kEmail, ContactStep::kContact, {"", "   "}, {"", ""}, ContactRefusal{Text(272), false}},
        {ContactKind::kEmail,
         ContactStep::kContact,
         {"", "new@example."},
         {"", "new@example."},
         ContactRefusal{Text(270), true}},
        {ContactKind::kPhone,
         ContactStep::kContact,
         {"", " 090 123 4567 "},
         {"", "090 123 4567"},
         std::nullopt},
        {ContactKind::kPhone, ContactStep::kContact, {"", ""}, {"", ""}, ContactRefusal{Text(293), false}},
        {ContactKind::kPhone,
         ContactStep::kContact,
         {"", " +84901234567"},
         {"", "+84901234567"},
         ContactRefusal{Text(271), true}},
        {ContactKind::kPhone,
         ContactStep::kContact,
         {"", "123"},
         {"", "123"},
         ContactRefusal{Text(271), true}},
        // The code step looks at lengths only, after trimming; the kind does not matter.
        {ContactKind::kEmail,
         ContactStep::kCodes,
         {" 1234 ", "1234567890123456"},
         {"1234", "1234567890123456"},
         std::nullopt},
        {ContactKind::kPhone,
         ContactStep::kCodes,
         {"123", "123456"},
         {"123", "123456"},
         ContactRefusal{codeLength, false}},
        {ContactKind::kPhone,
         ContactStep::kCodes,
         {"123456", seventeen},
         {"123456", seventeen},
         ContactRefusal{codeLength, false}},
        {ContactKind::kEmail,
         ContactStep::kCodes,
         {"  12  ", "123456"},
         {"12", "123456"},
         ContactRefusal{codeLength, false}},
        {ContactKind::kEmail, ContactStep::kCodes, {"", ""}, {"", ""}, ContactRefusal{codeLength, false}},
    };
    for (const auto& c : cases) {
        // The quotes make leading and trailing blanks visible in a failure message.
        SCOPED_TRACE("'" + c.typed.first + "' '" + c.typed.second + "'");
        const ContactCheck check = CheckContactFields(c.kind, c.step, c.typed, kLangIdEnglish);
        // Checked for refused input too: the trimmed fields come back whatever the outcome.
        EXPECT_EQ(check.fields, c.trimmed);
        EXPECT_EQ(check.refusal, c.refusal);
    }
}

}  // namespace
}  // namespace halden
