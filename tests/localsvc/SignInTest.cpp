// Every way of signing in to the service, its tokens, and its lock-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/Base64.h"
#include "support/LocalServiceClient.h"
#include "tools/localsvc/QrPng.h"

namespace halden::localsvc {
namespace {

using test::LocalServiceClient;
using web::json::value;
namespace bodies = test::bodies;

// The manager's worked example: this digest shows as A000-78DA.
constexpr char kHashes[] = "oADQVT1lAPhOYlP8bSsf2XkYyvlP7Z7+B4CzkoE2eNo=";

// gtest builds a new fixture, and with it a new m_client, for each test. Post sends what a client
// application would send, Control plays the part of the phone or the operator, and time passes by
// shifting the service's clock instead of waiting.
class SignInTest : public ::testing::Test {
  protected:
    // Waits, without a fixed sleep, until the service holds an approval; returns its entry.
    value WaitForApproval() {
        // The login runs on another thread, so its approval may not be there at the first look.
        // The limit of 500 rounds turns a missing approval into a failure instead of an endless
        // loop.
        for (int i = 0; i < 500; ++i) {
            const auto approvals = m_client.Control("GET", "/approvals").json.at("approvals");
            if (approvals.size() > 0) {
                // Takes the first entry, so a test should have only one approval open when it
                // calls this.
                return approvals.at(0);
            }
            std::this_thread::yield();
        }
        ADD_FAILURE() << "no approval arrived";
        return value::null();
    }

    std::future<LocalServiceClient::Answer> StartApproval(const std::string& user,
                                                          const std::string& password) {
        // The login request does not return until the approval is decided or expires, so it needs
        // a thread of its own; a deferred call would not start before get(), and WaitForApproval
        // would find nothing. User and password are captured by value because the caller's strings
        // may be gone by the time the thread reads them.
        return std::async(std::launch::async, [this, user, password] {
            return m_client.Post("auth/login", bodies::Approval(kHashes),
                                 m_client.ChannelAndUser(user, password));
        });
    }

    LocalServiceClient m_client;
};

TEST_F(SignInTest, PreLoginTellsEachAccountsSecondFactor) {
    struct Case {
        const char* user;
        const char* userType;
        const char* preLogin;   // twoFactorMethod of auth/preLogin
        const char* discovery;  // of auth/getTwoFactorMethod
    };
    // The upper-case name must find the same account, and the phone number is given with spaces.
    // Where an account reports no method the two calls differ: preLogin gives an empty text,
    // getTwoFactorMethod says NONE.
    const Case cases[] = {
        {"an.nguyen", "USERNAME", "NONE", "NONE"},     {"AN.NGUYEN", "USERNAME", "NONE", "NONE"},
        {"binh.tran", "USERNAME", "ZAMET", "ZAMET"},   {"cuong.le", "USERNAME", "", "NONE"},
        {"B1234567", "PASSPORT-ID", "ZAMET", "ZAMET"}, {"an.nguyen@example.vn", "EMAIL", "NONE", "NONE"},
        {"0901 234 567", "PHONE", "NONE", "NONE"},     {"0101234567", "TAX-CODE", "", "NONE"},
    };
    for (const auto& c : cases) {
        const auto preLogin =
            m_client.Post("auth/preLogin", bodies::PreLogin(c.user, c.userType), m_client.Channel());
        // Stops the test on an error, because the next line reads a field that an error answer
        // need not have.
        ASSERT_EQ(preLogin.error(), 0) << c.user << ": " << preLogin.body;
        EXPECT_EQ(preLogin.json.at("twoFactorMethod").as_string(), c.preLogin) << c.user;
        const auto discovery = m_client.Post("auth/getTwoFactorMethod", bodies::TwoFactor(c.user, c.userType),
                                             m_client.Channel());
        EXPECT_EQ(discovery.json.at("twoFactorMethod").as_string(), c.discovery) << c.user;
    }
    // An unknown user and a user type that is not accepted have different codes, 3005 and 3001.
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("nobody"), m_client.Channel()).error(), 3005);
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("x", "SSO"), m_client.Channel()).error(), 3001);
}

TEST_F(SignInTest, PasswordSignInGivesTokensAndTheOwner) {
    const auto answer = m_client.SignIn("an.nguyen", "Halden#2026");
    ASSERT_EQ(answer.error(), 0) << answer.body;
    EXPECT_FALSE(answer.json.at("accessToken").as_string().empty());
    EXPECT_FALSE(answer.json.at("refreshToken").as_string().empty());
    // In seconds. AccessTokensExpire builds on this lifetime when it moves the clock.
    EXPECT_EQ(answer.json.at("expiresIn").as_integer(), 3600);
    EXPECT_EQ(answer.json.at("ownerInfo").at("fullName").as_string(), "Nguy\xE1\xBB\x85n V\xC4\x83n An");
    EXPECT_EQ(answer.json.at("ownerInfo").at("email").as_string(), "an.nguyen@example.vn");
    // A ZAMET account needs the app; an account that reports no method signs in with its password.
    EXPECT_EQ(m_client.SignIn("binh.tran", "Zamet#2026").error(), 3042);
    EXPECT_EQ(m_client.SignIn("cuong.le", "Cuong#2026").error(), 0);
}

