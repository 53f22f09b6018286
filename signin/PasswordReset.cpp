#include "signin/PasswordReset.h"

#include <cpprest/json.h>

#include <utility>

#include "base/Text.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "session/ResetPrompt.h"

namespace halden {

namespace {

constexpr int kTextCodeSent = 266;
constexpr int kTextPasswordReset = 252;
// The label of the relying-party login's log line; the reset request logs a status line instead.
constexpr char kLoginLabel[] = "Login";
constexpr char kRequestLabel[] = "";
// The operations whose refusal rules the two reset steps follow.
constexpr char kRequestOperation[] = "resetPw request";
constexpr char kConfirmOperation[] = "resetPw step2";

// A wrong code (1004) or a wrong code or password (3000, 3073): the request stays open for another try.
bool CodeMayBeTypedAgain(std::int32_t error) {
    return error == 1004 || error == 3000 || error == 3073;
}

}  // namespace

PasswordReset::PasswordReset(const Context& context, ConfigRecord record, UserInterface& ui,
                             ResetPrompt& prompt, CallWaiter* waiter)
    : m_context(context), m_record(std::move(record)), m_ui(ui), m_prompt(prompt), m_waiter(waiter) {}

PasswordResetOutcome PasswordReset::Run(const std::string& userName, const std::string& userType) {
    ConfigRecord fresh;
    if (m_context.config.Load(fresh)) {
        m_record = std::move(fresh);
    }
    const std::optional<std::string> token = RelyingPartyToken();
    if (!token) {
        return PasswordResetOutcome::kNoReply;
    }
    if (token->empty()) {
        return PasswordResetOutcome::kRefused;
    }

    const std::int32_t langId = m_record.language.langId;
    ServiceSession session;
    session.SetLanguage(langId);
    session.relyingParty = m_record.restAPI.channel_code;
    session.tokenType = m_record.restAPI.tokenType;
    session.accessToken = *token;
    session.user = std::string(Trim(userName));
    session.userType = userType;
    const std::optional<ServiceReply> answer = CallAndRead(m_ui, langId, [&] {
        return CallService(m_record, session, session.resetPasswordPath, session.ResetPasswordRequestBody(),
                           {AuthorizationKind::kAccess}, WaitingCall(kRequestLabel, m_waiter, langId));
    });
    if (!answer) {
        return PasswordResetOutcome::kNoReply;
    }
    if (answer->error != 0) {
        ReportRefusal(m_ui, kRequestOperation, *answer, langId);
        return PasswordResetOutcome::kRefused;
    }
    session.requestID = answer->responseID;
    ShowMessageBox(m_ui, LookupText(langId, kTextCodeSent), LookupText(langId, texts::kInformationCaption),
                   MessageIcon::kInformation);
    return ConfirmWithCodes(session);
}

// The access token of a login of the relying party alone; empty after a refusal, which has been reported,
// and nothing after no reply.
std::optional<std::string> PasswordReset::RelyingPartyToken() {
    const std::int32_t langId = m_record.language.langId;
    ServiceSession session;
    session.SetLanguage(langId);
    session.relyingParty = m_record.restAPI.channel_code;
    session.channelCredential = BuildChannelCredential(m_record);
    const std::optional<ServiceReply> answer = CallAndRead(m_ui, langId, [&] {
        return CallService(m_record, session, session.loginPath, session.LoginBody(),
                           {AuthorizationKind::kChannel}, WaitingCall(kLoginLabel, m_waiter, langId));
    });
    if (!answer) {
        return std::nullopt;
    }
    if (answer->error != 0) {
        ReportServiceError(m_ui, *answer, langId);
        return std::string();
    }
    // Without a token the next request could only be refused: as good as no reply.
    if (answer->accessToken.empty()) {
        ReportNoReply(m_ui, langId);
        return std::nullopt;
    }
    return answer->accessToken;
}

PasswordResetOutcome PasswordReset::ConfirmWithCodes(ServiceSession& session) {
    const std::int32_t langId = m_record.language.langId;
    for (;;) {
        // A fresh dialog each time: nothing typed before comes back.
        const std::optional<ResetPromptAnswer> typed = m_prompt.Ask({ResetPromptMode::kCode, {}, {}, {}, {}});
        if (!typed) {
            return PasswordResetOutcome::kCancelled;
        }
        session.oldPassword = typed->first;  // sent as the authorize code
        session.newPassword = typed->newSecret;
        const std::optional<ServiceReply> answer = CallAndRead(m_ui, langId, [&] {
            return CallService(m_record, session, session.resetPasswordPath,
                               session.ResetPasswordConfirmBody(), {AuthorizationKind::kAccess},
                               WaitingCall(kConfirmOperation, m_waiter, langId));
        });
        if (!answer) {
            return PasswordResetOutcome::kNoReply;
        }
        if (answer->error == 0) {
            ShowMessageBox(m_ui, LookupText(langId, kTextPasswordReset),
                           LookupText(langId, texts::kInformationCaption), MessageIcon::kInformation);
            return PasswordResetOutcome::kReset;
        }
        ReportRefusal(m_ui, kConfirmOperation, *answer, langId);
        if (!CodeMayBeTypedAgain(answer->error)) {
            return PasswordResetOutcome::kRefused;
        }
    }
}

}  // namespace halden
