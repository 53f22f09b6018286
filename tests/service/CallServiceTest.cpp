// Every operation of the service-call table through CallService against the local stand-in service, over
// real HTTP, and the ways an exchange can fail.
#include <cpprest/http_client.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "config/ConfigRecord.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ProxyConfig.h"
#include "service/ServiceSession.h"
#include "support/LocalServiceClient.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using web::json::value;
using Auth = AuthorizationKind;

// Runs CallService against a local service that each test starts afresh. SignIn stores the tokens
// in the fixture, Session copies them into each new session, and Call checks the reply, so a test
// has to sign in before it builds the sessions that need a token.
class CallServiceTest : public ::testing::Test {
  protected:
    // The members are complete when this body runs, so the local service can already give its
    // address.
    CallServiceTest() {
        m_record.restAPI.service_url = m_service.service().serviceUrl();
        m_record.proxy.enabled = false;
    }

    // A session as the flows build one: language, relying party, channel credential made now.
    ServiceSession Session() const {
        ServiceSession session;
        session.SetLanguage(1033);
        session.relyingParty = m_record.restAPI.channel_code;
        session.channelCredential = BuildChannelCredential(m_record);
        // Both tokens are empty until a sign-in has stored them. The session holds copies, so one
        // built earlier does not pick up a later token.
        session.accessToken = m_access;
        session.refreshToken = m_refresh;
        return session;
    }

    // For calls that must succeed: a missing reply or a nonzero "error" fails the test, but does
    // not stop it. The empty object returned without a reply makes a following at() throw, so a
    // test that reads fields from it ends there.
    value Call(const ServiceSession& session, const std::string& path, const value& body,
               std::vector<Auth> auths, const std::string& label) {
        CallSettings settings;
        settings.label = label;
        const auto reply = CallService(m_record, session, path, body, auths, settings);
        if (!reply) {
            ADD_FAILURE() << label << ": no reply";
            return value::object();
        }
        EXPECT_EQ(reply->at("error").as_integer(), 0) << label << ": " << reply->serialize();
        return *reply;
    }

    // Signs the user in and keeps both tokens for the sessions built afterwards. A failed ASSERT
    // leaves only this helper; the calling test goes on with the tokens as they were.
    void SignIn() {
        ServiceSession session = Session();
        session.user = "an.nguyen";
        session.password = "Halden#2026";
        session.clientInfo.macAddr = "0A1B2C3D4E5F";
        CallSettings settings;
        settings.label = "Login";
        const auto reply = CallService(m_record, session, session.loginPath, session.LoginBody(),
                                       {Auth::kChannel, Auth::kUser}, settings);
        ASSERT_TRUE(reply.has_value());
        m_access = reply->at("accessToken").as_string();
        m_refresh = reply->at("refreshToken").as_string();
    }

    std::string Logs() const { return test::ReadLogs(m_data.path()); }

    // Gives the latest code sent to an e-mail address or phone number. Read it after the step that
    // sends the code, or an older code to the same recipient comes back.
    std::string CodeFor(const std::string& recipient) { return m_service.LastCode(recipient); }

    // Makes the local service misbehave for a coming request. The tests rely on a fault without
    // "count" being used up by one request, so that the next one gets a normal answer; "operation"
    // limits it to one path.
    void Fault(value fault) { ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200); }

    test::TempDir m_data;
    // Reads m_data, so it has to be declared after it.
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()}}};
    test::LocalServiceClient m_service;
    ConfigRecord m_record;
    std::string m_access;
    std::string m_refresh;
};