TEST_F(SignInTest, WrongPasswordsCountDownThenLockForAWhile) {
    // Four wrong passwords are answered with 3000 and a remaining count of 4, 3, 2 and 1. The
    // fifth, sent after the loop, gets 3002 and starts the lock.
    for (int left = 4; left >= 1; --left) {
        const auto answer = m_client.SignIn("an.nguyen", "wrong-password");
        ASSERT_EQ(answer.error(), 3000) << answer.body;
        EXPECT_EQ(answer.json.at("remainingCounter").as_integer(), left);
    }
    const auto locked = m_client.SignIn("an.nguyen", "wrong-password");
    ASSERT_EQ(locked.error(), 3002);
    EXPECT_EQ(locked.json.at("tempLockoutDuration").as_integer(), 300);
    EXPECT_EQ(m_client.SignIn("an.nguyen", "Halden#2026").error(), 3002)
        << "locked even with the right password";
    // The lock already shows in preLogin, before any password is sent.
    EXPECT_EQ(m_client.Post("auth/preLogin", bodies::PreLogin("an.nguyen"), m_client.Channel()).error(),
              3002);

    // One second more than the 300 that the lock was announced to last.
    m_client.service().clock().shift(std::chrono::seconds(301));
    EXPECT_EQ(m_client.SignIn("an.nguyen", "Halden#2026").error(), 0);
}

TEST_F(SignInTest, ApprovalIsHeldUntilThePhoneApproves) {
    auto pending = StartApproval("binh.tran", "Zamet#2026");
    const value approval = WaitForApproval();
    EXPECT_EQ(approval.at("verificationCode").as_string(), "A000-78DA");
    EXPECT_EQ(approval.at("user").as_string(), "binh.tran");
    // A wait of zero only asks for the state: the approval is listed, but the login request is
    // still unanswered.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Must succeed before get() is called, since get() blocks until the service answers the held
    // login.
    ASSERT_EQ(m_client.Control("POST", "/approvals/" + approval.at("id").as_string() + "/approve").status,
              200);
    const auto answer = pending.get();
    EXPECT_EQ(answer.error(), 0) << answer.body;
    EXPECT_FALSE(answer.json.at("accessToken").as_string().empty());
}

TEST_F(SignInTest, ApprovalEndsOnRejectionOrWhenItsTimeIsUp) {
    auto rejected = StartApproval("an.nguyen", "");  // the sign-in without password
    // Rejecting answers the held login, so get() below returns without any change to the clock.
    m_client.Control("POST", "/approvals/" + WaitForApproval().at("id").as_string() + "/reject");
    EXPECT_EQ(rejected.get().error(), 3039);

    auto expired = StartApproval("an.nguyen", "");
    // The result is not needed, but the wait is: if the clock moved before the approval existed,
    // its time would start at the shifted moment and the login would stay open.
    WaitForApproval();
    m_client.service().clock().shift(std::chrono::seconds(301));
    EXPECT_EQ(expired.get().error(), 3040);

    // A ZAMET account still needs its password before the phone is asked.
    EXPECT_EQ(StartApproval("binh.tran", "").get().error(), 3000);
    EXPECT_EQ(m_client.Control("GET", "/approvals").json.at("approvals").size(), 0u);
}

TEST_F(SignInTest, RefreshGivesANewAccessTokenUntilTheSessionIsRevoked) {
    const auto signIn = m_client.SignIn("an.nguyen", "Halden#2026");
    const std::string access = signIn.json.at("accessToken").as_string();
    const std::string refresh = signIn.json.at("refreshToken").as_string();

    // The same login call serves as a refresh when the refresh token is sent as the bearer.
    const auto refreshed = m_client.Post("auth/login", bodies::Login(), LocalServiceClient::Bearer(refresh));
    ASSERT_EQ(refreshed.error(), 0) << refreshed.body;
    const std::string newAccess = refreshed.json.at("accessToken").as_string();
    EXPECT_NE(newAccess, access);
    EXPECT_EQ(refreshed.json.at("refreshToken").as_string(), refresh) << "the refresh token is kept";
    // An access token is not accepted in place of the refresh token, even while it is still fresh.
    EXPECT_EQ(m_client.Post("auth/login", bodies::Login(), LocalServiceClient::Bearer(access)).error(), 3004);

    // Revoking the refresh token ends the whole session: the next two checks show that neither it
    // nor the access token obtained from it works any more.
    EXPECT_EQ(m_client.Post("auth/revoke", bodies::Revoke(refresh, 1), LocalServiceClient::Bearer(newAccess))
                  .error(),
              0);
    EXPECT_EQ(m_client.Post("auth/login", bodies::Login(), LocalServiceClient::Bearer(refresh)).error(),
              3004);
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), LocalServiceClient::Bearer(newAccess)).error(),
              3004);
}

