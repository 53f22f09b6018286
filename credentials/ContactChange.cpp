/*
 * Leads the user through replacing the e-mail address or phone number of a stored credential.
 * ChangeCredentialContact drives the dialogs and decides after each step whether to go on, while a
 * ContactChange object makes the service calls and keeps one session in which the steps leave
 * their values. A constant table of member pointers for each kind of contact lets the same code
 * serve both. Request has to come before Confirm, as it makes the service send the codes. The
 * configuration is written only after the service has confirmed the change.
 */
#include "credentials/ContactChange.h"

#include <cpprest/json.h>

#include <algorithm>
#include <optional>

#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "session/TokenRefresh.h"

namespace halden {

namespace {

// Only Confirm looks at these two numbers. In answer to Request they end the change like any other
// error.
constexpr std::int32_t kWrongCode = 1004;
constexpr std::int32_t kContactRefused = 1006;

using Body = web::json::value (ServiceSession::*)() const;

// What tells the e-mail change from the phone change: where the contact is kept, the service's
// operation and the texts that tell the user how it went.
struct Variant {
    // A pointer to member names a field without an object, so `entry->*variant.stored` reaches the
    // e-mail or the phone of whichever entry is at hand.
    std::string CredentialEntry::*stored;
    std::string ServiceReply::*reported;  // by "credentials/info"
    // Both steps send to this one path; what tells them apart is the body.
    std::string ServiceSession::*path;
    std::string ServiceSession::*newContact;
    Body requestBody;
    Body confirmBody;
    const char* requestLabel;
    const char* confirmLabel;
    int codesSentText;
    int changedText;
};

// The values are matched to the fields of Variant by position. Neighbours such as the two body
// functions, the two labels and the two text numbers have the same type, so swapping them would
// still compile.
const Variant kEmail{&CredentialEntry::authorizationEmail,
                     &ServiceReply::authorizationEmail,
                     &ServiceSession::credentialChangeEmailPath,
                     &ServiceSession::credentialNewEmail,
                     &ServiceSession::ContactEmailRequestBody,
                     &ServiceSession::ContactEmailConfirmBody,
                     "ChangeAuthEmail_Step1",
                     "ChangeAuthEmail_Step2",
                     266,
                     277};

const Variant kPhone{&CredentialEntry::authorizationPhone,
                     &ServiceReply::authorizationPhone,
                     &ServiceSession::credentialChangePhonePath,
                     &ServiceSession::credentialNewPhone,
                     &ServiceSession::ContactPhoneRequestBody,
                     &ServiceSession::ContactPhoneConfirmBody,
                     "ChangeAuthPhone_Step1",
                     "ChangeAuthPhone_Step2",
                     279,
                     278};

// How one exchange of the change ended.
enum class StepResult {
    kDone,
    kAgain,  // a wrong code or a refused contact: the codes are asked for again
    kNoReply,
    kRefused,
};

ContactChangeOutcome OutcomeOf(StepResult result) {
    // Meant for results that end the change. kDone and kAgain would also come out as kRefused, so
    // callers deal with those first.
    return result == StepResult::kNoReply ? ContactChangeOutcome::kNoReply : ContactChangeOutcome::kRefused;
}

CredentialEntry* FindEntry(ConfigRecord& record, const std::string& credentialID) {
    // Returns the first match, or null. The pointer leads into the record's own vector, so it is
    // good only while the record lives and certStorage is not resized.
    const auto it =
        std::find_if(record.certStorage.begin(), record.certStorage.end(),
                     [&](const CredentialEntry& entry) { return entry.agreementUUID == credentialID; });
    return it == record.certStorage.end() ? nullptr : &*it;
}

ServiceSession SessionFor(const ConfigRecord& record, const std::string& credentialID) {
    ServiceSession session = SignedInUserSession(record);
    session.credentialID = credentialID;
    return session;
}

void ShowInformation(UserInterface& ui, std::int32_t langId, int text) {
    ShowMessageBox(ui, LookupText(langId, text), LookupText(langId, texts::kInformationCaption),
                   MessageIcon::kInformation);
}

// One credential's change, from the contact step on.
class ContactChange {
  public:
    // The context, the user interface, the variant and the record are held by reference and must
    // outlive this object. The language is copied from the record once, so all messages of one
    // change use the same one.
    ContactChange(const Context& context, UserInterface& ui, CallWaiter* waiter, const Variant& variant,
                  const ConfigRecord& record, const std::string& credentialID)
        : m_context(context),
          m_ui(ui),
          m_waiter(waiter),
          m_variant(variant),
          m_record(record),
          m_langId(record.language.langId),
          m_session(SessionFor(record, credentialID)) {}

    // The current contact when the file has none: the service's, shown and not stored.
    std::optional<std::string> AskCurrentContact() {
        const std::optional<ServiceReply> reply =
            Call("genAuthInfoBody", m_session.credentialsInfoPath, m_session.AuthInfoBody());
        if (!reply) {
            return std::nullopt;
        }
        if (reply->error != 0) {
            ReportServiceError(m_ui, *reply, m_langId);
            return std::nullopt;
        }
        // An empty contact in a good reply still counts as an answer, and the contact dialog then
        // opens with an empty first field. Only a missing reply or an error gives no value.
        return (*reply).*m_variant.reported;
    }

