/*
 * Answers the operations of the local service from a Scenario and an in-memory State. Handle()
 * checks the relying party, then Dispatch() runs the operation under m_mutex. A sign-in may leave
 * its responder in an Approval, which Control(), Tick() or ReleaseHeldRequests() takes out of the
 * state under the lock and answers after releasing it. The free functions for tokens, attempts,
 * pending changes and codes work on the State in their OperationContext, so their caller must hold
 * that lock. Reset() builds a new State from the scenario.
 */
#include "tools/localsvc/ServiceLogic.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "base/Hex.h"
#include "base/LocalTime.h"
#include "base/Text.h"
#include "localsvc_core_embedded.h"
#include "tools/localsvc/ChannelAuth.h"
#include "tools/localsvc/ServiceState.h"

namespace halden::localsvc {
namespace {

using web::json::value;

// The password, signature and certificate fall back to the embedded values one by one, so a
// scenario may replace just one of them. The code and username are taken as they stand.
ChannelAccount ChannelOf(const Scenario& scenario) {
    const ChannelSettings& c = scenario.channel;
    return ChannelAccount{
        c.code, c.username, c.userpw.empty() ? std::string(embedded::ChannelUserpw()) : c.userpw,
        c.sig.empty() ? std::string(embedded::ChannelSig()) : c.sig,
        c.certificatePem.empty() ? std::string(embedded::ChannelCertificate()) : c.certificatePem};
}

// Names the operations that are refused without a channel credential. A credential sent with
// another operation is still verified by Handle().
bool NeedsChannel(const std::string& operation) {
    return operation == "auth/preLogin" || operation == "auth/getTwoFactorMethod" ||
           operation.starts_with("qrCode/");
}

// Works in UTC, which the trailing Z states: time 0 gives 1970-01-01T00:00:00Z. That is 20
// characters, so the buffer has room to spare.
std::string Iso8601(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Reply NotFound() {
    return ErrorReply(codes::kInvalidRequest, "no such control operation", value::object(), 404);
}

}  // namespace

bool IsBearer(const std::string& scheme) {
    return EqualsIgnoringCase(scheme, "bearer");
}

// Relies on the body being an object that holds `key` as a string; nothing is checked here, so the
// caller must know it already. number() has the same precondition for integers.
std::string OperationContext::text(const char* key) const {
    return body.as_object().find(key)->second.as_string();
}

int OperationContext::number(const char* key) const {
    return body.as_object().find(key)->second.as_integer();
}

// Gives two hex digits for each byte, so RandomHex(8) is 16 characters long. Throws rather than
// return predictable output when the generator fails.
std::string RandomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return EncodeHex(raw, HexLetters::kLower);
}

std::string RandomDigits(int count) {
    std::string digits;
    while (static_cast<int>(digits.size()) < count) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) {
            throw std::runtime_error("no random bytes");
        }
        // A byte has 256 values, which 10 does not divide. 0 to 249 give each digit exactly 25
        // values, while 250 to 255 would favour 0 to 5, so those bytes are dropped and another is
        // drawn. For example, 137 gives '7'.
        if (byte < 250) {  // keeps the digits uniform
            digits += static_cast<char>('0' + byte % 10);
        }
    }
    return digits;
}

// The manager reads certificate dates as local time, and the service runs beside it.
std::string FormatServiceTime(std::time_t time) {
    return FormatLocalTime(time);
}

// Returns the refusal while a lock-out runs and nothing when an attempt may go on. With
// lockedUntil at 1000 and the time at 940 the reply reports 60 seconds; at 1000 the lock is over.
// Asking during the lock-out does not extend it.
std::optional<Reply> CheckLocked(AttemptCounter& counter, const OperationContext& context, int lockedCode) {
    const std::time_t now = context.now();
    if (counter.lockedUntil > now) {
        value extra = value::object();
        extra["tempLockoutDuration"] = value::number(static_cast<int>(counter.lockedUntil - now));
        return ErrorReply(lockedCode, "Too many failed attempts; temporarily locked", extra);
    }
    return std::nullopt;
}

