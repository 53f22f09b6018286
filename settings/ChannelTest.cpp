/*
 * Tries out a channel by signing in with the typed fields, in steps that each end the test when
 * they fail: the blank check, the credential built locally, the exchange and the service's
 * verdict. A throwaway record carries the fields into the credential and the call, and the context
 * is used only for its clock.
 */
#include "settings/ChannelTest.h"

#include <cpprest/json.h>

#include <optional>
#include <string>

#include "base/Text.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"

namespace halden {

namespace {

constexpr int kTextAccepted = 288;
constexpr int kTextEmptyField = 289;
constexpr int kTextBadContainer = 290;

// Trims only for the comparison: a field of blanks counts as empty, but the fields themselves go
// on untrimmed.
bool AnyFieldEmpty(const ChannelFields& fields) {
    for (const std::string* field :
         {&fields.serviceUrl, &fields.channelCode, &fields.channelSig, &fields.channelUsername,
          &fields.channelUserpw, &fields.p12Data, &fields.p12Password}) {
        if (Trim(*field).empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

ChannelTestOutcome TestChannel(const Context& context, UserInterface& ui, CallWaiter* waiter,
                               const ChannelFields& fields, std::int32_t langId) {
    const auto showError = [&](int text) {
        ShowMessageBox(ui, LookupText(langId, text), LookupText(langId, texts::kErrorCaption),
                       MessageIcon::kError);
    };
    if (AnyFieldEmpty(fields)) {
        showError(kTextEmptyField);
        return ChannelTestOutcome::kEmptyField;
    }

    // Only the fields count: the saved proxy, language and tokens stay out of the test.
    ConfigRecord record;
    StoreChannelFields(record, fields);
    ServiceSession session;
    session.channelCredential = BuildChannelCredential(record, context.clock.Now());
    // An empty credential means the container could not be used with its password, so the test
    // stops before anything is sent.
    if (session.channelCredential.empty()) {
        showError(kTextBadContainer);
        return ChannelTestOutcome::kBadContainer;
    }
    // This is the default language of a fresh record, which may differ from `langId`; the latter
    // serves the boxes and the waiting call.
    session.SetLanguage(record.language.langId);
    session.relyingParty = fields.channelCode;

    const std::optional<ServiceReply> answer = CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.loginPath, session.LoginBody(),
                           {AuthorizationKind::kChannel}, WaitingCall("genLoginBody", waiter, langId));
    });
    // No answer at all is kept apart from an answer that carries an error, which is the refusal
    // handled below.
    if (!answer) {
        return ChannelTestOutcome::kNoReply;
    }
    if (answer->error != 0) {
        ReportRefusal(ui, "genLoginBody", *answer, langId);
        return ChannelTestOutcome::kRefused;
    }
    // An error code of 0 is all that acceptance takes; the rest of the reply is not looked at.
    ShowMessageBox(ui, LookupText(langId, kTextAccepted), LookupText(langId, texts::kInformationCaption),
                   MessageIcon::kInformation);
    return ChannelTestOutcome::kAccepted;
}

}  // namespace halden
