#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class CallWaiter;
class UserInterface;

// One row of the owner page: what the value is, and the value as stored.
struct OwnerRow {
    std::string name;
    std::string value;

    bool operator==(const OwnerRow&) const = default;
};

// The text that labels the identification number of the kind `idType` names; an unknown kind reads as a
// personal ID.
int IdentificationLabelText(std::string_view idType);

// The rows of the owner page from `record`: name, type (only when there is one), identification, e-mail
// and phone, in the language `langId`.
std::vector<OwnerRow> OwnerRows(const ConfigRecord& record, std::int32_t langId);

// The owner comes from the service only until an identification number is stored: the service's answer
// always carries one, so an empty number means it was never fetched (or a sign-out forgot it).
inline bool OwnerNeedsFetch(const ConfigRecord& record) {
    return record.restAPI.owner_id.empty();
}

enum class OwnerFetchOutcome {
    kStored,      // `record` holds the owner and is saved: the page shows it
    kNoReply,     // reported; nothing changed, the next showing asks again
    kSignInLost,  // the service refused (reported): signed out, the program relaunches
};

struct OwnerFetchResult {
    OwnerFetchOutcome outcome = OwnerFetchOutcome::kNoReply;
    ConfigRecord record;
};

// The owner page's "owner/info": reloads the record, asks the service, stores the six owner values and
// saves. A refusal means the stored sign-in no longer works: the user is told, the sign-in and the
// credentials are forgotten and the program starts anew. Run it off the GUI thread; the exchange runs in
// `waiter` (the please-wait window) when there is one.
OwnerFetchResult FetchOwner(const Context& context, UserInterface& ui, CallWaiter* waiter);

}  // namespace halden
