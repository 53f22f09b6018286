// The credentials page's rows, details and expiry notices.
#include <gtest/gtest.h>

#include "base/LocalTime.h"
#include "base/TextFormat.h"
#include "config/LanguageTable.h"
#include "credentials/CredentialList.h"
#include "credentials/CredentialTestSupport.h"

namespace halden {
namespace {

using test::TestCertificates;

// Checks how stored credentials become rows, expiry notices and detail lines, with fixed input for
// each. Dates appear as the long text that rows carry, such as "December 25, 2026", and are
// measured against a day built by LocalNoon, so the results do not depend on when the tests run.
// LocalNoon converts to the offsets of std::tm, years from 1900 and months from 0, and its
// tm_isdst of -1 lets mktime work out daylight saving for that date.
std::time_t LocalNoon(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

TEST(CredentialListTest, RowsKeepPointingAtTheirEntriesPastOneThatDoesNotDecode) {
    ConfigRecord record;
    record.certStorage.resize(3);
    record.certStorage[0].derEncode = TestCertificates::Base64(TestCertificates::Get().rsa.der);
    record.certStorage[0].authMode = "EXPLICIT/PIN";
    record.certStorage[1].derEncode = "bm90IGEgY2VydGlmaWNhdGU=";  // base64, but no certificate
    record.certStorage[2].derEncode = TestCertificates::Base64(TestCertificates::Get().ec.der);
    const std::vector<CredentialRow> rows = BuildCredentialRows(record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].storageIndex, 0u);
    EXPECT_EQ(rows[0].commonName, "Nguy\xe1\xbb\x85n V\xc4\x83n An");
    EXPECT_EQ(rows[0].issuerName, "Halden Local Service Signing CA");
    EXPECT_EQ(rows[0].authMode, "EXPLICIT/PIN");
    // The undecodable entry 1 gets no row, so row 1 belongs to entry 2. A row's position therefore
    // cannot serve as an index into certStorage; storageIndex must be used.
    EXPECT_EQ(rows[1].storageIndex, 2u);
    EXPECT_EQ(rows[1].expiry, FormatLongDate(TestCertificates::Get().ec.notAfter));
}

TEST(CredentialListTest, ExpiryNoticesFollowTheWarningDays) {
    test::StoreScope scope;  // the language files
    const std::time_t today = LocalNoon(2026, 12, 15);
    const auto row = [](const char* name, const char* expiry) {
        return CredentialRow{0, name, "CA", expiry, ""};
    };
    const std::vector<CredentialRow> rows = {
        row("ten", "December 25, 2026"), row("thirty", "January 14, 2027"),
        row("yesterday", "December 14, 2026"), row("today", "December 15, 2026"),
        row("garbled", "Smarch 3, 2026")};
    EXPECT_EQ(DaysUntil("December 25, 2026", today), 10);
    EXPECT_EQ(DaysUntil("December 14, 2026", today), -1);
    EXPECT_EQ(DaysUntil("March 30, 2027", LocalNoon(2027, 3, 27)), 3) << "across a daylight-saving change";

    const std::string text300 = LookupText(1033, 300);
    const std::string text301 = LookupText(1033, 301);
    const auto expired = [&](const char* name) { return FormatText(text300, {name}); };
    const auto expires = [&](const char* name, int days) { return FormatText(text301, {name, days}); };
    // The limit is exclusive: January 14 is exactly 30 days away (16 left in December plus 14) and
    // gets no notice. A credential that ends today counts as expired, and an unreadable date is
    // passed over.
    EXPECT_EQ(ExpiryNotices(rows, 30, 1033, today),
              (std::vector<std::string>{expires("ten", 10), expired("yesterday"), expired("today")}));
    // Zero days turns off the advance notices but keeps the expired ones.
    EXPECT_EQ(ExpiryNotices(rows, 0, 1033, today),
              (std::vector<std::string>{expired("yesterday"), expired("today")}));
    // With -1 there is no limit and no expired text: each readable date gets its day count, even 0
    // or -1.
    EXPECT_EQ(ExpiryNotices(rows, -1, 1033, today),
              (std::vector<std::string>{expires("ten", 10), expires("thirty", 30), expires("yesterday", -1),
                                        expires("today", 0)}));
}

TEST(CredentialListTest, DetailShowsUnlimitedAndTheContactsOnlyWhenSet) {
    test::StoreScope scope;
    CredentialEntry entry;
    entry.serialNumber = "0A1B";
    // Zero differs by field: no signatures left here, but unlimited in MaxAllow. The counter's own
    // unlimited is -1.
    entry.remainingSigningCounter = 0;
    entry.MaxAllow = 0;
    const std::string unlimited = LookupText(1033, 152);
    auto rows = CredentialDetail(entry, "An", 1033);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].second, "An");
    EXPECT_EQ(rows[1].second, "0A1B");
    EXPECT_EQ(rows[4].second, "0") << "no signatures left is a number";
    EXPECT_EQ(rows[5].second, unlimited);
    entry.remainingSigningCounter = -1;
    entry.authorizationEmail = "an@example.com";
    entry.authorizationPhone = "0900000000";
    rows = CredentialDetail(entry, "An", 1033);
    // The contacts are appended as rows 10 and 11, so the earlier indexes hold.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[4].second, unlimited);
    EXPECT_EQ(rows[10].second, "an@example.com");
    EXPECT_EQ(rows[11].second, "0900000000");
}

}  // namespace
}  // namespace halden