// Records one wrong attempt and builds its reply. It does not look at lockedUntil, so
// CheckLocked() has to come first. With maxAttempts 5, the first four failures report 4, 3, 2 and
// 1 remaining, and the fifth starts the lock-out.
Reply CountFailure(AttemptCounter& counter, const OperationContext& context, int wrongCode, int lockedCode,
                   const std::string& what) {
    ++counter.failed;
    const int left = context.scenario.maxAttempts - counter.failed;
    if (left <= 0) {
        // Starting again from zero gives the full number of attempts once the lock-out ends;
        // otherwise the next single failure would lock again.
        counter.failed = 0;
        counter.lockedUntil = context.now() + context.scenario.lockoutSeconds;
        value extra = value::object();
        extra["tempLockoutDuration"] = value::number(context.scenario.lockoutSeconds);
        return ErrorReply(lockedCode, "Too many failed attempts; temporarily locked", extra);
    }
    value extra = value::object();
    extra["remainingCounter"] = value::number(left);
    return ErrorReply(wrongCode, what + " is incorrect", extra);
}

// Issues a fresh access and refresh token for the account and stores both under their own random
// text, which is how CheckAccessToken() finds them. The two share a session id. Tokens from
// earlier sign-ins are left in place.
Reply SignInReply(const OperationContext& context, const Account& account) {
    const std::string session = RandomHex(8);
    const std::string access = RandomHex(32);
    const std::string refresh = RandomHex(32);
    context.state.tokens[access] =
        Token{account.settings.user, false, session, context.now() + context.scenario.accessTokenSeconds};
    context.state.tokens[refresh] =
        Token{account.settings.user, true, session, context.now() + context.scenario.refreshTokenSeconds};
    value owner = value::object();
    owner["fullName"] = value::string(account.settings.fullname);
    owner["email"] = value::string(account.settings.email);
    owner["phone"] = value::string(account.settings.phone);
    value reply = value::object();
    reply["error"] = value::number(0);
    reply["errorDescription"] = value::string("Success");
    reply["accessToken"] = value::string(access);
    reply["refreshToken"] = value::string(refresh);
    reply["tokenType"] = value::string("Bearer");
    reply["expiresIn"] = value::number(context.scenario.accessTokenSeconds);
    reply["ownerInfo"] = owner;
    return JsonReply(reply);
}

// Finds the token sent with the request. On success `token` points into the state's map, so it may
// be used only while the lock is held and the entry exists; otherwise `refusal` holds the reply to
// send.
AccessCheck CheckAccessToken(const OperationContext& context, bool allowRelyingParty) {
    AccessCheck check;
    if (!context.auth.token || !IsBearer(context.auth.token->scheme)) {
        check.refusal = ErrorReply(codes::kUnauthorized, "An access token is required");
        return check;
    }
    const auto it = context.state.tokens.find(context.auth.token->value);
    // A minute of grace: the manager times its refresh by its own clock, from when the reply arrived.
    constexpr std::time_t kGraceSeconds = 60;
    // Refresh tokens are refused here, and a token with an empty user passes only when the caller
    // allows relying parties. With the grace, a token expiring at 1000 is accepted up to 1059 and
    // refused from 1060. All these cases get the same reply.
    if (it == context.state.tokens.end() || it->second.refresh ||
        it->second.expires + kGraceSeconds <= context.now() ||
        (it->second.user.empty() && !allowRelyingParty)) {
        check.refusal = ErrorReply(codes::kUnauthorized, "The access token is invalid or has expired");
        return check;
    }
    check.token = &it->second;
    return check;
}

// Adds the two success members to an operation's own ones, replacing them if already set.
Reply Success(value reply) {
    reply["error"] = value::number(0);
    reply["errorDescription"] = value::string("Success");
    return JsonReply(reply);
}

// Looks up the pending change named by the body's requestID, which must be present as a string.
// The result points into the state's map and becomes invalid when the change is erased.
PendingChange* FindChange(OperationContext& context, const std::string& operation, const std::string& user,
                          const std::string& credentialID) {
    const auto it = context.state.changes.find(context.text("requestID"));
    // The id alone is not enough: it must belong to the same operation, user and credential. A
    // mismatch leaves the change in place for the request it was meant for, while an expired
    // change is erased below.
    if (it == context.state.changes.end() || it->second.operation != operation || it->second.user != user ||
        it->second.credentialID != credentialID) {
        return nullptr;
    }
    if (it->second.expires <= context.now()) {
        context.state.changes.erase(it);
        return nullptr;
    }
    return &it->second;
}

