// The owner's information: the rows the page shows, and the fetch from the local service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/AccountTestSupport.h"
#include "account/OwnerInfo.h"
#include "config/LanguageTable.h"
#include "session/Reports.h"

namespace halden {
namespace {

// Looks the expected text up by number, so these tests check which label is chosen and not its
// wording.
std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

// The rows have a fixed order: name, type, number, e-mail, phone. An empty type drops its row,
// which gives four rows instead of five. The kind of number picks only the label: 186 for a tax
// code, 184 for a citizen card, 189 for a passport, 187 for a budget code and 185 for the rest.
TEST(OwnerRowsTest, ShowTheTypeOnlyWhenThereIsOneAndLabelTheNumberByItsKind) {
    test::MachineSettingsScope settings{{{"Path", HALDEN_SOURCE_DIR "/resources"}}};
    ResetLanguageTable();
    struct Case {
        std::string type;
        std::string idType;
        std::vector<OwnerRow> expected;
    };
    const Case cases[] = {
        {"",
         "TAX-CODE",
         {{Text(182), "An"}, {Text(186), "0101"}, {Text(63), "an@example.vn"}, {Text(183), "0901"}}},
        {"PERSONAL",
         "CITIZEN-IDENTITY-CARD",
         {{Text(182), "An"},
          {Text(188), "PERSONAL"},
          {Text(184), "0101"},
          {Text(63), "an@example.vn"},
          {Text(183), "0901"}}},
        {"",
         "PASSPORT-ID",
         {{Text(182), "An"}, {Text(189), "0101"}, {Text(63), "an@example.vn"}, {Text(183), "0901"}}},
        {"",
         "BUDGET-CODE",
         {{Text(182), "An"}, {Text(187), "0101"}, {Text(63), "an@example.vn"}, {Text(183), "0901"}}},
        // Compared exactly: anything else reads as a personal ID.
        {"",
         "tax-code",
         {{Text(182), "An"}, {Text(185), "0101"}, {Text(63), "an@example.vn"}, {Text(183), "0901"}}},
        {"", "", {{Text(182), "An"}, {Text(185), "0101"}, {Text(63), "an@example.vn"}, {Text(183), "0901"}}},
    };
    for (const Case& c : cases) {
        // A new record for each case keeps the type and kind of one case out of the next.
        ConfigRecord record;
        record.restAPI.owner_fullname = "An";
        record.restAPI.owner_Type = c.type;
        record.restAPI.owner_id = "0101";
        record.restAPI.owner_idType = c.idType;
        record.restAPI.owner_email = "an@example.vn";
        record.restAPI.owner_phoneNo = "0901";
        EXPECT_EQ(OwnerRows(record, kLangIdEnglish), c.expected) << c.type << " " << c.idType;
    }
    ResetLanguageTable();
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class OwnerFetchTest : public test::AccountTest {};

TEST_F(OwnerFetchTest, StoresAndSavesTheSixValuesTheServiceGives) {
    // The sign-in alone leaves the owner's values to be fetched. The same question has to give
    // false once they are saved.
    ASSERT_TRUE(OwnerNeedsFetch(m_context.Load()));

    const OwnerFetchResult result = FetchOwner(m_context, m_user, nullptr);

    ASSERT_EQ(result.outcome, OwnerFetchOutcome::kStored);
    EXPECT_EQ(Operations(), std::vector<std::string>{"owner/info"});
    const ConfigRecord saved = m_context.Load();
    // The accented letters are written as their UTF-8 bytes, so the comparison does not depend on
    // the encoding of the source file.
    EXPECT_EQ(saved.restAPI.owner_fullname, "Nguy\xe1\xbb\x85n V\xc4\x83n An");
    EXPECT_EQ(saved.restAPI.owner_Type, "PERSONAL");
    EXPECT_EQ(saved.restAPI.owner_id, "001099012345");
    EXPECT_EQ(saved.restAPI.owner_idType, "CITIZEN-IDENTITY-CARD");
    EXPECT_EQ(saved.restAPI.owner_email, "an.nguyen@example.vn");
    EXPECT_EQ(saved.restAPI.owner_phoneNo, "0901234567");
    // The caller gets the record in the result, and it must agree with the file, so a page can use
    // it without loading again.
    EXPECT_TRUE(saved.restAPI == result.record.restAPI);
    EXPECT_FALSE(OwnerNeedsFetch(saved));
    EXPECT_EQ(saved.restAPI.accessToken, m_session.record().restAPI.accessToken) << "the sign-in is kept";
    EXPECT_TRUE(m_user.calls().empty()) << "a fetch that works shows nothing";
}

TEST_F(OwnerFetchTest, RefusalSignsOutAndRelaunchesAndNoReplyChangesNothing) {
    ConfigRecord withCredentials = m_session.record();
    // Two default entries are enough to show that the failed fetch keeps the stored certificates
    // and the sign-out below removes them.
    withCredentials.certStorage.resize(2);
    ASSERT_TRUE(m_context.Save(withCredentials));

    // No reply: text 226, the file as it was, the next showing asks again.
    Fault("owner/info", 500);
    // A fault answers one request only, so each fetch in this test sets up its own.
    EXPECT_EQ(FetchOwner(m_context, m_user, nullptr).outcome, OwnerFetchOutcome::kNoReply);
    EXPECT_EQ(Messages(), std::vector<std::string>{MessageBoxHtml(Text(226))});
    EXPECT_TRUE(m_context.Load() == withCredentials) << "a fetch without a reply changed the file";

    // Refused: the stored sign-in no longer works.
    Fault("owner/info", 200, R"({"error":3004,"errorDescription":"The sign-in has expired"})");
    // This refusal arrives with status 200 and is recognised by the error number in the body. The
    // status 500 above counted as no reply and left the sign-in alone.
    EXPECT_EQ(FetchOwner(m_context, m_user, nullptr).outcome, OwnerFetchOutcome::kSignInLost);
    EXPECT_EQ(Messages().back(), MessageBoxHtml("The sign-in has expired"));
    // The calls of both fetches are listed together. The first ShowMessage is the missing reply
    // and the second the refusal, after which the window closes, the program quits, and the
    // relaunch follows a wait of 1000 ms.
    EXPECT_EQ(m_user.calls(), (std::vector<std::string>{"ShowMessage", "ShowMessage", "CloseWindow",
                                                        "PostQuit(0)", "Wait(1000ms)", "Relaunch"}));
    const ConfigRecord saved = m_context.Load();
    // Signing out is more than dropping tokens: the next start must ask for a login, and the
    // certificates and the owner's number are gone from the file.
    EXPECT_TRUE(saved.cache.requireLogin);
    EXPECT_TRUE(saved.certStorage.empty());
    EXPECT_TRUE(saved.restAPI.owner_id.empty());
    EXPECT_NE(test::ReadLogs(m_context.dataFolder()).find("Error: 3004. Message: The sign-in has expired"),
              std::string::npos);
}

}  // namespace
}  // namespace halden
