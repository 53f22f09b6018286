/*
 * Carries a passphrase change or reset from the confirming question to the last reply of the
 * service. RunPassphraseOperation checks the target, asks the question, reloads and refreshes the
 * record, and hands one PassphraseExchanges to Change or Reset. Both write what the user typed
 * into the shared session, build the request body from it, send it and let Judge decide between
 * finishing, asking again and giving up. Reset first has to obtain a request id, which its
 * confirming calls then carry.
 */
#include "credentials/PassphraseOperations.h"

#include <cpprest/json.h>

#include <optional>

#include "base/TextFormat.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "session/ResetPrompt.h"
#include "session/SessionFlows.h"
#include "session/TokenRefresh.h"

namespace halden {

namespace {

constexpr int kTextResetCaption = 41;
constexpr int kTextCurrentPassphrase = 45;
constexpr int kTextNewPassphrase = 46;
constexpr int kTextConfirmPassphrase = 47;
constexpr int kTextChangeCaption = 48;
constexpr int kTextCode = 118;
constexpr int kTextChanged = 231;
constexpr int kTextChangeQuestion = 244;
constexpr int kTextCodeSent = 266;
constexpr int kTextResetQuestion = 268;
constexpr int kTextReset = 276;

// Judge lets the user try again after these two errors; any other nonzero error ends the command.
constexpr std::int32_t kWrongSecret = 1004;
constexpr std::int32_t kRefusedByPolicy = 3043;  // the new passphrase: the user may choose another

// Each of these names labels the waiting call and also names the operation when a refusal is
// reported, so Change and Reset pass the same constant to both.
constexpr char kChangeOperation[] = "Change Passphrase";
constexpr char kRequestOperation[] = "ResetPP_Step1";
constexpr char kConfirmOperation[] = "ResetPP_Step2";

// The exchanges of one command, with the session and the record they are made from.
class PassphraseExchanges {
  public:
    // The session is built from m_record, not from the parameter, which has been moved from by
    // then. This relies on m_record being declared before m_session, because members are
    // initialised in declaration order.
    PassphraseExchanges(UserInterface& ui, CallWaiter* waiter, ConfigRecord record, std::string credentialID)
        : m_ui(ui), m_waiter(waiter), m_record(std::move(record)), m_session(SignedInUserSession(m_record)) {
        m_session.credentialID = std::move(credentialID);
    }

    std::int32_t langId() const { return m_record.language.langId; }
    // Handed out by reference: Call sends with this same session, so the fields that Change and
    // Reset set here take effect without being passed back.
    ServiceSession& session() { return m_session; }

    // An empty result means there is no reply to judge. A reply that is returned may still carry a
    // nonzero error, which the caller has to check. The body is built before the call, so the
    // session fields it uses must be set first.
    std::optional<ServiceReply> Call(const std::string& path, const web::json::value& body,
                                     const char* label) {
        return CallAndRead(m_ui, langId(), [&] {
            return CallService(m_record, m_session, path, body, {AuthorizationKind::kAccess},
                               WaitingCall(label, m_waiter, langId()));
        });
    }

    std::string Text(int number) const { return LookupText(langId(), number); }

    void ShowDone(int number) {
        ShowMessageBox(m_ui, Text(number), Text(texts::kInformationCaption), MessageIcon::kInformation);
    }

