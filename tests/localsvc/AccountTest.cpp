// owner/*: owner information, password change, password reset and e-mail change with one-time codes.
#include <gtest/gtest.h>

#include "support/LocalServiceClient.h"

namespace halden::localsvc {
namespace {

using test::LocalServiceClient;
using web::json::value;
namespace bodies = test::bodies;

// GoogleTest builds a new fixture for each test, so the constructor signs in again every time with
// the original password. The tests that change or reset that password therefore depend on m_client
// starting from a service state where it is still valid.
class AccountTest : public ::testing::Test {
  protected:
    AccountTest() {
        m_token = LocalServiceClient::Bearer(
            m_client.SignIn("an.nguyen", "Halden#2026").json.at("accessToken").as_string());
    }

    // The newest code sent to `recipient`.
    std::string CodeFor(const std::string& recipient) {
        // EXPECT is used because ASSERT only compiles in a function returning void. Without a code
        // the caller goes on with an empty string, and its confirm step then fails as well.
        std::string code = m_client.LastCode(recipient);
        EXPECT_FALSE(code.empty()) << "no code for " << recipient;
        return code;
    }

    // The members are laid over the base body, so one with a key the base already has replaces it.
    // Values are plain C strings: a std::string passed through c_str() has to live until the call
    // returns.
    value Body(std::initializer_list<std::pair<const char*, const char*>> members) {
        value body = bodies::Base();
        for (const auto& [key, text] : members) {
            body[key] = value::string(text);
        }
        return body;
    }

    LocalServiceClient m_client;
    std::string m_token;
};

TEST_F(AccountTest, OwnerInfoAtTopLevel) {
    const auto answer = m_client.Post("owner/info", bodies::OwnerInfo(), m_token);
    ASSERT_EQ(answer.error(), 0) << answer.body;
    // The name is spelled as UTF-8 bytes, E1 BB 85 for one vowel and C4 83 for the other. The
    // letter n after each is no hexadecimal digit, so the escape ends where it should.
    EXPECT_EQ(answer.json.at("fullname").as_string(), "Nguy\xE1\xBB\x85n V\xC4\x83n An");
    EXPECT_EQ(answer.json.at("identification").as_string(), "001099012345");
    EXPECT_EQ(answer.json.at("identificationType").as_string(), "CITIZEN-IDENTITY-CARD");
    EXPECT_EQ(answer.json.at("type").as_string(), "PERSONAL");
    EXPECT_EQ(answer.json.at("phone").as_string(), "0901234567");
}

TEST_F(AccountTest, PasswordChangeChecksTheOldPasswordAndThePolicy) {
    // A wrong old password is answered with the tries left: 4 after the first miss.
    const auto wrong = m_client.Post(
        "owner/changePassword", Body({{"oldPassword", "nope"}, {"newPassword", "Better#2027"}}), m_token);
    EXPECT_EQ(wrong.error(), 3000);
    EXPECT_EQ(wrong.json.at("remainingCounter").as_integer(), 4);
    // Here the old password is right and only the new one is refused. The next call gives the same
    // old password and succeeds, which shows that the refusal changed nothing.
    EXPECT_EQ(m_client
                  .Post("owner/changePassword",
                        Body({{"oldPassword", "Halden#2026"}, {"newPassword", "aaaaaaaa"}}), m_token)
                  .error(),
              3043);
    EXPECT_EQ(m_client
                  .Post("owner/changePassword",
                        Body({{"oldPassword", "Halden#2026"}, {"newPassword", "Better#2027"}}), m_token)
                  .error(),
              0);
    EXPECT_EQ(m_client.SignIn("an.nguyen", "Better#2027").error(), 0);
}

TEST_F(AccountTest, PasswordResetWithACodeSentToTheOwner) {
    // The reset runs under a token from auth/login on the channel, not under the user's own token.
    // The first request below has the same body as the second and differs only in the token, so
    // 3004 can only come from that.
    const auto rp = m_client.Post("auth/login", bodies::Login(), m_client.Channel());
    const std::string rpToken = LocalServiceClient::Bearer(rp.json.at("accessToken").as_string());
    EXPECT_EQ(m_client
                  .Post("owner/resetPassword",
                        Body({{"requestType", "request"}, {"user", "an.nguyen"}, {"userType", "USERNAME"}}),
                        m_token)
                  .error(),
              3004)
        << "a user's token cannot reset";
    const auto request = m_client.Post(
        "owner/resetPassword",
        Body({{"requestType", "request"}, {"user", "an.nguyen"}, {"userType", "USERNAME"}}), rpToken);
    ASSERT_EQ(request.error(), 0) << request.body;
    const std::string id = request.json.at("responseID").as_string();
    // Both steps go to the same endpoint and requestType tells them apart. The responseID of the
    // request step comes back as requestID. The c_str() pointers stay valid because code and id
    // outlive the call.
    auto confirm = [&](const std::string& code) {
        return m_client.Post("owner/resetPassword",
                             Body({{"authorizeCode", code.c_str()},
                                   {"newPassword", "Reset#2027"},
                                   {"requestID", id.c_str()},
                                   {"requestType", "confirm"},
                                   {"user", "an.nguyen"},
                                   {"userType", "USERNAME"}}),
                             rpToken);
    };
    // A wrong code uses up a try but leaves the request open, since the next line confirms the
    // same id with the right code.
    const auto wrong = confirm("000000x");
    EXPECT_EQ(wrong.error(), 3073);
    EXPECT_EQ(wrong.json.at("remainingCounter").as_integer(), 4);
    EXPECT_EQ(confirm(CodeFor("an.nguyen@example.vn")).error(), 0);
    // The token from the constructor was good until the reset; afterwards it gets the same 3004 as
    // a token without the right.
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), m_token).error(), 3004) << "sessions end";
    EXPECT_EQ(m_client.SignIn("an.nguyen", "Reset#2027").error(), 0);
    // No new code was requested, so the answer must be about the spent request (3007) and not
    // about a wrong code (3073).
    EXPECT_EQ(confirm(CodeFor("an.nguyen@example.vn")).error(), 3007) << "a request is used once";
}