TEST_F(SignInTest, AccessTokensExpire) {
    const std::string access = m_client.SignIn("an.nguyen", "Halden#2026").json.at("accessToken").as_string();
    // 61 seconds beyond the lifetime of 3600, so a service that tolerates up to a minute of clock
    // difference would pass as well.
    m_client.service().clock().shift(std::chrono::seconds(3600 + 61));
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), LocalServiceClient::Bearer(access)).error(),
              3004);
}

TEST_F(SignInTest, RelyingPartySignInServesOnlyThePasswordReset) {
    // Sends the channel's credentials with no user, so the token belongs to no account owner, and
    // owner/info refuses it below.
    const auto answer = m_client.Post("auth/login", bodies::Login(), m_client.Channel());
    ASSERT_EQ(answer.error(), 0) << answer.body;
    // The field must be absent altogether; an empty text would fail here.
    EXPECT_EQ(answer.json.as_object().find("refreshToken"), answer.json.as_object().end());
    const std::string token = answer.json.at("accessToken").as_string();
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), LocalServiceClient::Bearer(token)).error(),
              3004);
}

TEST_F(SignInTest, QrLoginWaitsForTheScanAndTheConfirmation) {
    const auto sent = m_client.Post("qrCode/sendRequest", bodies::QrRequest(220, 220), m_client.Channel());
    ASSERT_EQ(sent.error(), 0) << sent.body;
    // The image arrives as Base64 text. ReadPngHeader looks only at the start of the file, which
    // is enough to compare the size with the request.
    const PngInfo png = ReadPngHeader(DecodeBase64UntilStop(sent.json.at("qrCode").as_string()));
    EXPECT_TRUE(png.valid);
    EXPECT_EQ(png.width, 220);
    EXPECT_EQ(png.height, 220);
    const std::string uuid = sent.json.at("qrCodeUUID").as_string();
    const std::string id = sent.json.at("responseID").as_string();
    // Asks again with the same pair of identifiers, so changes in the answer come from the Control
    // calls in between: 3035 before the scan, 3037 after it, and 0 once confirmed.
    auto poll = [&] {
        return m_client.Post("qrCode/getResult", bodies::QrResult(uuid, id), m_client.Channel());
    };

    EXPECT_EQ(poll().error(), 3035);
    value user = value::object();
    user["user"] = value::string("an.nguyen");
    m_client.Control("POST", "/qr/" + uuid + "/scan", user);
    EXPECT_EQ(poll().error(), 3037);
    m_client.Control("POST", "/qr/" + uuid + "/confirm", user);
    const auto signedIn = poll();
    ASSERT_EQ(signedIn.error(), 0) << signedIn.body;
    // Reading the result does not use it up: a second poll gets the same token instead of an error
    // or a new one.
    EXPECT_EQ(poll().json.at("accessToken").as_string(), signedIn.json.at("accessToken").as_string())
        << "an overlapping poll sees the same answer";

    // The right UUID with a different response ID is refused, so the UUID alone does not give
    // access to the result.
    EXPECT_EQ(m_client.Post("qrCode/getResult", bodies::QrResult(uuid, "other"), m_client.Channel()).error(),
              3253);
}

TEST_F(SignInTest, QrCodesExpireOrAreRejected) {
    auto request = [&] {
        return m_client.Post("qrCode/sendRequest", bodies::QrRequest(220, 220), m_client.Channel());
    };
    // All three codes are requested before the clock moves, so their time starts together. The
    // second is rejected, the third expired on demand, and the first left to run out.
    const auto first = request();
    const auto second = request();
    const auto third = request();
    auto poll = [&](const LocalServiceClient::Answer& sent) {
        return m_client.Post(
            "qrCode/getResult",
            bodies::QrResult(sent.json.at("qrCodeUUID").as_string(), sent.json.at("responseID").as_string()),
            m_client.Channel());
    };
    m_client.Control("POST", "/qr/" + second.json.at("qrCodeUUID").as_string() + "/reject");
    EXPECT_EQ(poll(second).error(), 3039);

    // Expired on demand, at once, also after the scan; an expired code cannot be expired again.
    const std::string thirdPath = "/qr/" + third.json.at("qrCodeUUID").as_string();
    value user = value::object();
    user["user"] = value::string("an.nguyen");
    m_client.Control("POST", thirdPath + "/scan", user);
    EXPECT_EQ(m_client.Control("POST", thirdPath + "/expire").status, 200);
    EXPECT_EQ(poll(third).error(), 3254);
    // 409 instead of 200 tells the caller that the code had already ended.
    EXPECT_EQ(m_client.Control("POST", thirdPath + "/expire").status, 409);
    EXPECT_EQ(poll(first).error(), 3035) << "the others keep their time";

    // The first code was still waiting for its scan just before, so the shift of 121 seconds alone
    // ends it.
    m_client.service().clock().shift(std::chrono::seconds(121));
    EXPECT_EQ(poll(first).error(), 3254);
    // The service refuses a side of 50 with an error, although EncodeQrPng itself accepts smaller
    // sizes and enlarges the image where needed.
    EXPECT_EQ(m_client.Post("qrCode/sendRequest", bodies::QrRequest(50, 50), m_client.Channel()).error(),
              3001);
}

}  // namespace
}  // namespace halden::localsvc