  private:
    UserInterface& m_ui;
    CallWaiter* m_waiter;
    ConfigRecord m_record;
    ServiceSession m_session;
};

// What the reply of a step that the user may try again tells the loop.
enum class Verdict { kDone, kAgain, kStop };

// Reports every refusal before sorting it, so callers show nothing more themselves. For example,
// error 0 gives kDone without a message, 1004 is reported and gives kAgain, and 1005 is reported
// and gives kStop.
Verdict Judge(UserInterface& ui, const char* operation, const ServiceReply& reply, std::int32_t langId) {
    if (reply.error == 0) {
        return Verdict::kDone;
    }
    ReportRefusal(ui, operation, reply, langId);
    return reply.error == kWrongSecret || reply.error == kRefusedByPolicy ? Verdict::kAgain : Verdict::kStop;
}

// The two dialogs differ in mode, caption and first field, which takes the current passphrase for
// a change and the code for a reset; the two fields for the new passphrase are the same.
ResetPromptRequest DialogOf(PassphraseOperation operation, const PassphraseExchanges& exchanges) {
    const bool change = operation == PassphraseOperation::kChange;
    return {change ? ResetPromptMode::kSecret : ResetPromptMode::kCode,
            exchanges.Text(change ? kTextChangeCaption : kTextResetCaption),
            exchanges.Text(change ? kTextCurrentPassphrase : kTextCode), exchanges.Text(kTextNewPassphrase),
            exchanges.Text(kTextConfirmPassphrase)};
}

// Loops until the service accepts, refuses for good or does not reply, or the user cancels. Each
// round asks for all the secrets again and overwrites those of the round before in the session.
PassphraseOutcome Change(UserInterface& ui, ResetPrompt& prompt, PassphraseExchanges& exchanges) {
    ServiceSession& session = exchanges.session();
    for (;;) {
        const std::optional<ResetPromptAnswer> typed =
            prompt.Ask(DialogOf(PassphraseOperation::kChange, exchanges));
        if (!typed) {
            return PassphraseOutcome::kCancelled;
        }
        session.oldPassphrase = typed->first;
        session.newPassphrase = typed->newSecret;
        const std::optional<ServiceReply> answer =
            exchanges.Call(session.changePassphrasePath, session.ChangePassphraseBody(), kChangeOperation);
        if (!answer) {
            return PassphraseOutcome::kNoReply;
        }
        switch (Judge(ui, kChangeOperation, *answer, exchanges.langId())) {
            case Verdict::kDone:
                exchanges.ShowDone(kTextChanged);
                return PassphraseOutcome::kDone;
            case Verdict::kStop:
                return PassphraseOutcome::kRefused;
            case Verdict::kAgain:
                // Leaves only the switch, so the loop opens the dialog again.
                break;
        }
    }
}

// Works in two steps: one request, made once, and then a confirmation that may be repeated. A
// refusal of the first step is final whatever its error number, as the user has typed nothing yet
// that could be corrected.
PassphraseOutcome Reset(UserInterface& ui, ResetPrompt& prompt, PassphraseExchanges& exchanges) {
    ServiceSession& session = exchanges.session();
    const std::optional<ServiceReply> request =
        exchanges.Call(session.resetPassphrasePath, session.ResetPassphraseRequestBody(), kRequestOperation);
    if (!request) {
        return PassphraseOutcome::kNoReply;
    }
    if (request->error != 0) {
        ReportRefusal(ui, kRequestOperation, *request, exchanges.langId());
        return PassphraseOutcome::kRefused;
    }
    // Set once before the loop, so every further attempt confirms the same request and no new one
    // is made.
    session.requestID = request->responseID;
    exchanges.ShowDone(kTextCodeSent);

    for (;;) {
        const std::optional<ResetPromptAnswer> typed =
            prompt.Ask(DialogOf(PassphraseOperation::kReset, exchanges));
        if (!typed) {
            return PassphraseOutcome::kCancelled;
        }
        session.oldPassphrase = typed->first;  // sent as the authorize code
        session.newPassphrase = typed->newSecret;
        const std::optional<ServiceReply> answer = exchanges.Call(
            session.resetPassphrasePath, session.ResetPassphraseConfirmBody(), kConfirmOperation);
        if (!answer) {
            return PassphraseOutcome::kNoReply;
        }
        switch (Judge(ui, kConfirmOperation, *answer, exchanges.langId())) {
            case Verdict::kDone:
                exchanges.ShowDone(kTextReset);
                return PassphraseOutcome::kDone;
            case Verdict::kStop:
                return PassphraseOutcome::kRefused;
            case Verdict::kAgain:
                break;
        }
    }
}

}  // namespace

PassphraseOutcome RunPassphraseOperation(const Context& context, UserInterface& ui, ResetPrompt& prompt,
                                         CallWaiter* waiter, PassphraseOperation operation,
                                         const PassphraseTarget& target) {
    const ConfigRecord& page = target.pageRecord;
    // Tested before the cast below, which would turn -1 into a huge index. A negative index ends
    // quietly, while one past the end is logged: with three stored credentials, 3 is the first to
    // be logged.
    if (target.storageIndex < 0) {
        return PassphraseOutcome::kNotStarted;
    }
    if (static_cast<std::size_t>(target.storageIndex) >= page.certStorage.size()) {
        WriteLog("Certificate not found: %i\n", target.storageIndex);
        return PassphraseOutcome::kNotStarted;
    }
    const std::int32_t langId = page.language.langId;
    const int question = operation == PassphraseOperation::kChange ? kTextChangeQuestion : kTextResetQuestion;
    const MessageResult answer = ShowMessageBox(
        ui, FormatText(LookupText(langId, question), {target.commonName}),
        LookupText(langId, texts::kQuestionCaption), MessageIcon::kQuestion, MessageButtons::kYesNo);
    if (answer != MessageResult::kYes) {
        return PassphraseOutcome::kNotStarted;
    }

    // The credential is the one the page shows; the tokens are those of the file now, which another
    // window may have refreshed since the page was filled.
    ConfigRecord record;
    // When the file cannot be loaded, the page's own copy serves instead.
    if (!context.config.Load(record)) {
        record = page;
    }
    // Comes before the exchanges are built, because they copy the record and would otherwise keep
    // the tokens from before the refresh.
    if (RefreshForPage(context, record, ui, waiter) == RefreshVerdict::kEndWindow) {
        return PassphraseOutcome::kRefreshFailed;
    }
    // The id is taken from the page's record, since storageIndex counts in that list; the list in
    // the reloaded record may have changed, and the same index could name another credential
    // there.
    PassphraseExchanges exchanges(ui, waiter, record, page.certStorage[target.storageIndex].agreementUUID);
    return operation == PassphraseOperation::kChange ? Change(ui, prompt, exchanges)
                                                     : Reset(ui, prompt, exchanges);
}

}  // namespace halden