// Registers a change and returns its id as responseID, which the follow-up request sends back as
// requestID for FindChange().
Reply StartChange(OperationContext& context, PendingChange change) {
    // Leaves at most one pending change for each operation, user and credential, so starting again
    // invalidates the earlier id. This has to run before the insertion below, which moves `change`
    // away and would otherwise be erased as well.
    std::erase_if(context.state.changes, [&change](const auto& entry) {
        return entry.second.operation == change.operation && entry.second.user == change.user &&
               entry.second.credentialID == change.credentialID;
    });
    const std::string id = RandomHex(16);
    change.expires = context.now() + context.scenario.codeSeconds;
    context.state.changes[id] = std::move(change);
    value reply = value::object();
    reply["responseID"] = value::string(id);
    return Success(reply);
}

// Delivers nothing outside the process: the code goes into the outbox, where Control() lists it
// under /outbox, and is also returned to the caller.
std::string SendCode(OperationContext& context, const std::string& recipient, const std::string& purpose) {
    const std::string code = RandomDigits(context.scenario.codeLength);
    context.state.outbox.push_back(OutboxMessage{recipient, code, purpose, context.now()});
    return code;
}

ServiceLogic::ServiceLogic(Scenario scenario, ServiceClock& clock)
    : m_scenario(std::move(scenario)),
      m_clock(clock),
      m_authority(std::make_shared<const CertificateAuthority>(CertificateAuthority::Create())) {
    // Fills m_state, which Dispatch(), Tick() and Control() dereference without a check. It needs
    // the authority created above to issue certificates.
    Reset();
}

ServiceLogic::~ServiceLogic() = default;

// Replaces all tokens, codes, approvals and changes with a new State. The new one is built without
// m_mutex, so requests go on using the old one while certificates are issued. m_issueMutex guards
// the certificate cache meanwhile.
void ServiceLogic::Reset() {
    auto state = std::make_unique<State>();
    const std::time_t now = m_clock.nowSeconds();
    std::unique_lock issuing(m_issueMutex);
    // Validity is counted in days: certificates issued a few minutes ago still stand for these.
    constexpr std::time_t kReuseSeconds = 3600;
    // The cache is started afresh when it is empty, an hour old or more, or dated in the future
    // because the clock was set back. Certificates issued at 10:00 are reused at 10:59 but not at
    // 11:00.
    if (m_issued.empty() || now < m_issuedAt || now - m_issuedAt >= kReuseSeconds) {
        m_issued.clear();
        m_issuedAt = now;
    }
    for (const UserSettings& user : m_scenario.users) {
        state->accounts[user.user] = Account{user, {}};
        for (const CredentialSettings& settings : user.credentials) {
            auto issued = m_issued.find(settings.credentialID);
            if (issued == m_issued.end()) {
                // With ageDays 30 and validDays 365, validity began 30 days before m_issuedAt and
                // has 335 days to run; an ageDays above validDays gives a certificate that has
                // already expired. The cast comes before the multiplication because 86400 times
                // more than 24855 days overflows a 32-bit int.
                const std::time_t from = m_issuedAt - static_cast<std::time_t>(settings.ageDays) * 86400;
                const std::time_t to = from + static_cast<std::time_t>(settings.validDays) * 86400;
                issued = m_issued
                             .emplace(settings.credentialID,
                                      m_authority->Issue(
                                          settings.keyKind == "EC" ? KeyKind::kEcP256 : KeyKind::kRsa2048,
                                          settings.subjectDN, from, to))
                             .first;
            }
            // The last value is the number of credentials stored so far, read before this one is
            // inserted: 0, 1, 2 and so on in scenario order. Control() uses numbers from 1000000
            // for credentials added later.
            Credential credential{
                settings, user.user, issued->second, {}, static_cast<int>(state->credentials.size())};
            state->credentials[settings.credentialID] = std::move(credential);
        }
    }
    issuing.unlock();
    // The old state owns the responders of held sign-ins, so they are answered before it is
    // replaced; dropping them with it would leave their callers waiting.
    ReleaseHeldRequests("The service was reset");
    std::lock_guard lock(m_mutex);
    m_state = std::move(state);
}

void ServiceLogic::ReleaseHeldRequests(const std::string& reason) {
    std::map<std::string, Approval> held;
    {
        std::lock_guard lock(m_mutex);
        // There is no state yet when the constructor calls Reset() for the first time.
        if (m_state) {
            held.swap(m_state->approvals);
        }
    }
    // Runs on the swapped-out map with the lock released, so a responder may take its time or call
    // back into the service.
    for (auto& [id, approval] : held) {
        approval.respond(ErrorReply(codes::kApprovalExpired, reason, value::object(), 503));
    }
}