TEST_F(CallServiceTest, SignInOperations) {
    // Built before the sign-in, so it has no tokens; the two calls made with it authorise with the
    // channel credential alone.
    ServiceSession s = Session();
    s.user = "an.nguyen";
    EXPECT_EQ(Call(s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, "preLoginBody")
                  .at("twoFactorMethod")
                  .as_string(),
              "NONE");
    Call(s, s.twoFactorMethodPath, s.TwoFactorBody(), {Auth::kChannel}, "getTwoFactorMethod");
    SignIn();
    // Has no user or password: the same login path then signs in with the channel credential only.
    const ServiceSession channelTest = Session();
    Call(channelTest, channelTest.loginPath, channelTest.LoginBody(), {Auth::kChannel}, "genLoginBody");

    ServiceSession refresh = Session();
    // Sends the ordinary login body; what makes it a refresh is the path and the refresh token in
    // the authorisation.
    Call(refresh, refresh.refreshPath, refresh.LoginBody(), {Auth::kRefresh}, "refreshAccessToken");

    // Approval: held by the service until the phone approves.
    ServiceSession approval = Session();
    approval.user = "binh.tran";
    approval.password = "Zamet#2026";
    approval.hashAlgorithmOID = "2.16.840.1.101.3.4.2.1";
    approval.hashes = "oADQVT1lAPhOYlP8bSsf2XkYyvlP7Z7+B4CzkoE2eNo=";
    approval.scaIdentity = approval.messageCaption = "Halden Manager";
    approval.notificationMessage = approval.message = "Sign in";
    // The call returns only after the approval, so it runs on its own thread while this one plays
    // the phone. The lambda refers to the local session, which stays alive until get().
    auto held = std::async(std::launch::async, [&] {
        return CallService(m_record, approval, approval.loginPath, approval.ApprovalBody(),
                           {Auth::kChannel, Auth::kUser}, CallSettings{});
    });
    value pending;
    // The id needed for approving exists only once the request has reached the service, so the
    // list is asked again until it has an entry.
    do {
        pending = m_service.Control("GET", "/approvals").json.at("approvals");
    } while (pending.size() == 0);
    m_service.Control("POST", "/approvals/" + pending.at(0).at("id").as_string() + "/approve");
    const auto approved = held.get();
    ASSERT_TRUE(approved.has_value());
    EXPECT_EQ(approved->at("error").as_integer(), 0);
    // The approval went out without a label, which gives this form of the line. The calls before
    // it had labels and log "RESTful return {label}" instead, so the match can come only from the
    // approval.
    EXPECT_NE(Logs().find("RESTful status_code: 200"), std::string::npos)
        << "the approval logs a status line";

    // QR code.
    ServiceSession qr = Session();
    qr.width = qr.height = 220;
    const value sent =
        Call(qr, qr.qrSendRequestPath, qr.QrRequestBody(), {Auth::kChannel}, "loginQR_sendRequest");
    // The result request refers to the first one by these two values, so they go into the session
    // before QrResultBody is built.
    qr.qrCodeUUID = sent.at("qrCodeUUID").as_string();
    qr.requestID = sent.at("responseID").as_string();
    value user = value::object();
    user["user"] = value::string("an.nguyen");
    // Confirmed before the result is asked for, so that the one request below finds a finished
    // sign-in.
    m_service.Control("POST", "/qr/" + qr.qrCodeUUID + "/confirm", user);
    Call(qr, qr.qrGetResultPath, qr.QrResultBody(), {Auth::kChannel}, "getResultBody");

    ServiceSession revoke = Session();
    // The refresh token is what gets revoked; the access token only authorises the call.
    revoke.revokeToken = m_refresh;
    revoke.revokeTokenType = 1;
    Call(revoke, revoke.revokePath, revoke.RevokeBody(), {Auth::kAccess}, "revoke");
}

