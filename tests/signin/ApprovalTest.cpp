// The approval fields of a sign-in on the ZAMET app: the challenge, its digest and the verification code
// that the phone shows for the same request.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>

#include "base/Base64.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ServiceSession.h"
#include "signin/Approval.h"
#include "support/LocalServiceClient.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using web::json::value;

// A fixed order of the numbers 0 to 16. Each is written as two lower-case hex digits, so 5, 12, 0,
// 16 begins the challenge as \"050c0010\".
const std::vector<int> kExampleOrder = {5, 12, 0, 16, 3, 10, 1, 14, 7, 2, 15, 9, 4, 11, 6, 8, 13};

// Points the data folder at a temporary one, which Logs reads back, and the resources at the
// source tree, where the message texts are looked up.
class ApprovalTest : public ::testing::Test {
  protected:
    ApprovalTest() { ResetLanguageTable(); }
    ~ApprovalTest() override { ResetLanguageTable(); }

    std::string Logs() const { return test::ReadLogs(m_data.path()); }

    test::TempDir m_data;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
};

TEST_F(ApprovalTest, WorkedExample) {
    const ChallengeBuffer challenge = WriteChallenge(kExampleOrder);
    // Building the string from a pointer stops at the first zero character. The 17 numbers take 34
    // characters, and the check after it makes sure that the rest of the buffer is zero too.
    const std::u16string written(challenge.data());
    EXPECT_EQ(written, u"050c0010030a010e07020f09040b06080d");
    EXPECT_TRUE(std::all_of(challenge.begin() + 34, challenge.end(), [](char16_t c) { return c == 0; }));

    // The digest and the code are compared with fixed values because the phone works out the code
    // for itself. A change in the character encoding, the hashed length or the grouping would make
    // the two sides show different codes.
    const ChallengeDigest digest = DigestChallenge(challenge);
    EXPECT_EQ(EncodeBase64(std::string(digest.begin(), digest.end())),
              "oADQVT1lAPhOYlP8bSsf2XkYyvlP7Z7+B4CzkoE2eNo=");
    EXPECT_EQ(VerificationCode(digest), "A000-78DA");

    // Only the first 16 characters (8 numbers) are hashed; the rest of the challenge never counts.
    std::vector<int> tailChanged = kExampleOrder;
    // Number i takes characters 2i and 2i+1, so positions 15 and 16 fill characters 30 to 33, far
    // behind the 16 that are hashed. The digest must stay the same.
    std::swap(tailChanged[15], tailChanged[16]);
    EXPECT_EQ(DigestChallenge(WriteChallenge(tailChanged)), digest);
    std::vector<int> headChanged = kExampleOrder;
    // Positions 0 and 7 are the first and the last hashed number. Swapping 5 and 14 changes
    // characters 0, 1, 14 and 15, so the digest must differ.
    std::swap(headChanged[0], headChanged[7]);
    EXPECT_NE(DigestChallenge(WriteChallenge(headChanged)), digest);
}

TEST_F(ApprovalTest, DrawsAPermutationOfSeventeenNumbers) {
    std::vector<int> order = DrawChallengeOrder();
    // Once sorted, a correct draw is exactly 0 to 16; a repeated, missing or out-of-range number
    // breaks the comparison.
    std::sort(order.begin(), order.end());
    std::vector<int> expected(17);
    for (int i = 0; i < 17; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(order, expected);
}

TEST_F(ApprovalTest, PrepareFillsTheApprovalFieldsWithANewCodeEachTime) {
    ServiceSession first;
    ServiceSession second;
    const std::string code = PrepareApproval(first, 1033);
    const std::string other = PrepareApproval(second, 1033);

    const std::regex shape("[0-9A-F]{4}-[0-9A-F]{4}");
    EXPECT_TRUE(std::regex_match(code, shape)) << code;
    EXPECT_TRUE(std::regex_match(other, shape)) << other;
    // Two fair draws agree in their first eight numbers once in 17 x 16 x ... x 10 = 980,179,200
    // cases, so equal codes here mean that the order is not drawn anew.
    EXPECT_NE(code, other);
    EXPECT_NE(first.hashes, second.hashes);

    const auto digest = DecodeBase64Strict(first.hashes);
    ASSERT_TRUE(digest.has_value());
    // The size has to be certain before the copy below, which writes into a fixed array without a
    // bounds check.
    ASSERT_EQ(digest->size(), 32u);
    ChallengeDigest bytes{};
    std::copy(digest->begin(), digest->end(), bytes.begin());
    EXPECT_EQ(VerificationCode(bytes), code) << "the code comes from the digest that is sent";

    // This is the standard object identifier of SHA-256, the algorithm that the log line checked
    // below names.
    EXPECT_EQ(first.hashAlgorithmOID, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(first.scaIdentity, "Halden Manager");
    EXPECT_EQ(first.messageCaption, "Halden Manager");
    EXPECT_EQ(first.notificationMessage, LookupText(1033, 283));
    EXPECT_EQ(first.message, LookupText(1033, 284));
    // If the language file were not found, both sides of the comparison above could be empty and
    // still match.
    EXPECT_FALSE(first.message.empty());
    EXPECT_EQ(first.rpName, "Microsoft Windows") << "left at the session's default";
    EXPECT_NE(Logs().find("algHash SHA-256"), std::string::npos);
}

TEST_F(ApprovalTest, ThePhoneShowsTheSameCode) {
    test::LocalServiceClient service;
    ConfigRecord record;
    record.restAPI.service_url = service.service().serviceUrl();
    // With the proxy off, the request goes straight to the local service.
    record.proxy.enabled = false;

    ServiceSession session;
    session.SetLanguage(1033);
    session.relyingParty = record.restAPI.channel_code;
    session.channelCredential = BuildChannelCredential(record);
    session.user = "binh.tran";
    session.password = "Zamet#2026";
    // The approval fields have to be in the session before the body is built from it on the other
    // thread. From then on the session is left alone until the reply is in.
    const std::string code = PrepareApproval(session, 1033);

    // The service holds this call until the phone decides, so it needs its own thread. The lambda
    // refers to the record and the session, which are declared earlier and so outlive the future.
    auto held = std::async(std::launch::async, [&] {
        return CallService(record, session, session.loginPath, session.ApprovalBody(),
                           {AuthorizationKind::kChannel, AuthorizationKind::kUser}, CallSettings{});
    });
    value pending;
    do {
        // Polls until the request is listed. The loop also ends when the call has already
        // returned, so an early failure reaches the check below instead of hanging the test.
        pending = service.Control("GET", "/approvals").json.at("approvals");
    } while (pending.size() == 0 && held.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    ASSERT_EQ(pending.size(), 1u) << "the request was not held for approval";
    EXPECT_EQ(pending.at(0).at("verificationCode").as_string(), code);
    service.Control("POST", "/approvals/" + pending.at(0).at("id").as_string() + "/approve");

    const auto reply = held.get();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->at("error").as_integer(), 0);
}

}  // namespace
}  // namespace halden
