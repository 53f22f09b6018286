#include "signin/QrLogin.h"

#include <cpprest/json.h>
#include <pplx/pplxtasks.h>

#include <optional>
#include <utility>

#include "base/Base64.h"
#include "config/ConfigRecord.h"
#include "config/Log.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ClientEnvironment.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "signin/LoginFlow.h"

namespace halden {

namespace {

constexpr char kSendLabel[] = "loginQR_sendRequest";
constexpr char kPollLabel[] = "getResultBody";

constexpr std::int32_t kNotScanned = 3035;
constexpr std::int32_t kNotConfirmed = 3037;
constexpr std::int32_t kUnknownCode = 3253;
constexpr std::int32_t kExpiredCode = 3254;

ConfigRecord LoadRecord(const Context& context) {
    // A file that cannot be read gives the defaults, as for every reader.
    ConfigRecord record;
    static_cast<void>(context.config.Load(record));
    return record;
}

ServiceSession QrSession(const Context& context, const ConfigRecord& record) {
    ServiceSession session;
    session.SetLanguage(record.language.langId);
    session.relyingParty = record.restAPI.channel_code;
    session.channelCredential = BuildChannelCredential(record, context.clock.Now());
    session.clientInfo.macAddr = GetMacAddressText();
    session.width = QrLogin::kImageSize;
    session.height = QrLogin::kImageSize;
    return session;
}

}  // namespace

struct QrLogin::PollAnswer {
    enum class Kind { kReplied, kNoReply, kCancelled, kFailed };
    Kind kind = Kind::kNoReply;
    ServiceReply reply;
    ConfigRecord record;  // as the poll read it: the language of its reports, the record a sign-in stores
};

QrLogin::QrLogin(Context context, UserInterface& ui, QrLoginView& view, std::unique_ptr<Ticker> ticker,
                 CallWaiter* waiter)
    : m_context(context),
      m_ui(ui),
      m_view(view),
      m_ticker(std::move(ticker)),
      m_waiter(waiter),
      m_cancel(std::make_unique<pplx::cancellation_token_source>()) {}

QrLogin::~QrLogin() {
    m_ticker->Stop();
    m_cancel->cancel();
    if (m_poll.joinable()) {
        m_poll.join();
    }
}

void QrLogin::Enter() {
    m_view.ShowPlaceholder();
    RequestCode();
}

void QrLogin::Leave() {
    m_ticker->Stop();
    m_cancel->cancel();
    ++m_generation;
    m_state = State::kIdle;
}

bool QrLogin::Renew() {
    if (m_state != State::kExpired) {
        return false;
    }
    m_view.ShowPlaceholder();
    RequestCode();
    return true;
}

void QrLogin::ReplaceCancellation() {
    // The poll still out belongs to a code that is no longer shown.
    m_cancel->cancel();
    m_cancel = std::make_unique<pplx::cancellation_token_source>();
}

void QrLogin::Stop(State state) {
    m_ticker->Stop();
    m_state = state;
}

void QrLogin::RequestCode() {
    m_ticker->Stop();
    ReplaceCancellation();
    const std::uint64_t generation = ++m_generation;
    m_state = State::kRequesting;
    m_code = {};

    const ConfigRecord record = LoadRecord(m_context);
    const std::int32_t langId = record.language.langId;
    const ServiceSession session = QrSession(m_context, record);
    const pplx::cancellation_token token = m_cancel->get_token();
    const std::optional<ServiceReply> answer = CallAndRead(m_ui, langId, [&] {
        CallSettings settings = WaitingCall(kSendLabel, m_waiter, langId);
        settings.cancellation = &token;
        return CallService(record, session, session.qrSendRequestPath, session.QrRequestBody(),
                           {AuthorizationKind::kChannel}, settings);
    });
    if (generation != m_generation) {
        return;  // QR mode was left while the request was out
    }
    if (!answer) {
        m_state = State::kStopped;
        return;
    }
    if (answer->error != 0) {
        m_state = State::kStopped;
        ReportRefusal(m_ui, kSendLabel, *answer, langId);
        return;
    }

    m_code = {answer->qrCodeUUID, answer->responseID};
    // A picture that cannot be shown still stands for a valid code: the phone cannot read it, but its
    // expiry brings the click that asks for a readable one.
    const std::optional<std::string> png = DecodeBase64Strict(answer->qrCode);
    if (!png || png->empty() || !m_view.ShowCode(*png)) {
        WriteLog("QR image could not be decoded\n");
        m_view.ShowPlaceholder();
    }
    m_state = State::kShowing;
    m_ticker->Start(kPollPeriod, [this] { Tick(); });
}

void QrLogin::Tick() {
    if (m_state != State::kShowing || m_polling) {
        return;
    }
    if (m_poll.joinable()) {
        m_poll.join();
    }
    m_polling = true;
    m_poll = std::thread([this, code = m_code, token = m_cancel->get_token(), generation = m_generation,
                          alive = std::weak_ptr<int>(m_alive)] {
        PollAnswer answer;
        answer.record = LoadRecord(m_context);
        try {
            ServiceSession session = QrSession(m_context, answer.record);
            session.qrCodeUUID = code.qrCodeUUID;
            session.requestID = code.requestID;
            // The poll goes out every few seconds behind the dialog: no please-wait window over it.
            CallSettings settings;
            settings.label = kPollLabel;
            settings.cancellation = &token;
            const std::optional<web::json::value> json =
                CallService(answer.record, session, session.qrGetResultPath, session.QrResultBody(),
                            {AuthorizationKind::kChannel}, settings);
            if (json) {
                ParseReply(answer.reply, *json);
                answer.kind = PollAnswer::Kind::kReplied;
            }
        } catch (const CallCancelled& cancelled) {
            LogCallException(cancelled);
            answer.kind = PollAnswer::Kind::kCancelled;
        } catch (const std::exception& error) {
            LogCallException(error);
            answer.kind = PollAnswer::Kind::kFailed;
        }
        m_view.Post([this, alive, generation, answer = std::move(answer)] {
            if (!alive.expired()) {
                OnPollAnswer(generation, answer);
            }
        });
    });
}

void QrLogin::OnPollAnswer(std::uint64_t generation, const PollAnswer& answer) {
    m_poll.join();  // it has handed its answer over and ends
    m_polling = false;
    if (generation != m_generation || m_state != State::kShowing) {
        return;  // for a code no longer shown; a cancelled one has written its log line
    }
    const std::int32_t langId = answer.record.language.langId;
    switch (answer.kind) {
        case PollAnswer::Kind::kNoReply:
            return;  // the next tick asks again
        case PollAnswer::Kind::kCancelled:
            Stop(State::kStopped);  // the program is ending
            return;
        case PollAnswer::Kind::kFailed:
            Stop(State::kStopped);
            ReportNoReply(m_ui, langId);
            return;
        case PollAnswer::Kind::kReplied:
            break;
    }

    const ServiceReply& reply = answer.reply;
    switch (reply.error) {
        case kNotScanned:
        case kNotConfirmed:
            return;
        case kUnknownCode:
        case kExpiredCode:
            Stop(State::kExpired);
            m_view.ShowExpired();
            return;
        case 0:
            break;
        default:
            Stop(State::kStopped);
            ReportRefusal(m_ui, kPollLabel, reply, langId);
            return;
    }
    if (!CarriesSignIn(reply)) {
        Stop(State::kStopped);
        ReportNoReply(m_ui, langId);
        return;
    }
    Stop(State::kSignedIn);
    ConfigRecord record = answer.record;
    // Signed in for this run either way; an unsaved sign-in makes the next start ask again.
    static_cast<void>(StoreSignIn(m_context, record, reply));
    m_view.SignedIn();
}

}  // namespace halden