TEST_F(CallServiceTest, AccountOperations) {
    // Password reset: the relying party's own sign-in, then the two steps with its token.
    ServiceSession rp = Session();
    // Stored in m_access so that the session built next carries the relying party's token. No user
    // is signed in at this point.
    m_access =
        Call(rp, rp.loginPath, rp.LoginBody(), {Auth::kChannel}, "Login").at("accessToken").as_string();
    ServiceSession reset = Session();
    reset.user = "an.nguyen";
    // The label stays empty on purpose, unlike in Call, so this step takes the path that logs a
    // plain status line.
    CallSettings statusLine;
    const auto requested = CallService(m_record, reset, reset.resetPasswordPath,
                                       reset.ResetPasswordRequestBody(), {Auth::kAccess}, statusLine);
    ASSERT_TRUE(requested.has_value());
    // The responseID of the first step goes back as the requestID of the second; the other
    // two-step operations here link their steps in the same way.
    reset.requestID = requested->at("responseID").as_string();
    // In this step the oldPassword field carries the code sent by e-mail, not a password.
    reset.oldPassword = CodeFor("an.nguyen@example.vn");
    reset.newPassword = "Reset#2027";
    Call(reset, reset.resetPasswordPath, reset.ResetPasswordConfirmBody(), {Auth::kAccess}, "resetPw step2");

    // Drops the relying party's token, so the user's sign-in starts without one. That it succeeds
    // with the new password shows that the reset took effect.
    m_access.clear();
    ServiceSession signIn = Session();
    signIn.user = "an.nguyen";
    signIn.password = "Reset#2027";
    m_access = Call(signIn, signIn.loginPath, signIn.LoginBody(), {Auth::kChannel, Auth::kUser}, "Login")
                   .at("accessToken")
                   .as_string();

    ServiceSession owner = Session();
    EXPECT_EQ(Call(owner, owner.ownerInfoPath, owner.OwnerInfoBody(), {Auth::kAccess}, "OwnerInfo")
                  .at("type")
                  .as_string(),
              "PERSONAL");
    ServiceSession password = Session();
    // Here the field does hold the current password, the one set by the reset above, so these
    // steps cannot change places.
    password.oldPassword = "Reset#2027";
    password.newPassword = "Again#2028";
    Call(password, password.changePasswordPath, password.ChangePasswordBody(), {Auth::kAccess}, "changePw");

    ServiceSession email = Session();
    email.newEmail = "an.new@example.vn";
    email.requestID =
        Call(email, email.changeEmailPath, email.EmailRequestBody(), {Auth::kAccess}, "ChangeEmail_Step1")
            .at("responseID")
            .as_string();
    // Both addresses get a code in the first step. The old address also received the reset code
    // earlier, so reading it before that step would give the wrong one.
    email.otpOldEmail = CodeFor("an.nguyen@example.vn");
    email.otpNewEmail = CodeFor("an.new@example.vn");
    Call(email, email.changeEmailPath, email.EmailConfirmBody(), {Auth::kAccess}, "ChangeEmail_Step2");
}

