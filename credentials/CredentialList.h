#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/ConfigRecord.h"

namespace halden {

// One row of the credentials page: a stored certificate that decodes, and the index of its entry in
// certStorage. A stored certificate that does not decode gets no row, and the rows after it still point
// at their own entries.
struct CredentialRow {
    std::size_t storageIndex = 0;
    std::string commonName;  // the subject's
    std::string issuerName;  // the issuer's common name
    std::string expiry;      // NotAfter as "%B %d, %Y" of local time
    std::string authMode;
};

std::vector<CredentialRow> BuildCredentialRows(const ConfigRecord& record);

// Whole calendar days from `today`'s local date to the local date `expiry` names; nothing when the text
// is not a date.
std::optional<int> DaysUntil(const std::string& expiry, std::time_t today);

// The expiry notices of the rows for certExpiredIn = `warnDays` (negative: every certificate gets one):
// text 300 for an expired certificate, text 301 with the days left for one that expires within the
// warning time.
std::vector<std::string> ExpiryNotices(const std::vector<CredentialRow>& rows, std::int32_t warnDays,
                                       std::int32_t langId, std::time_t today = std::time(nullptr));

// The detail list of one credential: (name, value) in the page's order; the authorization contacts only
// when there are some.
std::vector<std::pair<std::string, std::string>> CredentialDetail(const CredentialEntry& entry,
                                                                  const std::string& commonName,
                                                                  std::int32_t langId);

}  // namespace halden