// Checks who is asking before the operation runs. None of these checks touches m_state, so they
// need no lock. The body must be a JSON object, and relyingParty, when present, a string.
void ServiceLogic::Handle(const std::string& operation, const value& body, const RequestAuthorization& auth,
                          const Responder& respond) {
    const ChannelAccount channel = ChannelOf(m_scenario);
    const auto& members = body.as_object();
    if (const auto rp = members.find("relyingParty");
        rp != members.end() && rp->second.as_string() != channel.code) {
        respond(ErrorReply(codes::kUnauthorizedChannel, "Unknown relying party " + rp->second.as_string()));
        return;
    }
    // A credential that was sent has to be valid even for an operation that does not require one;
    // only a missing one depends on the operation.
    if (auth.channel) {
        const ChannelCheck check =
            VerifyChannelCredential(*auth.channel, channel, m_clock.nowSeconds(),
                                    std::chrono::seconds(m_scenario.channel.timestampWindowSeconds));
        if (check != ChannelCheck::kOk) {
            respond(
                ErrorReply(codes::kUnauthorizedChannel,
                           std::string("The relying party is not authorized: ") + ChannelCheckName(check)));
            return;
        }
    } else if (NeedsChannel(operation)) {
        respond(ErrorReply(codes::kUnauthorizedChannel, "The relying party credential is missing"));
        return;
    }
    Dispatch(operation, body, auth, respond);
}

void ServiceLogic::Dispatch(const std::string& operation, const value& body, const RequestAuthorization& auth,
                            const Responder& respond) {
    std::optional<Reply> reply;
    {
        std::lock_guard lock(m_mutex);
        // The context refers to the current State, which Reset() may replace as soon as the lock
        // is released, so nothing taken from it may be kept past this block.
        OperationContext context{m_scenario, m_clock, *m_authority, *m_state, body, auth};
        if (operation.starts_with("auth/") || operation.starts_with("qrCode/")) {
            // Sign-in may hold the answer until the phone approves; it answers through `respond` itself.
            HandleSignIn(operation, context, respond);
        } else if (operation.starts_with("owner/")) {
            reply = HandleAccount(operation, context);
        } else {
            reply = HandleCredentials(operation, context);
        }
    }
    // Stays empty for sign-in operations, so they are not answered a second time here. The other
    // replies go out after the lock is released.
    if (reply) {
        respond(std::move(*reply));
    }
}