TEST_F(CallServiceTest, CredentialOperations) {
    // Has to come before the sessions below, which copy the access token when they are built.
    SignIn();
    ServiceSession list = Session();
    const value certs =
        Call(list, list.credentialsListPath, list.CredentialListBody(), {Auth::kAccess}, "list").at("certs");
    ASSERT_EQ(certs.size(), 2u);
    // The rest of the test relies on this order in the list: the first entry is used for the
    // passphrase and e-mail steps, the second for the phone.
    const std::string rsa = certs.at(0).at("credentialID").as_string();
    const std::string ec = certs.at(1).at("credentialID").as_string();

    ServiceSession info = Session();
    info.credentialID = rsa;
    EXPECT_EQ(Call(info, info.credentialsInfoPath, info.CredentialInfoBody(), {Auth::kAccess}, "cre info")
                  .at("cert")
                  .at("certificates")
                  .size(),
              3u);
    // Goes to the same path as the call before; only the body differs.
    Call(info, info.credentialsInfoPath, info.AuthInfoBody(), {Auth::kAccess}, "genAuthInfoBody");

    ServiceSession passphrase = Session();
    passphrase.credentialID = rsa;
    passphrase.oldPassphrase = "An#123456";
    passphrase.newPassphrase = "Better#1234";
    Call(passphrase, passphrase.changePassphrasePath, passphrase.ChangePassphraseBody(), {Auth::kAccess},
         "Change Passphrase");

    ServiceSession resetPp = Session();
    resetPp.credentialID = rsa;
    // Starts a reset, which needs a code and not the passphrase set just above.
    resetPp.requestID = Call(resetPp, resetPp.resetPassphrasePath, resetPp.ResetPassphraseRequestBody(),
                             {Auth::kAccess}, "ResetPP_Step1")
                            .at("responseID")
                            .as_string();
    // As with the password reset, the field for the old value carries the code.
    resetPp.oldPassphrase = CodeFor("an.nguyen@example.vn");
    resetPp.newPassphrase = "Fresh#2027";
    Call(resetPp, resetPp.resetPassphrasePath, resetPp.ResetPassphraseConfirmBody(), {Auth::kAccess},
         "ResetPP_Step2");

    ServiceSession contactEmail = Session();
    contactEmail.credentialID = rsa;
    // The contact address of one credential, kept in fields of its own apart from the e-mail of
    // the account.
    contactEmail.credentialNewEmail = "an.sign@example.vn";
    contactEmail.requestID =
        Call(contactEmail, contactEmail.credentialChangeEmailPath, contactEmail.ContactEmailRequestBody(),
             {Auth::kAccess}, "ChangeAuthEmail_Step1")
            .at("responseID")
            .as_string();
    // This address already received the passphrase code, so the order matters: the first step must
    // have sent the new one.
    contactEmail.credentialOtpOld = CodeFor("an.nguyen@example.vn");
    contactEmail.credentialOtpNew = CodeFor("an.sign@example.vn");
    Call(contactEmail, contactEmail.credentialChangeEmailPath, contactEmail.ContactEmailConfirmBody(),
         {Auth::kAccess}, "ChangeAuthEmail_Step2");

    ServiceSession contactPhone = Session();
    // Uses the other credential, so the phone change does not depend on the e-mail change before
    // it.
    contactPhone.credentialID = ec;
    contactPhone.credentialNewPhone = "0911222333";
    contactPhone.requestID =
        Call(contactPhone, contactPhone.credentialChangePhonePath, contactPhone.ContactPhoneRequestBody(),
             {Auth::kAccess}, "ChangeAuthPhone_Step1")
            .at("responseID")
            .as_string();
    // Phone numbers serve as recipients in the same way as addresses. The first must be the number
    // that the local service holds for this credential.
    contactPhone.credentialOtpOld = CodeFor("0901234567");
    contactPhone.credentialOtpNew = CodeFor("0911222333");
    Call(contactPhone, contactPhone.credentialChangePhonePath, contactPhone.ContactPhoneConfirmBody(),
         {Auth::kAccess}, "ChangeAuthPhone_Step2");
}

TEST_F(CallServiceTest, HeadersAndLogLines) {
    ServiceSession s = Session();
    s.user = "an.nguyen";
    s.password = "Halden#2026";
    CallSettings settings;
    settings.label = "Login";
    // The reply is of no interest here; the checks read what the service received and what was
    // logged.
    CallService(m_record, s, s.loginPath, s.LoginBody(), {Auth::kChannel, Auth::kUser}, settings);

    const auto log = m_service.Control("GET", "/requests");
    // The fixture makes no calls by itself, so the first recorded request is the login above.
    const auto& request = *log.json.at("requests").as_array().begin();
    // The service's record masks the credentials but keeps the schemes, which shows that both
    // kinds were sent and in the order in which they were asked for.
    EXPECT_EQ(request.at("headers").at("Authorization").as_string(), "SSL2 ***, Basic ***")
        << "one joined header";
    EXPECT_EQ(request.at("headers").at("Content-Type").as_string(), "application/json");
    // Compares the text as it was sent, so building the same body twice must give the same field
    // order and values.
    EXPECT_EQ(request.at("body").as_string(), s.LoginBody().serialize());
    // The User-Agent is itself the text of a JSON object and has to parse as one.
    const value agent = value::parse(request.at("headers").at("User-Agent").as_string());
    EXPECT_TRUE(agent.has_field("COMPUTER NAME") && agent.has_field("MAC") && agent.has_field("OS"));
    EXPECT_NE(Logs().find("RESTful return {Login}: 200"), std::string::npos);

    // One "/" between the service URL and the path, whether or not the URL ends in one.
    m_record.restAPI.service_url += "/";
    EXPECT_TRUE(
        CallService(m_record, s, s.loginPath, s.LoginBody(), {Auth::kChannel, Auth::kUser}, settings));
    const auto again = m_service.Control("GET", "/requests");
    // The last entry is the call just made; the first one still belongs to the URL without the
    // slash.
    EXPECT_EQ((again.json.at("requests").as_array().end() - 1)->at("path").as_string(),
              "/pellin/v1/auth/login");
}