TEST_F(AccountTest, EmailChangeNeedsBothCodes) {
    const auto request = m_client.Post(
        "owner/changeEmail", Body({{"newEmail", "an.new@example.vn"}, {"requestType", "request"}}), m_token);
    ASSERT_EQ(request.error(), 0) << request.body;
    const std::string id = request.json.at("responseID").as_string();
    // One request sends two codes, one to each address, and they are told apart by recipient.
    const std::string oldCode = CodeFor("an.nguyen@example.vn");
    const std::string newCode = CodeFor("an.new@example.vn");
    auto confirm = [&](const std::string& oldOtp, const std::string& newOtp) {
        return m_client.Post("owner/changeEmail",
                             Body({{"otpNewEmail", newOtp.c_str()},
                                   {"otpOldEmail", oldOtp.c_str()},
                                   {"requestID", id.c_str()},
                                   {"requestType", "confirm"}}),
                             m_token);
    };
    // Both codes are genuine but swapped, so each field has to be checked against its own address.
    // The request survives this miss and the next line completes it.
    EXPECT_EQ(confirm(newCode, oldCode).error(), 3073);
    EXPECT_EQ(confirm(oldCode, newCode).error(), 0);
    // Unlike a password reset, the e-mail change leaves the session alive: the same token reads
    // the new address.
    EXPECT_EQ(m_client.Post("owner/info", bodies::OwnerInfo(), m_token).json.at("email").as_string(),
              "an.new@example.vn");
    EXPECT_EQ(m_client
                  .Post("owner/changeEmail",
                        Body({{"newEmail", "not-an-address"}, {"requestType", "request"}}), m_token)
                  .error(),
              3043);
}

TEST_F(AccountTest, TooManyWrongCodesLockTheRequests) {
    const std::string id =
        m_client
            .Post("owner/changeEmail", Body({{"newEmail", "an.new@example.vn"}, {"requestType", "request"}}),
                  m_token)
            .json.at("responseID")
            .as_string();
    LocalServiceClient::Answer last;
    // Wrong codes count down from five, as the reset test shows with 4 left after one miss. The
    // fifth miss is the one that locks, so only the last answer is kept.
    for (int i = 0; i < 5; ++i) {
        last = m_client.Post("owner/changeEmail",
                             Body({{"otpNewEmail", "1"},
                                   {"otpOldEmail", "2"},
                                   {"requestID", id.c_str()},
                                   {"requestType", "confirm"}}),
                             m_token);
    }
    EXPECT_EQ(last.error(), 3011);
    EXPECT_EQ(last.json.at("tempLockoutDuration").as_integer(), 300);
    // A fresh request without any code is refused too, so the lock holds beyond the one request id
    // that was guessed at.
    EXPECT_EQ(m_client
                  .Post("owner/changeEmail",
                        Body({{"newEmail", "an.new@example.vn"}, {"requestType", "request"}}), m_token)
                  .error(),
              3011);
}

}  // namespace
}  // namespace halden::localsvc
