/*
 * Makes a random challenge and derives from it both the digest sent with an approval request and
 * the short code shown to the user. PrepareApproval runs the chain: draw an order, write it as hex
 * text, hash the start of that text, then fill the session and return the code. Digest and code
 * come from the same draw, so a code is valid only with the session filled in the same call.
 */
#include "signin/Approval.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <stdexcept>

#include "base/Base64.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "service/ServiceSession.h"

namespace halden {

namespace {

// The registered object identifier of SHA-256; it has to name the algorithm that DigestChallenge
// uses.
constexpr char kSha256Oid[] = "2.16.840.1.101.3.4.2.1";
// Only the first 32 bytes of the buffer are hashed, though the challenge is 34 characters long: the app
// was built against that, so the last numbers never count.
constexpr std::size_t kHashedCharacters = 16;

}  // namespace

std::vector<int> DrawChallengeOrder() {
    std::vector<int> order(kChallengeNumbers);
    std::iota(order.begin(), order.end(), 0);
    std::random_device device;
    std::mt19937 generator(device());
    std::shuffle(order.begin(), order.end(), generator);
    return order;
}

ChallengeBuffer WriteChallenge(const std::vector<int>& order) {
    ChallengeBuffer buffer{};
    std::size_t at = 0;
    for (const int number : order) {
        char digits[8];
        // Numbers 0 to 16 take two digits each: the order 3, 16, 0 begins the text with "031000".
        const int length = std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(number));
        // Keep the terminating zero inside the buffer, as the wide-character printf did.
        if (length < 0 || at + static_cast<std::size_t>(length) >= buffer.size()) {
            break;
        }
        for (int i = 0; i < length; ++i) {
            buffer[at++] = static_cast<char16_t>(digits[i]);
        }
    }
    return buffer;
}

ChallengeDigest DigestChallenge(const ChallengeBuffer& challenge) {
    std::vector<unsigned char> bytes;
    bytes.reserve(kHashedCharacters * 2);
    // Each character gives its low byte first, so '3' becomes 33 00 in hex. Sixteen characters
    // make 32 bytes and cover the first eight of the seventeen numbers.
    for (std::size_t i = 0; i < kHashedCharacters; ++i) {
        bytes.push_back(static_cast<unsigned char>(challenge[i] & 0xFF));
        bytes.push_back(static_cast<unsigned char>(challenge[i] >> 8));
    }
    ChallengeDigest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 of the approval challenge failed");
    }
    return digest;
}

std::string VerificationCode(const ChallengeDigest& digest) {
    char code[16];
    // Digest bytes 0A FF at the start and 01 2B at the end give "0AFF-012B".
    std::snprintf(code, sizeof code, "%02X%02X-%02X%02X", digest[0], digest[1], digest[30], digest[31]);
    return code;
}

std::string PrepareApproval(ServiceSession& session, std::int32_t langId) {
    const ChallengeDigest digest = DigestChallenge(WriteChallenge(DrawChallengeOrder()));
    session.hashAlgorithmOID = kSha256Oid;
    WriteLog("algHash %s\n", "SHA-256");
    session.hashes = EncodeBase64(std::string(digest.begin(), digest.end()));
    session.scaIdentity = LookupText(langId, texts::kProgramTitle);
    session.notificationMessage = LookupText(langId, 283);
    session.messageCaption = LookupText(langId, texts::kProgramTitle);
    session.message = LookupText(langId, 284);
    return VerificationCode(digest);
}

}  // namespace halden