// Three answers that hold no usable reply, with two outcomes: an error status or an empty body
// gives an empty result, while a body of another content type throws. Each fault is used up by the
// call that follows it.
TEST_F(CallServiceTest, AnswersThatAreNoReply) {
    ServiceSession s = Session();
    s.user = "an.nguyen";
    CallSettings settings;
    settings.label = "preLoginBody";

    value unauthorized = value::object();
    unauthorized["status"] = value::number(401);
    unauthorized["body"] = value::string(R"({"error":401,"errorDescription":"Unauthorized"})");
    Fault(unauthorized);
    // A refusal is no exception; its status and body can be found in the log only.
    EXPECT_FALSE(CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, settings));
    EXPECT_NE(Logs().find("RESTful return {preLoginBody}: 401"), std::string::npos);
    EXPECT_NE(Logs().find(R"(RESTful response: {"error":401,"errorDescription":"Unauthorized"})"),
              std::string::npos);

    // Success without a body must not reach the JSON parser as a failure.
    value empty = value::object();
    empty["status"] = value::number(200);
    empty["body"] = value::string("");
    Fault(empty);
    EXPECT_FALSE(CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, settings));

    value html = value::object();
    html["contentType"] = value::string("text/html");
    html["body"] = value::string("<html>proxy login</html>");
    Fault(html);
    // A page from something between client and service must not pass for a refusal by the service,
    // so it counts as a failed exchange.
    EXPECT_THROW(CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, settings),
                 web::http::http_exception);
}

// An installation may shorten the wait for the service; an answer that comes later fails the exchange as
// a transport failure, and a setting that is no whole number of milliseconds keeps the full wait.
TEST_F(CallServiceTest, AnAnswerPastTheTimeoutSettingIsATransportFailure) {
    // Only a positive whole number within range replaces the default. "1.5" and "2s" begin with a
    // valid number and are still turned down, so the entire text has to be numeric; "9999999999"
    // would be a wait of over 115 days.
    const struct {
        const char* setting;
        std::chrono::milliseconds timeout;
    } settings[] = {
        {"250", std::chrono::milliseconds(250)},
        {"0", kServiceTimeout},
        {"-5", kServiceTimeout},
        {"1.5", kServiceTimeout},
        {"2s", kServiceTimeout},
        {"", kServiceTimeout},
        {"9999999999", kServiceTimeout},
        {"60000", std::chrono::minutes(1)},
    };
    for (const auto& c : settings) {
        // Lives for one round, so a setting does not carry over into the next. The data path is
        // given again so that the logs stay in the directory of this test.
        test::MachineSettingsScope scope{{{"PathData", m_data.path()}, {"ServiceTimeoutMs", c.setting}}};
        EXPECT_EQ(ServiceTimeout(), c.timeout) << c.setting;
    }

    test::MachineSettingsScope shortWait{{{"PathData", m_data.path()}, {"ServiceTimeoutMs", "250"}}};
    value late = value::object();
    late["operation"] = value::string("auth/preLogin");
    // Thirty seconds against a limit of 250 ms leaves so much room that even a slow machine cannot
    // get the answer in time.
    late["delayMs"] = value::number(30000);
    Fault(late);
    ServiceSession s = Session();
    s.user = "an.nguyen";
    EXPECT_THROW(CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, CallSettings{}),
                 web::http::http_exception);
    // The next exchange, on time, goes through with the same settings.
    Call(s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, "preLoginBody");
}

