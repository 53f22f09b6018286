/*
 * Changes an account's e-mail address through two service calls and holds the input checks that go
 * before them. Request sends the new address and, when the reply carries no error, keeps that
 * address and the reply's responseID in the object. Confirm sends the id back with both codes and
 * writes the kept address to the configuration. Both load the configuration anew and go through
 * Call, so they tell a missing reply from a refused one in the same way. The kept pair is what
 * links the steps, so both must run on the same EmailChange object.
 */
#include "account/EmailChange.h"

#include <cpprest/json.h>

#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/ContactChecks.h"
#include "session/Reports.h"
#include "session/TokenRefresh.h"

namespace halden {

namespace {

constexpr int kTextEmailInvalid = 270;
constexpr int kTextEmailEmpty = 272;
constexpr int kTextCodesSent = 273;
constexpr int kTextChanged = 274;
constexpr int kTextConfirmedNothingPending = 275;

constexpr char kRequestLabel[] = "ChangeEmail_Step1";
constexpr char kConfirmLabel[] = "ChangeEmail_Step2";

void ShowInformation(UserInterface& ui, std::int32_t langId, int text) {
    ShowMessageBox(ui, LookupText(langId, text), LookupText(langId, texts::kInformationCaption),
                   MessageIcon::kInformation);
}

// Shared by both steps, which differ only in label and body; the path and the access authorization
// are the same. An empty result means there is no reply to read, so callers test for it before
// they look at `error`.
std::optional<ServiceReply> Call(UserInterface& ui, CallWaiter* waiter, const ConfigRecord& record,
                                 const ServiceSession& session, const char* label,
                                 const web::json::value& body) {
    const std::int32_t langId = record.language.langId;
    return CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.changeEmailPath, body, {AuthorizationKind::kAccess},
                           WaitingCall(label, waiter, langId));
    });
}

}  // namespace

// Emptiness is tested before the format so that a blank field gets its own message: "" gives text
// 272, while a non-empty string that IsEmailAddress turns down gives 270.
std::optional<std::string> CheckNewEmail(const std::string& address, std::int32_t langId) {
    if (address.empty()) {
        return LookupText(langId, kTextEmailEmpty);
    }
    if (!IsEmailAddress(address)) {
        return LookupText(langId, kTextEmailInvalid);
    }
    return std::nullopt;
}

// With both codes empty the result is kNewAddress; with only the old one empty it is kOldAddress.
// Nothing but emptiness is tested here.
std::optional<EmailCodeField> MissingEmailCode(const std::string& oldCode, const std::string& newCode) {
    if (newCode.empty()) {
        return EmailCodeField::kNewAddress;
    }
    if (oldCode.empty()) {
        return EmailCodeField::kOldAddress;
    }
    return std::nullopt;
}

EmailStepOutcome EmailChange::Request(UserInterface& ui, CallWaiter* waiter, const std::string& newAddress) {
    ConfigRecord record;
    m_context.config.Load(record);
    ServiceSession session = SignedInUserSession(record);
    session.newEmail = newAddress;
    const std::optional<ServiceReply> reply =
        Call(ui, waiter, record, session, kRequestLabel, session.EmailRequestBody());
    if (!reply) {
        return EmailStepOutcome::kNoReply;
    }
    if (reply->error != 0) {
        ReportRefusal(ui, kRequestLabel, *reply, record.language.langId);
        return EmailStepOutcome::kRefused;
    }
    m_pendingAddress = newAddress;
    // Confirm sends this value as its requestID, which ties the codes to this request.
    m_requestID = reply->responseID;
    ShowInformation(ui, record.language.langId, kTextCodesSent);
    return EmailStepOutcome::kDone;
}

EmailStepOutcome EmailChange::Confirm(UserInterface& ui, CallWaiter* waiter, const std::string& oldCode,
                                      const std::string& newCode,
                                      const std::function<void(const std::string&)>& changed) {
    ConfigRecord record;
    m_context.config.Load(record);
    const std::int32_t langId = record.language.langId;
    ServiceSession session = SignedInUserSession(record);
    // The session is built from the configuration, which does not get the id from Request, so it
    // has to be set from the member.
    session.requestID = m_requestID;
    session.otpOldEmail = oldCode;
    session.otpNewEmail = newCode;
    const std::optional<ServiceReply> reply =
        Call(ui, waiter, record, session, kConfirmLabel, session.EmailConfirmBody());
    if (!reply) {
        return EmailStepOutcome::kNoReply;
    }
    if (reply->error != 0) {
        ReportRefusal(ui, kConfirmLabel, *reply, langId);
        return EmailStepOutcome::kRefused;
    }
    // Reached when the service reports no error though no address is kept, as after an earlier
    // Confirm has cleared it. There is nothing to store, so the configuration is not written and
    // `changed` is not called.
    if (m_pendingAddress.empty()) {
        ShowInformation(ui, langId, kTextConfirmedNothingPending);
        return EmailStepOutcome::kDone;
    }
    // The address moves to a local because the member is emptied before the saving and the
    // callback use it. The explicit clear() matters: a moved-from string has an unspecified value,
    // and the test above relies on an empty one.
    const std::string address = std::move(m_pendingAddress);
    m_pendingAddress.clear();
    m_requestID.clear();
    // The file as it is now: the exchange may have taken a while, and other windows save too. Should it
    // have become unreadable, the record of the exchange is saved rather than the defaults.
    ConfigRecord current;
    if (m_context.config.Load(current)) {
        record = std::move(current);
    }
    // Only the e-mail is replaced in the reloaded record, so the save writes other windows'
    // settings back as they were read.
    record.restAPI.owner_email = address;
    static_cast<void>(m_context.config.Save(record));  // a failure is logged by the store
    // The parameter defaults to an empty std::function, and calling one throws
    // std::bad_function_call.
    if (changed) {
        changed(address);
    }
    ShowInformation(ui, langId, kTextChanged);
    return EmailStepOutcome::kDone;
}

}  // namespace halden