// Ends approvals whose time has come; it has to be called regularly, since the requests waiting on
// them are not answered on expiry anywhere else here. An approval with `expires` equal to the
// current time counts as expired.
void ServiceLogic::Tick() {
    std::vector<Approval> ended;
    {
        std::lock_guard lock(m_mutex);
        const std::time_t now = m_clock.nowSeconds();
        for (auto it = m_state->approvals.begin(); it != m_state->approvals.end();) {
            if (it->second.expires <= now) {
                ended.push_back(std::move(it->second));
                it = m_state->approvals.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Approval& approval : ended) {
        approval.respond(ErrorReply(codes::kApprovalExpired, "The approval request has expired"));
    }
}

// Serves the control side of the service, where the phone and the outside world are played:
// reading sent codes, answering approvals and QR logins, and changing credentials. Routes are
// tried in order, and whatever matches none gets a 404. Changes apply to the current State only,
// so Reset() undoes them.
Reply ServiceLogic::Control(const std::string& method, const std::string& path, const value& body) {
    if (method == "GET" && path == "/phone") {
        Reply page;
        page.contentType = "text/html; charset=utf-8";
        page.body = std::string(embedded::PhonePage());
        return page;
    }
    // A unique_lock, because the approval branch must release it before answering the held
    // request. The page above needs no state and is served without it.
    std::unique_lock lock(m_mutex);
    State& state = *m_state;
    const std::time_t now = m_clock.nowSeconds();
    if (method == "GET" && path == "/outbox") {
        value messages = value::array();
        // Lists the newest message first. The test reads `i` before decrementing it, so three
        // messages give 2, 1, 0, and an empty outbox ends at once without wrapping the unsigned
        // index.
        for (std::size_t i = state.outbox.size(); i-- > 0;) {
            const OutboxMessage& m = state.outbox[i];
            value entry = value::object();
            entry["recipient"] = value::string(m.recipient);
            entry["code"] = value::string(m.code);
            entry["purpose"] = value::string(m.purpose);
            entry["sentAt"] = value::string(Iso8601(m.sentAt));
            // Indexing a JSON array at its size makes it grow by one element, so this appends.
            messages[messages.size()] = entry;
        }
        value result = value::object();
        result["messages"] = messages;
        return JsonReply(result);
    }
    if (method == "GET" && path == "/approvals") {
        value approvals = value::array();
        for (const auto& [id, a] : state.approvals) {
            value entry = value::object();
            entry["id"] = value::string(id);
            entry["user"] = value::string(a.user);
            entry["rpName"] = value::string(a.rpName);
            entry["messageCaption"] = value::string(a.messageCaption);
            entry["message"] = value::string(a.message);
            entry["verificationCode"] = value::string(a.verificationCode);
            entry["expiresIn"] = value::number(static_cast<int>(a.expires - now));
            approvals[approvals.size()] = entry;
        }
        value result = value::object();
        result["approvals"] = approvals;
        return JsonReply(result);
    }
    if (method == "POST" && path.starts_with("/approvals/")) {
        // sizeof counts the terminating zero, hence the -1. From "/approvals/ab12/approve" this
        // leaves "ab12/approve", giving the id "ab12" and the action "approve". Without a second
        // slash the action is empty and the request gets a 404.
        const std::string rest = path.substr(sizeof "/approvals/" - 1);
        const auto slash = rest.find('/');
        const std::string id = rest.substr(0, slash);
        const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
        const auto it = state.approvals.find(id);
        if (it == state.approvals.end() || (action != "approve" && action != "reject")) {
            return NotFound();
        }
        // Taken out of the map under the lock, so neither Tick() nor a second request can answer
        // the same approval again.
        Approval approval = std::move(it->second);
        state.approvals.erase(it);
        Reply answer;
        if (action == "approve") {
            // SignInReply() uses only the scenario, clock and state from the context, so an empty
            // authorization will do.
            const OperationContext context{m_scenario, m_clock, *m_authority,
                                           state,      body,    RequestAuthorization{}};
            answer = SignInReply(context, state.accounts.at(approval.user));
        } else {
            answer = ErrorReply(codes::kApprovalRejected, "The request was rejected on the ZAMET app");
        }
        lock.unlock();
        // The sign-in result goes to the request that has been waiting; the control caller gets
        // just an empty object.
        approval.respond(std::move(answer));
        return JsonReply(value::object());
    }
    if (method == "GET" && path == "/qr") {
        value list = value::array();
        for (const auto& [uuid, qr] : state.qrLogins) {
            // Logins already answered or out of time are left out, the same test that makes the
            // POST below refuse them.
            if (qr.finalReply || qr.expires <= now) {
                continue;
            }
            value entry = value::object();
            entry["qrCodeUUID"] = value::string(uuid);
            entry["expiresIn"] = value::number(static_cast<int>(qr.expires - now));
            // True for every stage after the first, so a confirmed or rejected code also shows as
            // scanned.
            entry["scanned"] = value::boolean(qr.stage != QrLogin::Stage::kShown);
            entry["confirmed"] = value::boolean(qr.stage == QrLogin::Stage::kConfirmed);
            list[list.size()] = entry;
        }
        value result = value::object();
        result["qrCodes"] = list;
        return JsonReply(result);
    }
    if (method == "POST" && path.starts_with("/qr/")) {
        // The phone scans the code ("scan"), then the user confirms ("confirm", with the user) or rejects.
        // "expire" ends its validity now, so that the expired code can be seen without waiting for it.
        const std::string rest = path.substr(4);
        const auto slash = rest.find('/');
        const auto it = state.qrLogins.find(rest.substr(0, slash));
        const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (it == state.qrLogins.end() ||
            (action != "scan" && action != "confirm" && action != "reject" && action != "expire")) {
            return NotFound();
        }
        QrLogin& qr = it->second;
        if (qr.finalReply || qr.expires <= now) {
            return ErrorReply(codes::kQrExpired, "the QR code has expired or was answered", value::object(),
                              409);
        }
        // Rejecting and expiring need no user, so both are handled before the account lookup.
        // Rejecting only records the stage; no reply is sent to the waiting side from here.
        if (action == "reject") {
            qr.stage = QrLogin::Stage::kRejected;
            return JsonReply(value::object());
        }
        if (action == "expire") {
            // Validity requires `expires` to be later than now, so setting it to now ends it
            // immediately.
            qr.expires = now;
            return JsonReply(value::object());
        }
        const auto user = body.is_object() ? body.as_object().find("user") : body.as_object().end();
        const bool named = body.is_object() && user != body.as_object().end() && user->second.is_string();
        Account* account = named ? FindAccount(state, "USERNAME", user->second.as_string()) : nullptr;
        if (account == nullptr) {
            return ErrorReply(codes::kUnknownUser, "name a known user", value::object(), 404);
        }
        qr.user = account->settings.user;
        // Confirming does not require an earlier scan: either action sets the user and its stage
        // directly. An unknown user returned above, leaving the login unchanged.
        qr.stage = action == "scan" ? QrLogin::Stage::kScanned : QrLogin::Stage::kConfirmed;
        return JsonReply(value::object());
    }
    if (method == "GET" && path == "/credentials") {
        value list = value::array();
        for (const auto& [id, c] : state.credentials) {
            value entry = value::object();
            entry["credentialID"] = value::string(id);
            entry["user"] = value::string(c.owner);
            entry["version"] = value::number(c.settings.version);
            entry["authorizationEmail"] = value::string(c.settings.authorizationEmail);
            entry["authorizationPhone"] = value::string(c.settings.authorizationPhone);
            entry["subjectDN"] = value::string(c.certificate.subjectDN);
            list[list.size()] = entry;
        }
        value result = value::object();
        result["credentials"] = list;
        return JsonReply(result);
    }
    if (method == "POST" && path.starts_with("/credentials/") && path.ends_with("/bump-version")) {
        // Cuts the 13 characters of "/credentials/" from the front and the suffix from the end.
        // "/credentials/c1/bump-version" has 28 characters, 28 - 13 - 13 leaves 2, and the id is
        // "c1". Only the ends are cut, so an id may itself contain slashes.
        const std::string id = path.substr(13, path.size() - 13 - (sizeof "/bump-version" - 1));
        const auto it = state.credentials.find(id);
        if (it == state.credentials.end()) {
            return NotFound();
        }
        ++it->second.settings.version;
        return JsonReply(value::object());
    }
    if (method == "POST" && path.starts_with("/credentials/") && path.ends_with("/remove")) {
        const std::string id = path.substr(13, path.size() - 13 - (sizeof "/remove" - 1));
        // erase() returns the number of entries removed, so an unknown id gives 0 and a 404.
        return state.credentials.erase(id) == 1 ? JsonReply(value::object()) : NotFound();
    }
    if (method == "POST" && path == "/credentials/add") {
        const auto user = body.as_object().find("user");
        const auto credential = body.as_object().find("credential");
        if (user == body.as_object().end() || !user->second.is_string() ||
            state.accounts.find(user->second.as_string()) == state.accounts.end() ||
            credential == body.as_object().end()) {
            return ErrorReply(codes::kInvalidRequest, "needs a known user and a credential", value::object(),
                              400);
        }
        // Wraps the credential in a scenario with one user, so that ParseScenario() applies the
        // same defaults and checks as for a file. Its messages therefore name
        // scenario.users[0].credentials[0]. Only the parsed credential is kept from the result.
        value wrapper = value::object();
        value users = value::array();
        value one = value::object();
        one["user"] = user->second;
        one["credentials"] = value::array({credential->second});
        users[0] = one;
        wrapper["users"] = users;
        CredentialSettings settings;
        try {
            settings = ParseScenario(wrapper).users.at(0).credentials.at(0);
        } catch (const std::exception& e) {
            return ErrorReply(codes::kInvalidRequest, e.what(), value::object(), 400);
        }
        const std::time_t from = now - static_cast<std::time_t>(settings.ageDays) * 86400;
        // Replaces an existing credential with the same id. Validity is counted as in Reset(), but
        // from now, and the certificate is always newly issued and not put in the cache. This
        // happens under m_mutex, so other requests wait for it.
        state.credentials[settings.credentialID] =
            Credential{settings,
                       user->second.as_string(),
                       m_authority->Issue(settings.keyKind == "EC" ? KeyKind::kEcP256 : KeyKind::kRsa2048,
                                          settings.subjectDN, from,
                                          from + static_cast<std::time_t>(settings.validDays) * 86400),
                       {},
                       static_cast<int>(state.credentials.size()) + 1000000};
        return JsonReply(value::object());
    }
    return NotFound();
}

}  // namespace halden::localsvc