// An exchange that times out on a connection kept from the one before is over: the request is not sent
// again on a new connection, where the service would run it a second time and the timed-out exchange
// would come back as a success.
TEST_F(CallServiceTest, AnExchangePastTheTimeoutIsSentOnce) {
    test::MachineSettingsScope shortWait{{{"PathData", m_data.path()}, {"ServiceTimeoutMs", "300"}}};
    ServiceSession s = Session();
    s.user = "an.nguyen";
    // Repeated because a single pass might not meet the kept connection in the state that leads to
    // a second send.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Warms the connection that the late exchange then takes.
        Call(s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, "preLoginBody");
        // Removes the warm-up call from the record, so that the list checked at the end of the
        // round holds the late exchange alone.
        m_service.Control("POST", "/requests/clear");
        value late = value::object();
        late["operation"] = value::string("auth/preLogin");
        late["delayMs"] = value::number(30000);
        Fault(late);
        try {
            CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, CallSettings{});
            ADD_FAILURE() << "an answer past the timeout came back as a reply";
        } catch (const web::http::http_exception& e) {
            // The code has to be timed_out: a broken connection would throw the same type without
            // showing that the deadline ended the exchange.
            EXPECT_EQ(e.error_code(), std::make_error_code(std::errc::timed_out)) << e.what();
        }
        // A request sent twice would appear here as two entries, even if the caller saw only one
        // failure.
        EXPECT_EQ(m_service.Operations(), std::vector<std::string>{"auth/preLogin"});
    }
}

// Exchanges in flight share one watch over their deadlines: a shorter one that starts while a longer one
// waits ends its own exchange at its own time, and leaves the other running.
TEST_F(CallServiceTest, AShortDeadlineEndsItsExchangeWhileALongerOneWaits) {
    ServiceSession s = Session();
    s.user = "an.nguyen";
    value late = value::object();
    late["operation"] = value::string("auth/preLogin");
    late["delayMs"] = value::number(30000);
    // Covers both calls; with a count of one, the short call would be answered at once and never
    // meet its deadline.
    late["count"] = value::number(2);
    Fault(late);
    pplx::cancellation_token_source source;
    // The settings keep a pointer to this token, so it must outlive the call. The future is
    // declared after it and is therefore destroyed first.
    const pplx::cancellation_token token = source.get_token();
    CallSettings longSettings;
    longSettings.cancellation = &token;
    // Declared outside the block because the destructor of a future from std::async waits for its
    // task, which would hold the test at the closing brace.
    std::future<std::optional<value>> longCall;
    {
        test::MachineSettingsScope longWait{{{"PathData", m_data.path()}, {"ServiceTimeoutMs", "60000"}}};
        longCall = std::async(std::launch::async, [&] {
            return CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, longSettings);
        });
        // Keeps the 60000 ms setting in force until the service has the request, so the long call
        // is under way with its own limit before the shorter one is set.
        while (m_service.Operations().empty()) {
            std::this_thread::yield();
        }
    }
    test::MachineSettingsScope shortWait{{{"PathData", m_data.path()}, {"ServiceTimeoutMs", "200"}}};
    try {
        CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, CallSettings{});
        ADD_FAILURE() << "an answer past the timeout came back as a reply";
    } catch (const web::http::http_exception& e) {
        EXPECT_EQ(e.error_code(), std::make_error_code(std::errc::timed_out)) << e.what();
    }
    // A wait of zero only looks at the state: timeout here means that the long call is still
    // running, which is the wanted outcome.
    EXPECT_EQ(longCall.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the longer exchange ended with the shorter one";
    // Ends the long call now instead of after the delay. CallCancelled also shows that it had not
    // already ended by a timeout.
    source.cancel();
    EXPECT_THROW(longCall.get(), CallCancelled);
}

TEST_F(CallServiceTest, TransportFailuresReachTheCaller) {
    ServiceSession s = Session();
    ConfigRecord closed = m_record;
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails
    // without any network.
    closed.restAPI.service_url = "http://127.0.0.1:1/pellin/v1";
    EXPECT_THROW(CallService(closed, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, CallSettings{}),
                 web::http::http_exception);
    ConfigRecord invalid = m_record;
    invalid.restAPI.service_url = "not a url";
    // Takes an exception of any type, since a URL that cannot be parsed may fail before there is
    // an HTTP exchange.
    EXPECT_ANY_THROW(
        CallService(invalid, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, CallSettings{}));
}