    // Sends the new contact; on success the request id of the codes it sent is kept.
    StepResult Request(const std::string& newContact) {
        // The `.*` operator binds more loosely than `.`, so this assigns to the session field that
        // the variant names. It has to happen before the body is built, because the body function
        // takes no arguments and works from the session. Calling through a member pointer needs
        // the extra parentheses seen below.
        m_session.*m_variant.newContact = newContact;
        const std::optional<ServiceReply> reply =
            Call(m_variant.requestLabel, m_session.*m_variant.path, (m_session.*m_variant.requestBody)());
        if (!reply) {
            return StepResult::kNoReply;
        }
        if (reply->error != 0) {
            ReportRefusal(m_ui, m_variant.requestLabel, *reply, m_langId);
            return StepResult::kRefused;
        }
        // Kept in the session because the confirming step uses the same object and is handed
        // nothing but the codes.
        m_session.requestID = reply->responseID;
        ShowInformation(m_ui, m_langId, m_variant.codesSentText);
        return StepResult::kDone;
    }

    // Sends the two codes.
    StepResult Confirm(const ContactFields& codes) {
        // The first field holds the code sent to the old contact, the second the code sent to the
        // new one.
        m_session.credentialOtpOld = codes.first;
        m_session.credentialOtpNew = codes.second;
        const std::optional<ServiceReply> reply =
            Call(m_variant.confirmLabel, m_session.*m_variant.path, (m_session.*m_variant.confirmBody)());
        if (!reply) {
            return StepResult::kNoReply;
        }
        if (reply->error != 0) {
            ReportRefusal(m_ui, m_variant.confirmLabel, *reply, m_langId);
            // These answers leave the request standing, so the user may enter codes again without
            // new ones being sent. The refusal has already been reported above.
            const bool again = reply->error == kWrongCode || reply->error == kContactRefused;
            return again ? StepResult::kAgain : StepResult::kRefused;
        }
        return StepResult::kDone;
    }

    // Stores the contact in the entry as the file holds it now: what other windows saved since the
    // command began stays. Should the file have become unreadable, the record the command began with is
    // saved rather than the defaults.
    void Store(const std::string& credentialID, const std::string& newContact) {
        ConfigRecord record;
        if (!m_context.config.Load(record)) {
            record = m_record;
        }
        // An entry removed in the meantime is not created again, and nothing is saved. The message
        // still follows, because the service has accepted the change by then.
        if (CredentialEntry* entry = FindEntry(record, credentialID)) {
            entry->*m_variant.stored = newContact;
            // Unsaved, the next synchronisation brings the service's contact all the same.
            static_cast<void>(m_context.config.Save(record));
        }
        ShowInformation(m_ui, m_langId, m_variant.changedText);
    }

  private:
    std::optional<ServiceReply> Call(const char* label, const std::string& path,
                                     const web::json::value& body) {
        // All exchanges pass through here, with access authorization, the record from the start of
        // the command and the session as the calling step has filled it.
        return CallAndRead(m_ui, m_langId, [&] {
            return CallService(m_record, m_session, path, body, {AuthorizationKind::kAccess},
                               WaitingCall(label, m_waiter, m_langId));
        });
    }

    const Context& m_context;
    UserInterface& m_ui;
    CallWaiter* m_waiter;
    const Variant& m_variant;
    const ConfigRecord& m_record;
    const std::int32_t m_langId;
    ServiceSession m_session;
};

}  // namespace

ContactChangeResult ChangeCredentialContact(const Context& context, UserInterface& ui,
                                            ContactPrompts& prompts, CallWaiter* waiter, ContactKind kind,
                                            const std::string& credentialID, int row) {
    const Variant& variant = kind == ContactKind::kEmail ? kEmail : kPhone;
    ConfigRecord record;
    context.config.Load(record);
    const CredentialEntry* entry = FindEntry(record, credentialID);
    if (entry == nullptr) {
        WriteLog("Certificate not found: %i\n", row);
        return {ContactChangeOutcome::kNotFound, {}};
    }
    const std::int32_t langId = record.language.langId;
    ContactChange change(context, ui, waiter, variant, record, credentialID);

    // A copy, so that the service's answer can take its place below without touching the record.
    std::string current = entry->*variant.stored;
    if (current.empty()) {
        std::optional<std::string> reported = change.AskCurrentContact();
        if (!reported) {
            return {ContactChangeOutcome::kNoCurrent, {}};
        }
        current = std::move(*reported);
    }

    const ContactDialogAnswer contact = prompts.AskContact(kind, ContactStep::kContact, current, langId);
    if (contact.result != ContactDialogResult::kOk) {
        return {ContactChangeOutcome::kCancelled, {}};
    }
    // The first field only shows the current contact; the second is what the user entered. The
    // reference stays good because `contact` lives until the function returns.
    const std::string& newContact = contact.fields.second;

    // Each round of the outer loop is one request, and each round of the inner loop is one attempt
    // at its codes. If the user mistypes a code, the service answers 1004, Confirm gives kAgain
    // and the dialog opens again under the same request. If the user then chooses to resend, the
    // inner loop ends and Request runs a second time.
    for (;;) {
        const StepResult requested = change.Request(newContact);
        if (requested != StepResult::kDone) {
            return {OutcomeOf(requested), {}};
        }
        ContactDialogAnswer codes = prompts.AskContact(kind, ContactStep::kCodes, {}, langId);
        while (codes.result == ContactDialogResult::kOk) {
            const StepResult confirmed = change.Confirm(codes.fields);
            if (confirmed == StepResult::kDone) {
                change.Store(credentialID, newContact);
                return {ContactChangeOutcome::kChanged, newContact};
            }
            if (confirmed != StepResult::kAgain) {
                return {OutcomeOf(confirmed), {}};
            }
            codes = prompts.AskContact(kind, ContactStep::kCodes, {}, langId);
        }
        // The inner loop has ended without OK, so the answer is either cancel, which returns here,
        // or resend, which falls through to the next request.
        if (codes.result == ContactDialogResult::kCancel) {
            return {ContactChangeOutcome::kCancelled, {}};
        }
        // Resend: the same contact again; the new request id replaces the old one.
    }
}

}  // namespace halden
