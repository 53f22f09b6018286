// credentials/*: list, info with certificate chains, passphrases and authorization contacts.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "base/Base64.h"
#include "support/LocalServiceClient.h"

namespace halden::localsvc {
namespace {

using test::LocalServiceClient;
using web::json::value;
namespace bodies = test::bodies;

// Both belong to an.nguyen. The list gives this one first and the EC one second, which the tests
// rely on when they pick an entry by position.
constexpr char kRsaCredential[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kEcCredential[] = "a1f0c2d4-0002-4a5b-9c6d-7e8f90a1b2c3";

class CredentialTest : public ::testing::Test {
  protected:
    CredentialTest() {
        m_token = LocalServiceClient::Bearer(
            m_client.SignIn("an.nguyen", "Halden#2026").json.at("accessToken").as_string());
    }

    // Unlike a body built from C strings, the values here are std::string, so the temporary a
    // CodeFor call returns can be put straight into the list. credentialID is set first, so a
    // member of the same name would win.
    value Body(const char* credentialID, std::initializer_list<std::pair<const char*, std::string>> members) {
        value body = bodies::Base();
        body["credentialID"] = value::string(credentialID);
        for (const auto& [key, text] : members) {
            body[key] = value::string(text);
        }
        return body;
    }

    // Makes no check of its own: a missing code surfaces as a refused confirm step.
    std::string CodeFor(const std::string& recipient) { return m_client.LastCode(recipient); }

    LocalServiceClient m_client;
    std::string m_token;
};

TEST_F(CredentialTest, ListsTheUsersCredentialsInScenarioOrder) {
    const auto answer = m_client.Post("credentials/list", bodies::CredentialList(), m_token);
    ASSERT_EQ(answer.error(), 0) << answer.body;
    const auto& certs = answer.json.at("certs").as_array();
    ASSERT_EQ(certs.size(), 2u);
    EXPECT_EQ(certs.begin()->at("credentialID").as_string(), kRsaCredential);
    EXPECT_EQ(certs.begin()->at("version").as_integer(), 1);
    EXPECT_EQ((certs.begin() + 1)->at("remainingSigningCounter").as_integer(), 200);

    // The same query with another status filter. No match is an empty array in the answer, not a
    // missing member.
    value other = bodies::CredentialList();
    other["searchConditions"]["certificateStatus"] = value::string("REVOKED");
    EXPECT_EQ(m_client.Post("credentials/list", other, m_token).json.at("certs").size(), 0u);
}

TEST_F(CredentialTest, InfoGivesAChainThatVerifies) {
    for (const char* id : {kRsaCredential, kEcCredential}) {
        const auto answer = m_client.Post("credentials/info", bodies::CredentialInfo(id), m_token);
        ASSERT_EQ(answer.error(), 0) << answer.body;
        // The service sends the certificate itself first, then its issuer, then the root; the
        // indexes below depend on that order.
        const auto& chain = answer.json.at("cert").at("certificates").as_array();
        ASSERT_EQ(chain.size(), 3u);
        std::vector<X509*> certs;
        for (const auto& entry : chain) {
            const std::string der = DecodeBase64UntilStop(entry.as_string());
            // d2i_X509 advances the pointer it is given, hence the separate variable. The parsed
            // certificate does not refer back to der, which ends with this pass.
            const auto* data = reinterpret_cast<const unsigned char*>(der.data());
            certs.push_back(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
            ASSERT_NE(certs.back(), nullptr);
        }
        X509_STORE* store = X509_STORE_new();
        // Only the root is trusted. The store takes its own reference, so the certificate still
        // has to be freed in the loop below.
        X509_STORE_add_cert(store, certs[2]);
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        // The intermediate is offered as a helper for building the chain, not as an anchor, so
        // verification succeeds only if the root really signed it. Pushing takes no reference.
        sk_X509_push(untrusted, certs[1]);
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, store, certs[0], untrusted);
        EXPECT_EQ(X509_verify_cert(context), 1) << id;
        X509_STORE_CTX_free(context);
        // Frees the stack alone. Its certificate is also in certs and is released there, so
        // sk_X509_pop_free would free it twice.
        sk_X509_free(untrusted);
        X509_STORE_free(store);
        for (X509* cert : certs) {
            X509_free(cert);
        }
        EXPECT_EQ(answer.json.at("cert").at("validFrom").as_string().size(), 14u);
        EXPECT_TRUE(answer.json.at("authModes").at(0).is_string());
    }
    // The same endpoint asked for the authorization contacts instead: the answer has the e-mail
    // address and leaves the certificate out altogether.
    const auto auth = m_client.Post("credentials/info", bodies::AuthInfo(kRsaCredential), m_token);
    EXPECT_EQ(auth.json.at("authorizationEmail").as_string(), "an.nguyen@example.vn");
    EXPECT_EQ(auth.json.as_object().find("cert"), auth.json.as_object().end());

    // A valid session of another user is not enough; the credential must belong to the user of the
    // token.
    const std::string other = LocalServiceClient::Bearer(
        m_client.SignIn("cuong.le", "Cuong#2026").json.at("accessToken").as_string());
    EXPECT_EQ(m_client.Post("credentials/info", bodies::CredentialInfo(kRsaCredential), other).error(), 3006)
        << "another user's credential";
}

TEST_F(CredentialTest, PassphraseChangeCountsWrongPassphrases) {
    auto change = [&](const std::string& oldPassphrase, const std::string& newPassphrase) {
        return m_client.Post(
            "credentials/changePassphrase",
            Body(kRsaCredential, {{"oldPassphrase", oldPassphrase}, {"newPassphrase", newPassphrase}}),
            m_token);
    };
    const auto wrong = change("nope", "Better#1234");
    EXPECT_EQ(wrong.error(), 1004);
    EXPECT_EQ(wrong.json.at("remainingCounter").as_integer(), 4);
    // The old passphrase is right here, so 3043 is about the new one being equal to it.
    EXPECT_EQ(change("An#123456", "An#123456").error(), 3043);
    EXPECT_EQ(change("An#123456", "Better#1234").error(), 0);
    // These four answers are not checked. The fifth miss in a row, after the loop, must come back
    // as locked (1005) and no longer as a wrong passphrase (1004).
    for (int i = 0; i < 4; ++i) {
        change("nope", "Better#5678");
    }
    const auto locked = change("nope", "Better#5678");
    EXPECT_EQ(locked.error(), 1005);
    EXPECT_GT(locked.json.at("tempLockoutDuration").as_integer(), 0);
}

TEST_F(CredentialTest, PassphraseResetWithACodeToTheAuthorizationContact) {
    // The request names no recipient. The code goes to the credential's own authorization address,
    // where the confirm step below picks it up.
    const auto request = m_client.Post("credentials/resetPassphrase",
                                       Body(kRsaCredential, {{"requestType", "request"}}), m_token);
    ASSERT_EQ(request.error(), 0) << request.body;
    const std::string id = request.json.at("responseID").as_string();
    auto confirm = [&](const std::string& code) {
        return m_client.Post("credentials/resetPassphrase",
                             Body(kRsaCredential, {{"authorizeCode", code},
                                                   {"newPassphrase", "Fresh#2027"},
                                                   {"requestID", id},
                                                   {"requestType", "confirm"}}),
                             m_token);
    };
    // A wrong code gets the same 1004 as a wrong passphrase and leaves the request open for the
    // right code on the next line.
    EXPECT_EQ(confirm("000").error(), 1004);
    EXPECT_EQ(confirm(CodeFor("an.nguyen@example.vn")).error(), 0);
}

TEST_F(CredentialTest, ContactChangeConfirmsBothContactsAndBumpsTheVersion) {
    const auto request = m_client.Post(
        "credentials/changePhone",
        Body(kEcCredential, {{"newPhone", "0911 222 333"}, {"requestType", "request"}}), m_token);
    ASSERT_EQ(request.error(), 0) << request.body;
    const std::string id = request.json.at("responseID").as_string();
    // Each code is looked up under the number it was sent to: the new one with its spaces, exactly
    // as requested, the old one as the credential had it.
    const auto confirmed = m_client.Post("credentials/changePhone",
                                         Body(kEcCredential, {{"otpNewPhone", CodeFor("0911 222 333")},
                                                              {"otpOldPhone", CodeFor("0901234567")},
                                                              {"requestID", id},
                                                              {"requestType", "confirm"}}),
                                         m_token);
    EXPECT_EQ(confirmed.error(), 0) << confirmed.body;
    const auto info = m_client.Post("credentials/info", bodies::AuthInfo(kEcCredential), m_token);
    // The number is stored without its spaces: "0911 222 333" becomes "0911222333".
    EXPECT_EQ(info.json.at("authorizationPhone").as_string(), "0911222333");
    const auto list = m_client.Post("credentials/list", bodies::CredentialList(), m_token);
    // The change also shows in the list, as a higher version on the second entry, the EC
    // credential.
    EXPECT_EQ((list.json.at("certs").as_array().begin() + 1)->at("version").as_integer(), 2);

    // A refused contact: the codes are right, the contact is not.
    const std::string refusedID =
        m_client
            .Post("credentials/changeEmail",
                  Body(kRsaCredential, {{"newEmail", "blocked@example.vn"}, {"requestType", "request"}}),
                  m_token)
            .json.at("responseID")
            .as_string();
    const auto refused = m_client.Post("credentials/changeEmail",
                                       Body(kRsaCredential, {{"otpNewEmail", CodeFor("blocked@example.vn")},
                                                             {"otpOldEmail", CodeFor("an.nguyen@example.vn")},
                                                             {"requestID", refusedID},
                                                             {"requestType", "confirm"}}),
                                       m_token);
    // Both codes are the ones just sent, so 1006 stands for the contact itself and differs from
    // the 1004 of a wrong code.
    EXPECT_EQ(refused.error(), 1006);
}

TEST_F(CredentialTest, ControlChangesWhatTheListShows) {
    // The answers of these two control calls are not looked at; the list at the end shows whether
    // they worked.
    m_client.Control("POST", std::string("/credentials/") + kRsaCredential + "/bump-version");
    m_client.Control("POST", std::string("/credentials/") + kEcCredential + "/remove");
    value add = value::object();
    add["user"] = value::string("an.nguyen");
    value credential = value::object();
    credential["credentialID"] = value::string("new-credential");
    credential["keyKind"] = value::string("EC");
    credential["subjectDN"] = value::string("CN=New,C=VN");
    add["credential"] = credential;
    ASSERT_EQ(m_client.Control("POST", "/credentials/add", add).status, 200);
    const auto list = m_client.Post("credentials/list", bodies::CredentialList(), m_token);
    const auto& certs = list.json.at("certs").as_array();
    // Two credentials, one removed and one added, make two again. The count alone would not notice
    // that nothing happened, so the version and the id are checked as well; the new credential
    // takes the last place.
    ASSERT_EQ(certs.size(), 2u);
    EXPECT_EQ(certs.begin()->at("version").as_integer(), 2);
    EXPECT_EQ((certs.begin() + 1)->at("credentialID").as_string(), "new-credential");
}

}  // namespace
}  // namespace halden::localsvc