TEST_F(CallServiceTest, CancelledRequestIsToldApartFromAFailure) {
    value slow = value::object();
    slow["status"] = value::number(200);
    slow["body"] = value::string("{}");
    // Leaves enough time for the cancel to arrive before the answer does.
    slow["delayMs"] = value::number(3000);
    Fault(slow);
    pplx::cancellation_token_source source;
    CallSettings settings;
    const pplx::cancellation_token token = source.get_token();
    settings.cancellation = &token;
    ServiceSession s = Session();
    s.user = "an.nguyen";
    auto call = std::async(std::launch::async, [&] {
        return CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, settings);
    });
    // Waits until the service has the request, so that the cancel meets an exchange in flight and
    // not one that has yet to start.
    while (m_service.Control("GET", "/requests").json.at("requests").size() == 0) {
        std::this_thread::yield();
    }
    source.cancel();
    // A type of its own lets callers tell a cancel from the http_exception of a failed exchange.
    EXPECT_THROW(call.get(), CallCancelled);
}

// Exchanges share one client per address and keep its connections open: workers calling at once each get
// their own answer, and cancelling one exchange leaves the others running.
TEST_F(CallServiceTest, ExchangesFromSeveralWorkersAtOnce) {
    SignIn();
    ServiceSession list = Session();
    const value certs =
        Call(list, list.credentialsListPath, list.CredentialListBody(), {Auth::kAccess}, "list").at("certs");
    ASSERT_EQ(certs.size(), 2u);
    const std::string ids[] = {certs.at(0).at("credentialID").as_string(),
                               certs.at(1).at("credentialID").as_string()};
    // Filled by calls made one after the other, so each answer certainly belongs to its
    // credential; the workers' answers are compared with these.
    std::map<std::string, std::string> expected;
    for (const std::string& id : ids) {
        ServiceSession info = Session();
        info.credentialID = id;
        expected[id] =
            Call(info, info.credentialsInfoPath, info.CredentialInfoBody(), {Auth::kAccess}, "info")
                .at("cert")
                .at("certificates")
                .at(0)
                .as_string();
    }
    // If both credentials had the same first certificate, a mixed-up answer could not be noticed.
    ASSERT_NE(expected[ids[0]], expected[ids[1]]);
    std::vector<std::future<std::string>> calls;
    for (int worker = 0; worker < 8; ++worker) {
        // The worker number is copied because the loop changes it while the tasks run. What is
        // captured by reference is only read by the workers and lives until all futures have been
        // collected.
        calls.push_back(std::async(std::launch::async, [&, worker] {
            std::string seen;
            for (int round = 0; round < 5; ++round) {
                ServiceSession info = Session();
                // Neighbouring workers start with different credentials and alternate: worker 0
                // asks for 0, 1, 0, 1, 0 and worker 1 for 1, 0, 1, 0, 1. Both kinds of answer are
                // therefore likely to be on their way at once.
                info.credentialID = ids[(worker + round) % 2];
                CallSettings settings;
                settings.label = "cre info";
                const auto reply = CallService(m_record, info, info.credentialsInfoPath,
                                               info.CredentialInfoBody(), {Auth::kAccess}, settings);
                if (!reply || reply->at("error").as_integer() != 0 ||
                    reply->at("cert").at("certificates").size() == 0) {
                    // Problems are returned as text and checked in the main thread, so a worker
                    // makes no assertions itself.
                    return std::string("no answer");
                }
                const std::string first = reply->at("cert").at("certificates").at(0).as_string();
                // at() and not [], because [] may insert into the map, which would be a write
                // shared between threads.
                if (first != expected.at(info.credentialID)) {
                    seen += "wrong answer for " + info.credentialID + "; ";
                }
            }
            return seen;
        }));
    }
    for (auto& call : calls) {
        // get() also rethrows an exception from the worker, so a failed exchange cannot go
        // unnoticed.
        EXPECT_EQ(call.get(), "");
    }

    value slow = value::object();
    slow["operation"] = value::string("auth/preLogin");
    // Only the first matching request is slowed; the second call to the same path gets its answer
    // at once.
    slow["count"] = value::number(1);
    slow["delayMs"] = value::number(3000);
    Fault(slow);
    // Empties the record so that the search below cannot find an earlier request.
    ASSERT_EQ(m_service.Control("POST", "/requests/clear").status, 200);
    pplx::cancellation_token_source source;
    const pplx::cancellation_token token = source.get_token();
    CallSettings cancellable;
    cancellable.cancellation = &token;
    ServiceSession pre = Session();
    pre.user = "an.nguyen";
    auto slowCall = std::async(std::launch::async, [&] {
        return CallService(m_record, pre, pre.preLoginPath, pre.PreLoginBody(), {Auth::kChannel},
                           cancellable);
    });
    // The slow call must have taken the single fault before the other one starts, or the delay
    // could fall on the wrong call. The path is searched for a part because it also holds the
    // prefix of the service URL.
    auto slowCallArrived = [&] {
        const auto requests = m_service.Control("GET", "/requests");
        for (const auto& entry : requests.json.at("requests").as_array()) {
            if (entry.at("path").as_string().find("auth/preLogin") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    while (!slowCallArrived()) {
        std::this_thread::yield();
    }
    ServiceSession other = Session();
    other.user = "an.nguyen";
    auto otherCall = std::async(std::launch::async, [&] {
        return CallService(m_record, other, other.preLoginPath, other.PreLoginBody(), {Auth::kChannel},
                           CallSettings{});
    });
    // Comes back while the slow call is still held by its delay, which puts the two exchanges in
    // flight together.
    const auto answer = otherCall.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->at("error").as_integer(), 0);
    source.cancel();
    // A cancel rather than a reply shows that the slow call was still open after the other had
    // finished.
    EXPECT_THROW(slowCall.get(), CallCancelled);
}

TEST_F(CallServiceTest, WaitWindowIsUpForTheWholeExchange) {
    // Stands for the wait window: it notes when it opens, runs the exchange inside Run, and notes
    // the close only after the exchange has returned. CallService gets its reply from that inner
    // call, so an implementation has to run it before returning.
    struct RecordingWaiter : CallWaiter {
        std::vector<std::string> events;
        void Run(const WaitTexts& texts,
                 const std::function<void(const pplx::cancellation_token&)>& exchange) override {
            events.push_back("shown " + texts.caption + "/" + texts.text);
            // This token can never be cancelled, so the exchange runs to its end.
            exchange(pplx::cancellation_token::none());
            events.push_back("closed");
        }
    } waiter;
    CallSettings settings;
    settings.waiter = &waiter;
    settings.waitCaption = settings.waitText = "Please wait";
    settings.label = "preLoginBody";
    ServiceSession s = Session();
    s.user = "an.nguyen";
    EXPECT_TRUE(CallService(m_record, s, s.preLoginPath, s.PreLoginBody(), {Auth::kChannel}, settings));
    // Exactly two entries: the window opens once with the given texts and closes once.
    EXPECT_EQ(waiter.events, (std::vector<std::string>{"shown Please wait/Please wait", "closed"}));
}

// Makes the two calls that carry passwords and tokens, then searches all that was logged for each
// secret.
TEST_F(CallServiceTest, NoSecretReachesTheLog) {
    SignIn();
    ServiceSession s = Session();
    s.oldPassword = "Halden#2026";
    s.newPassword = "Better#2027";
    Call(s, s.changePasswordPath, s.ChangePasswordBody(), {Auth::kAccess}, "changePw");
    const std::string logs = Logs();
    // The fixture changes only the address in its own record, so a default section holds the same
    // channel secrets that the calls used.
    const RestApiSection api;
    for (const std::string& secret :
         {std::string("Halden#2026"), std::string("Better#2027"), m_access, m_refresh, api.channel_userpw,
          api.channel_p12_pw, api.channel_sig.substr(0, 40), api.channel_p12_data.substr(100, 40),
          Session().channelCredential.substr(0, 40)}) {
        // The message does not print the secret, which would otherwise end up in the test output.
        EXPECT_EQ(logs.find(secret), std::string::npos) << "found a secret in the log";
    }
}

}  // namespace
}  // namespace halden
