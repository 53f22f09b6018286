/*
 * Turns stored credentials into what the user reads: the rows of the list, notices about expiry
 * and the labelled details of one entry. BuildCredentialRows writes the expiry as text, and
 * ExpiryNotices reads that text back through DaysUntil, so FormatLongDate and ParseLongDate must
 * agree on the format. Days are counted between local calendar dates.
 */
#include "credentials/CredentialList.h"

#include <optional>

#include "base/LocalTime.h"
#include "base/TextFormat.h"
#include "config/LanguageTable.h"
#include "credentials/Certificate.h"

namespace halden {

namespace {

constexpr int kTextCommonName = 53;
constexpr int kTextRemaining = 146;
constexpr int kTextProfile = 147;
constexpr int kTextProfileDescription = 148;
constexpr int kTextValidFrom = 149;
constexpr int kTextValidTo = 150;
constexpr int kTextPerAuthorization = 151;
constexpr int kTextUnlimited = 152;
constexpr int kTextSerialNumber = 153;
constexpr int kTextPurpose = 154;
constexpr int kTextAuthorizationEmail = 155;
constexpr int kTextAuthorizationPhone = 156;
constexpr int kTextScal = 157;
constexpr int kTextExpired = 300;
constexpr int kTextExpiresIn = 301;

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
long DayNumber(int year, unsigned month, unsigned day) {
    // Years are counted from March, so that a leap day comes last. For the epoch day the year
    // becomes 1969, the era 4, the year of the era 369 and the day of the year 306. That makes
    // 135080 days into the era, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first: year -1 gives -400 /
    // 400 = -1 and year 399 of that era. Without the shift the era would be 0 and the unsigned
    // year of the era would wrap.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

long LocalDayNumber(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    // The tm fields count years from 1900 and months from 0, hence the two additions.
    return DayNumber(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                     static_cast<unsigned>(local.tm_mday));
}

}  // namespace

std::vector<CredentialRow> BuildCredentialRows(const ConfigRecord& record) {
    std::vector<CredentialRow> rows;
    for (std::size_t index = 0; index < record.certStorage.size(); ++index) {
        const CredentialEntry& entry = record.certStorage[index];
        const std::optional<Certificate> certificate = Certificate::FromBase64(entry.derEncode);
        if (!certificate) {
            continue;
        }
        // The index is the position in certStorage, not the row number. If the second of three
        // entries cannot be decoded, the rows carry the indexes 0 and 2.
        rows.push_back({index, certificate->SubjectCommonName(), certificate->IssuerCommonName(),
                        FormatLongDate(certificate->NotAfter()), entry.authMode});
    }
    return rows;
}

std::optional<int> DaysUntil(const std::string& expiry, std::time_t today) {
    const std::optional<std::time_t> date = ParseLongDate(expiry);
    if (!date) {
        return std::nullopt;
    }
    // Calendar days, so that a daylight-saving change between the two dates does not shift the count.
    return static_cast<int>(LocalDayNumber(*date) - LocalDayNumber(today));
}

std::vector<std::string> ExpiryNotices(const std::vector<CredentialRow>& rows, std::int32_t warnDays,
                                       std::int32_t langId, std::time_t today) {
    std::vector<std::string> notices;
    for (const CredentialRow& row : rows) {
        const std::optional<int> days = DaysUntil(row.expiry, today);
        if (!days) {
            continue;
        }
        // The day of expiry itself already counts as expired. With `warnDays` at 30, a row with 29
        // days left gets a warning, one with 30 gets none, and one with 0 is reported as expired.
        const bool expired = *days <= 0;
        if (warnDays < 0 || (!expired && *days < warnDays)) {
            notices.push_back(FormatText(LookupText(langId, kTextExpiresIn), {row.commonName, *days}));
        } else if (expired) {
            notices.push_back(FormatText(LookupText(langId, kTextExpired), {row.commonName}));
        }
    }
    return notices;
}

std::vector<std::pair<std::string, std::string>> CredentialDetail(const CredentialEntry& entry,
                                                                  const std::string& commonName,
                                                                  std::int32_t langId) {
    const auto text = [langId](int number) { return LookupText(langId, number); };
    const std::string unlimited = text(kTextUnlimited);
    // The order here is the order of the result. The limits differ at zero: a remaining counter of
    // 0 is shown as 0 and only a negative one as unlimited, while a MaxAllow of 0 already means
    // unlimited.
    std::vector<std::pair<std::string, std::string>> rows = {
        {text(kTextCommonName), commonName},
        {text(kTextSerialNumber), entry.serialNumber},
        {text(kTextValidFrom), entry.validFrom},
        {text(kTextValidTo), entry.validTo},
        {text(kTextRemaining),
         entry.remainingSigningCounter < 0 ? unlimited : std::to_string(entry.remainingSigningCounter)},
        {text(kTextPerAuthorization), entry.MaxAllow <= 0 ? unlimited : std::to_string(entry.MaxAllow)},
        {text(kTextScal), std::to_string(entry.SCAL)},
        {text(kTextProfile), entry.certProfile},
        {text(kTextProfileDescription), entry.certProfileDesc},
        {text(kTextPurpose), entry.purpose},
    };
    // The two contacts appear only when they are set, whereas the rows above are present even with
    // an empty value.
    if (!entry.authorizationEmail.empty()) {
        rows.emplace_back(text(kTextAuthorizationEmail), entry.authorizationEmail);
    }
    if (!entry.authorizationPhone.empty()) {
        rows.emplace_back(text(kTextAuthorizationPhone), entry.authorizationPhone);
    }
    return rows;
}

}  // namespace halden
