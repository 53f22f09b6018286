/*
 * Takes a user from a typed name to a stored sign-in. Run checks the name, Ask learns from the
 * service which second factor applies, and AskAndSignIn gets the password and picks the password
 * or the approval path. Both paths reload the configuration, build a fresh ServiceSession from it,
 * and pass a reply with an access token to StoreSignIn. m_record is the shared state: language,
 * channel and credentials come from it, so a session has to be built after the reload and not
 * before. Failures that the user can correct return kStay.
 */
#include "signin/LoginFlow.h"

#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <pplx/pplxtasks.h>

#include <algorithm>
#include <utility>

#include "base/LocalTime.h"
#include "base/LogExcerpt.h"
#include "base/Text.h"
#include "base/TextFormat.h"
#include "base/Utf8.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ClientEnvironment.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "session/TokenRefresh.h"
#include "signin/Approval.h"

namespace halden {

namespace {

constexpr int kTextEmptyUserName = 205;
constexpr int kTextPasswordRequired = 238;
constexpr int kTextPasswordLength = 239;
constexpr int kTextUnsupportedMethod = 296;
constexpr std::size_t kMinPassword = 6;
constexpr std::size_t kMaxPassword = 32;
constexpr std::int32_t kRejectedOnApp = 3039;

// The operation whose refusal rules a sign-in follows.
constexpr char kSignInOperation[] = "Login";

// The caption is the error text whichever icon is passed, so a warning carries it too.
void ShowText(UserInterface& ui, std::int32_t langId, const std::string& message, MessageIcon icon) {
    ShowMessageBox(ui, message, LookupText(langId, texts::kErrorCaption), icon);
}

// Looks the code up in the lists of all rules for the sign-in operation; SignInWithApproval uses
// the answer to choose how a refusal is shown.
bool HasSignInRule(std::int32_t code) {
    const auto& rules = RefusalRules(kSignInOperation);
    return std::any_of(rules.begin(), rules.end(), [code](const RefusalRule& rule) {
        return std::find(rule.codes.begin(), rule.codes.end(), code) != rule.codes.end();
    });
}

}  // namespace

// Both limits are inclusive, so lengths 6 and 32 pass while 5 and 33 do not. The length is that of
// Utf16Length and not password.size(), which would count bytes.
bool PasswordLengthAccepted(const std::string& password) {
    const std::size_t length = platform::Utf16Length(password);
    return length >= kMinPassword && length <= kMaxPassword;
}

std::string PasswordLengthMessage(std::int32_t langId) {
    return FormatText(LookupText(langId, kTextPasswordLength),
                      {static_cast<int>(kMinPassword), static_cast<int>(kMaxPassword)});
}

LoginFlow::LoginFlow(const Context& context, ConfigRecord record, UserInterface& ui, LoginPrompts& prompts,
                     CallWaiter* waiter)
    : m_context(context), m_record(std::move(record)), m_ui(ui), m_prompts(prompts), m_waiter(waiter) {}

LoginOutcome LoginFlow::Run(const std::string& userName, const std::string& userType) {
    const std::int32_t langId = m_record.language.langId;
    // Trimming comes before the empty check, so a name of blanks alone is turned down without a
    // call to the service.
    m_userName = std::string(Trim(userName));
    m_userType = userType;
    if (m_userName.empty()) {
        ShowText(m_ui, langId, LookupText(langId, kTextEmptyUserName), MessageIcon::kError);
        return LoginOutcome::kStay;
    }
    return Ask("preLoginBody", false);
}

// Asks one of two questions, chosen by `discovery`: pre-login first, then the method query if
// pre-login named no method. The second call passes true, which closes that branch, so the
// recursion is one level deep at most. A method still empty after it ends in the
// unsupported-method message.
LoginOutcome LoginFlow::Ask(const char* label, bool discovery) {
    const std::int32_t langId = m_record.language.langId;
    // No password has been asked for at this point, so the session carries an empty one.
    const ServiceSession session = Session("");
    const std::optional<ServiceReply> answer = CallAndRead(m_ui, langId, [&] {
        const std::string& path = discovery ? session.twoFactorMethodPath : session.preLoginPath;
        return CallService(
            m_record, session, path, discovery ? session.TwoFactorBody() : session.PreLoginBody(),
            {AuthorizationKind::kChannel}, WaitingCall(label, m_waiter, m_record.language.langId));
    });
    if (!answer) {
        return LoginOutcome::kStay;
    }
    const ServiceReply& reply = *answer;
    if (reply.error != 0) {
        ShowSignInError(m_ui, reply, langId);
        return LoginOutcome::kStay;
    }

    const std::string& method = reply.twoFactorMethod;
    if (method.empty() && !discovery) {
        // The service did not say at pre-login: ask it, with the file as it is now.
        ReloadRecord();
        return Ask("getTwoFactorMethod", true);
    }
    // Compared exactly: any other spelling is a method this client does not support.
    if (method == "NONE") {
        return AskAndSignIn(false);
    }
    if (method == "ZAMET") {
        return AskAndSignIn(true);
    }
    ShowText(m_ui, langId, FormatText(LookupText(langId, kTextUnsupportedMethod), {method}),
             MessageIcon::kWarning);
    return LoginOutcome::kStay;
}

// The password and `approvalRequired` together choose the path. Without approval, an empty
// password leads to the approval sign-in and a filled one to the password sign-in. With approval,
// an empty password is refused and a filled one goes along with the approval request. The length
// is checked only for a filled password, since an empty one has its own meaning.
LoginOutcome LoginFlow::AskAndSignIn(bool approvalRequired) {
    const PasswordAnswer answer = m_prompts.AskPassword();
    if (answer.choice == PasswordChoice::kCancelled) {
        return LoginOutcome::kCancelled;
    }
    if (answer.choice == PasswordChoice::kForgotPassword) {
        return LoginOutcome::kResetPassword;
    }

    const std::int32_t langId = m_record.language.langId;
    if (answer.password.empty()) {
        // "Login by ZAMET": without a second factor the app alone confirms; with the app as the second
        // factor the password is still needed.
        if (!approvalRequired) {
            return SignInWithApproval("");
        }
        ShowText(m_ui, langId, LookupText(langId, kTextPasswordRequired), MessageIcon::kError);
        return LoginOutcome::kStay;
    }
    if (!PasswordLengthAccepted(answer.password)) {
        ShowText(m_ui, langId, PasswordLengthMessage(langId), MessageIcon::kError);
        return LoginOutcome::kStay;
    }
    return approvalRequired ? SignInWithApproval(answer.password) : SignInWithPassword(answer.password);
}

LoginOutcome LoginFlow::SignInWithPassword(const std::string& password) {
    // The password prompt may have stood open for a while, so the file is read again first.
    // Language and session are taken after it, because both depend on the record.
    ReloadRecord();
    const std::int32_t langId = m_record.language.langId;
    const ServiceSession session = Session(password);
    const std::optional<ServiceReply> answer = CallAndRead(m_ui, langId, [&] {
        return CallService(m_record, session, session.loginPath, session.LoginBody(),
                           {AuthorizationKind::kChannel, AuthorizationKind::kUser},
                           WaitingCall(kSignInOperation, m_waiter, m_record.language.langId));
    });
    if (!answer) {
        return LoginOutcome::kStay;
    }
    const ServiceReply& reply = *answer;
    if (reply.error != 0) {
        ShowSignInError(m_ui, reply, langId);
        return LoginOutcome::kStay;
    }
    // A reply without an error is not enough: nothing is stored and kSignedIn is not returned
    // unless there is an access token.
    if (!CarriesSignIn(reply)) {
        ReportNoReply(m_ui, langId);
        return LoginOutcome::kStay;
    }
    // Signed in for this run either way; an unsaved sign-in makes the next start ask again.
    static_cast<void>(StoreSignIn(m_context, m_record, reply));
    return LoginOutcome::kSignedIn;
}

LoginOutcome LoginFlow::SignInWithApproval(const std::string& password) {
    ReloadRecord();
    const std::int32_t langId = m_record.language.langId;
    // Not const, unlike the other sessions: PrepareApproval fills in its approval fields before
    // the lambda below copies it.
    ServiceSession session = Session(password);
    const std::string code = PrepareApproval(session, langId);
    // The lambda captures this copy and the session by value. ApprovalWait runs the exchange on a
    // worker, which therefore shares neither of them with this object.
    const ConfigRecord record = m_record;
    const ApprovalWaitResult result =
        m_prompts.RunApprovalWait(LookupText(langId, texts::kProgramTitle), code,
                                  [record, session](const pplx::cancellation_token& cancel) {
                                      return SendApprovalSignIn(record, session, cancel);
                                  });

    // No reply ends as kCancelled here and differs from a cancel only by the log line, whereas
    // SignInWithPassword answers a missing reply with kStay.
    switch (result.status) {
        case ApprovalStatus::kNoReply:
            WriteLog("Waiting dialog cancelled\n");
            return LoginOutcome::kCancelled;
        case ApprovalStatus::kCancelled:
            return LoginOutcome::kCancelled;
        case ApprovalStatus::kReplied:
            break;
    }

    const ServiceReply& reply = result.reply;
    if (reply.error == 0 && !CarriesSignIn(reply)) {
        ReportNoReply(m_ui, langId);
        return LoginOutcome::kStay;
    }
    if (reply.error == 0) {
        WriteLog("Accepted on ZAMET Mobile App\n");
        // As for the password sign-in: this run goes on signed in.
        static_cast<void>(StoreSignIn(m_context, m_record, reply));
        return LoginOutcome::kSignedIn;
    }
    // Refusals take one of three ways. A rejection in the app shows the service's own description,
    // a code that has a sign-in rule goes through ShowSignInError, and any other code shows the
    // description again. The rejection is tested first, so it keeps its own log line even if a
    // rule should list its code.
    if (reply.error == kRejectedOnApp) {
        WriteLog("User cancell on ZAMET Mobile App\n");
        WriteLog("responseCode: %i, errorDescription: %s\n", reply.error,
                 LogExcerpt(reply.errorDescription).c_str());
        ShowText(m_ui, langId, reply.errorDescription, MessageIcon::kError);
    } else if (HasSignInRule(reply.error)) {
        ShowSignInError(m_ui, reply, langId);
    } else {
        WriteLog("responseCode: %i, errorDescription: %s\n", reply.error,
                 LogExcerpt(reply.errorDescription).c_str());
        ShowText(m_ui, langId, reply.errorDescription, MessageIcon::kError);
    }
    return LoginOutcome::kStay;
}

// Builds a new session for each call from the current record and the trimmed name. Changes to
// m_record made afterwards do not reach a session that already exists, so callers reload first.
ServiceSession LoginFlow::Session(const std::string& password) const {
    ServiceSession session;
    session.user = m_userName;
    session.userType = m_userType;
    session.password = password;
    session.SetLanguage(m_record.language.langId);
    session.relyingParty = m_record.restAPI.channel_code;
    session.channelCredential = BuildChannelCredential(m_record);
    session.clientInfo.macAddr = GetMacAddressText();
    return session;
}

void LoginFlow::ReloadRecord() {
    // A file that cannot be read leaves the dialog's copy as it was.
    ConfigRecord fresh;
    if (m_context.config.Load(fresh)) {
        m_record = std::move(fresh);
    }
}

// Turns each standard exception into a status, because it runs on the wait's worker thread and the
// caller decides by status alone. It uses only its arguments and no LoginFlow, so the thread does
// not depend on that object.
ApprovalWaitResult SendApprovalSignIn(const ConfigRecord& record, const ServiceSession& session,
                                      const pplx::cancellation_token& cancel) {
    ApprovalWaitResult result;
    try {
        // The approval window is the wait: no please-wait window, and no label.
        CallSettings settings;
        // Only the address is kept, so the token has to outlive the call; as the caller's argument
        // it does.
        settings.cancellation = &cancel;
        const auto json = CallService(record, session, session.loginPath, session.ApprovalBody(),
                                      {AuthorizationKind::kChannel, AuthorizationKind::kUser}, settings);
        if (!json) {
            result.status = ApprovalStatus::kNoReply;
            return result;
        }
        ParseReply(result.reply, *json);
        // Set after parsing, so a reply that makes ParseReply throw is not reported as kReplied.
        result.status = ApprovalStatus::kReplied;
    } catch (const web::http::http_exception&) {
        // http_exception derives from std::exception, so its handler has to stand before the
        // general one; otherwise a failed connection would count as a cancel.
        result.status = ApprovalStatus::kNoReply;
    } catch (const std::exception&) {
        result.status = ApprovalStatus::kCancelled;
    }
    return result;
}

bool CarriesSignIn(const ServiceReply& reply) {
    if (reply.accessToken.empty()) {
        WriteLog("Sign-in reply without an access token\n");
        return false;
    }
    return true;
}

// Writes the sign-in into the caller's record first and saves last. When the save fails the
// function returns false, but the record in memory already holds the new tokens and owner, which
// is why both sign-in paths can go on without the file.
bool StoreSignIn(const Context& context, ConfigRecord& record, const ServiceReply& reply) {
    // A sign-in that the owner cache lets live for a while needs no login at the next start.
    if (record.cache.owner_cacheEnable && record.cache.owner_timeCache != 0) {
        record.cache.requireLogin = false;
    }
    // The identification fields come from "owner/info" and belong to whoever signed in before: another
    // user's sign-in drops them, so the owner page asks again instead of showing a stranger's number.
    if (record.restAPI.owner_email != reply.ownerInfo.email ||
        record.restAPI.owner_fullname != reply.ownerInfo.fullName) {
        record.restAPI.owner_Type.clear();
        record.restAPI.owner_id.clear();
        record.restAPI.owner_idType.clear();
    }
    record.restAPI.loginedTime = FormatLocalTime(context.clock.Now());
    record.restAPI.lifeTime = reply.expiresIn;
    record.restAPI.accessToken = reply.accessToken;
    record.restAPI.refreshToken = reply.refreshToken;
    record.restAPI.owner_fullname = reply.ownerInfo.fullName;
    record.restAPI.owner_email = reply.ownerInfo.email;
    record.restAPI.owner_phoneNo = reply.ownerInfo.phone;
    record.restAPI.ssoEnabled = false;
    return context.config.Save(record);
}

// Fixes the operation to the sign-in one, so the pre-login questions and both sign-in paths follow
// the same refusal rules.
void ShowSignInError(UserInterface& ui, const ServiceReply& reply, std::int32_t langId) {
    ReportRefusal(ui, kSignInOperation, reply, langId);
}

}  // namespace halden
