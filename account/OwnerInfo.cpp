/*
 * Fetches the account owner's details from the service, stores them in the configuration record
 * and turns a record into labelled rows for display. FetchOwner ends in one of three ways: without
 * a reply the owner values stay as loaded, an error in the reply leads to a local sign-out, and
 * success copies the reply into the record and saves it. OwnerRows needs only a record, so it
 * serves a fresh fetch and a stored owner alike.
 */
#include "account/OwnerInfo.h"

#include <cpprest/json.h>

#include <array>
#include <optional>
#include <utility>

#include "config/LanguageTable.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "session/TokenRefresh.h"

namespace halden {

namespace {

constexpr int kTextEmail = 63;
constexpr int kTextFullName = 182;
constexpr int kTextPhone = 183;
constexpr int kTextPersonalId = 185;
constexpr int kTextUserType = 188;

struct IdentificationKind {
    std::string_view idType;
    int labelText;
};

constexpr std::array<IdentificationKind, 5> kIdentificationKinds{{
    {"PERSONAL-ID", kTextPersonalId},
    {"PASSPORT-ID", 189},
    {"CITIZEN-IDENTITY-CARD", 184},
    {"BUDGET-CODE", 187},
    {"TAX-CODE", 186},
}};

// Copies the values without testing them, so a field that is empty in the reply also empties the
// stored one.
void StoreOwner(ConfigRecord& record, const ServiceReply& reply) {
    record.restAPI.owner_fullname = reply.fullname;
    record.restAPI.owner_Type = reply.type;
    record.restAPI.owner_id = reply.identification;
    record.restAPI.owner_idType = reply.identificationType;
    record.restAPI.owner_email = reply.email;
    record.restAPI.owner_phoneNo = reply.phone;
}

}  // namespace

// The comparison is exact, case included: "TAX-CODE" gives 186, while "tax-code" matches nothing
// and falls through to 185.
int IdentificationLabelText(std::string_view idType) {
    for (const IdentificationKind& kind : kIdentificationKinds) {
        if (kind.idType == idType) {
            return kind.labelText;
        }
    }
    return kTextPersonalId;
}

std::vector<OwnerRow> OwnerRows(const ConfigRecord& record, std::int32_t langId) {
    const RestApiSection& owner = record.restAPI;
    std::vector<OwnerRow> rows;
    rows.push_back({LookupText(langId, kTextFullName), owner.owner_fullname});
    // Only the type row is optional, so there are four rows without a type and five with one; the
    // other values get their row even when empty.
    if (!owner.owner_Type.empty()) {
        rows.push_back({LookupText(langId, kTextUserType), owner.owner_Type});
    }
    rows.push_back({LookupText(langId, IdentificationLabelText(owner.owner_idType)), owner.owner_id});
    rows.push_back({LookupText(langId, kTextEmail), owner.owner_email});
    rows.push_back({LookupText(langId, kTextPhone), owner.owner_phoneNo});
    return rows;
}

OwnerFetchResult FetchOwner(const Context& context, UserInterface& ui, CallWaiter* waiter) {
    OwnerFetchResult result;
    // A reference into the result, so each return below hands the caller the record in the state
    // it has reached.
    ConfigRecord& record = result.record;
    context.config.Load(record);
    const std::int32_t langId = record.language.langId;

    const ServiceSession session = SignedInUserSession(record);
    const std::optional<ServiceReply> answer = CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.ownerInfoPath, session.OwnerInfoBody(),
                           {AuthorizationKind::kAccess}, WaitingCall("OwnerInfo", waiter, langId));
    });
    if (!answer) {
        result.outcome = OwnerFetchOutcome::kNoReply;
        return result;
    }
    if (answer->error != 0) {
        // The user is told first, because the sign-out below ends with the program starting anew.
        ReportServiceError(ui, *answer, langId);
        result.outcome = OwnerFetchOutcome::kSignInLost;
        SignOutLocally(context.config, record, ui, false, langId);
        return result;
    }
    StoreOwner(record, *answer);
    // Unsaved, the page still shows the owner; the next start asks the service again.
    static_cast<void>(context.config.Save(record));
    result.outcome = OwnerFetchOutcome::kStored;
    return result;
}

}  // namespace halden
