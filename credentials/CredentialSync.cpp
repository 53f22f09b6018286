#include "credentials/CredentialSync.h"

#include <cpprest/json.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

#include "base/LocalTime.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "credentials/CertificateStores.h"
#include "service/CallService.h"
#include "service/ClientEnvironment.h"
#include "service/ServiceSession.h"
#include "session/Context.h"
#include "session/Reports.h"
#include "session/TokenRefresh.h"

namespace halden {

namespace {

std::mutex g_oneSynchronisation;

// "%B %d, %Y" of a 14-digit local time; any other text counts as now.
std::string LongDate(const std::string& fourteenDigits) {
    return FormatLongDate(ParseLocalTime(fourteenDigits).value_or(std::time(nullptr)));
}

std::string WithoutLineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

CredentialEntry NewEntry(const std::string& derEncode, const std::string& container,
                         const ReplyCredential& summary, const ServiceReply& info) {
    CredentialEntry entry;
    entry.container = container;
    entry.derEncode = derEncode;
    entry.agreementUUID = summary.credentialID;
    entry.authMode = info.authMode;
    entry.MaxAllow = info.multisign;
    entry.NumSig = info.multisign;
    entry.SCAL = info.SCAL;
    entry.remainingSigningCounter = info.remainingSigningCounter;
    entry.certProfile = info.cert.certificateProfile.name;
    entry.certProfileDesc = info.cert.certificateProfile.description;
    entry.validFrom = LongDate(info.cert.validFrom);
    entry.validTo = LongDate(info.cert.validTo);
    entry.serialNumber = info.cert.serialNumber;
    entry.purpose = info.cert.purpose;
    entry.subjectDN = info.cert.subjectDN;
    entry.authorizationEmail = info.authorizationEmail;
    entry.authorizationPhone = info.authorizationPhone;
    entry.version = summary.version;
    return entry;
}

// The stores get every certificate filed so far, one batch each.
void CommitFiling(CertificateFiling& filing) {
    if (!filing.Commit()) {
        WriteLog("Error during register certificate into windows store.\n");
    }
}

}  // namespace

ServiceSession CredentialSession(const ConfigRecord& record) {
    ServiceSession session = SignedInUserSession(record);
    session.clientInfo.macAddr = GetMacAddressText();
    return session;
}

ServiceSession CredentialRunSession(const ConfigRecord& record) {
    ServiceSession session = CredentialSession(record);
    session.userAgent = BuildUserAgent();
    return session;
}

void FetchCredentialInfo(ConfigRecord& record, const ReplyCredential& summary, SyncRun run, UserInterface& ui,
                         CallWaiter* waiter, CredentialRun& shared) {
    CertificateFiling& filing = shared.filing;
    const std::int32_t langId = record.language.langId;
    auto& stored = record.certStorage;
    const auto existing = std::find_if(
        stored.begin(), stored.end(),
        [&summary](const CredentialEntry& entry) { return entry.agreementUUID == summary.credentialID; });
    if (existing != stored.end()) {
        existing->remainingSigningCounter = summary.remainingSigningCounter;
        if (existing->version >= summary.version) {
            if (run == SyncRun::kMainWindow) {
                // Puts the store entry back if something removed it since the last run.
                std::string container;
                if (!filing.Register(existing->derEncode, container, ui)) {
                    WriteLog("Error during register certificate into windows store.\n");
                }
            }
            return;
        }
        const std::string outdated = existing->derEncode;
        stored.erase(existing);
        // What was filed before goes in first, so that the removal acts on the stores as they would be.
        CommitFiling(filing);
        RemoveCertificate(outdated);
    }

    ServiceSession session = shared.session;
    session.credentialID = summary.credentialID;
    const std::optional<ServiceReply> answer = CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.credentialsInfoPath, session.CredentialInfoBody(),
                           {AuthorizationKind::kAccess}, WaitingCall("cre info", waiter, langId));
    });
    if (!answer) {
        return;
    }
    if (answer->error != 0) {
        ReportServiceError(ui, *answer, langId);
        return;
    }
    for (const std::string& received : answer->cert.certificates) {
        if (received.empty()) {
            WriteLog("Invalid base64 cert\n");
            continue;
        }
        const std::string derEncode = WithoutLineFeeds(received);
        std::string container;
        const CertificateFiling::Filed filed = filing.FileChainCertificate(derEncode, container, ui);
        if (filed == CertificateFiling::Filed::kAuthority) {
            continue;
        }
        if (filed == CertificateFiling::Filed::kNotRegistered) {
            WriteLog("Error during register certificate into windows store.\n");
        }
        stored.push_back(NewEntry(derEncode, container, summary, *answer));
    }
}

SyncResult SynchronizeCredentials(const Context& context, SyncRun run, UserInterface& ui,
                                  CallWaiter* waiter) {
    const std::lock_guard oneAtATime(g_oneSynchronisation);
    SyncResult result;
    ConfigRecord& record = result.record;
    context.config.Load(record);
    const std::int32_t langId = record.language.langId;

    CredentialRun shared{CredentialRunSession(record), {}};
    const ServiceSession& session = shared.session;
    const std::optional<ServiceReply> answer = CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.credentialsListPath, session.CredentialListBody(),
                           {AuthorizationKind::kAccess}, WaitingCall("list", waiter, langId));
    });
    if (!answer) {
        result.outcome = SyncOutcome::kNoReply;
        return result;
    }
    if (answer->error != 0) {
        // The stored sign-in no longer works.
        ReportServiceError(ui, *answer, langId);
        result.outcome = SyncOutcome::kSignInLost;
        if (run == SyncRun::kPage) {
            SignOutLocally(context.config, record, ui, false, langId);
        } else {
            record.cache.requireLogin = true;
            record.certStorage.clear();
            // The window ends either way; an unsaved loss leaves a sign-in the service refuses again.
            static_cast<void>(context.config.Save(record));
        }
        return result;
    }

    // Every credential the service lists has an id. A list with an entry that has none is not one to act
    // on: it would ask the service about nothing and drop every stored credential with its certificates.
    if (std::any_of(answer->certs.begin(), answer->certs.end(),
                    [](const ReplyCredential& listed) { return listed.credentialID.empty(); })) {
        WriteLog("Credential list with an entry without credentialID\n");
        ReportNoReply(ui, langId);
        result.outcome = SyncOutcome::kNoReply;
        return result;
    }
    for (const ReplyCredential& summary : answer->certs) {
        FetchCredentialInfo(record, summary, run, ui, waiter, shared);
    }
    CommitFiling(shared.filing);
    // What the service no longer lists leaves the list and the stores. The index stays put after an
    // erase: the next entry has moved into it.
    auto& stored = record.certStorage;
    for (std::size_t index = 0; index < stored.size();) {
        const bool listed = std::any_of(
            answer->certs.begin(), answer->certs.end(),
            [&](const ReplyCredential& c) { return c.credentialID == stored[index].agreementUUID; });
        if (listed) {
            ++index;
            continue;
        }
        const std::string gone = stored[index].derEncode;
        stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(index));
        RemoveCertificate(gone);
        if (run == SyncRun::kMainWindow) {
            WriteLog("index: %i\n", static_cast<int>(index) - 1);
        }
    }
    // The stores are filed already; a list that could not be saved is fetched again by the next run.
    static_cast<void>(context.config.Save(record));
    result.outcome = SyncOutcome::kSynchronized;
    return result;
}

}  // namespace halden
